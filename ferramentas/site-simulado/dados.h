#pragma once

// The catalog and the products of the stand-in site, read from dados.json.

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quintaver::site_simulado {

struct Mudanca {
    std::string versao;
    std::string notas;
    std::optional<std::int64_t> publicado_em;
};

struct Produto {
    bool efeito = false;
    std::string slug;
    std::map<std::string, std::string> nome;    // by language code: pt, en, jp
    std::map<std::string, std::string> resumo;  // same
    std::string versao;                         // latest published version
    std::vector<Mudanca> mudancas;
    // Extensions only.
    std::string bundle;
    std::vector<std::string> hosts;
    std::string pagina;
    std::vector<std::string> antigos;
    bool sem_suporte_mac = false;
    // Extra entries that make the package as large as a real one (benchmarks): how many, and their bytes
    // in all.
    std::size_t enchimento_entradas = 0;
    std::uint64_t enchimento_bytes = 0;
    // Effects only.
    std::string pasta;
    std::vector<std::string> arquivos;
    // Both; absent from the data file means absent from the catalog.
    std::optional<std::vector<std::string>> plataformas;
};

struct Dados {
    std::string email_conta;
    std::vector<Produto> produtos;  // extensions then effects, in file order
};

// Fails with a readable text when the file is missing or not of the expected shape.
std::optional<Dados> carregar_dados(const std::filesystem::path& arquivo, std::string& erro);

// The name or summary in `idioma`, else Portuguese.
std::string no_idioma(const std::map<std::string, std::string>& textos, const std::string& idioma);

// The catalog answer in one language.
nlohmann::ordered_json catalogo(const Dados& dados, const std::string& idioma);

}  // namespace quintaver::site_simulado
