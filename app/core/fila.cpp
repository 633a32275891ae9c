#include "core/fila.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/json_estrito.h"
#include "base/texto.h"
#include "core/dados.h"
#include "core/i18n.h"
#include "core/regras.h"

namespace quintaver::core {

namespace fs = std::filesystem;

nlohmann::ordered_json serializar_estado_fila(const EstadoFila& estado) {
    nlohmann::ordered_json j;
    j["fila"] = estado.fila;
    j["hostsAbertos"] = estado.hosts_abertos;
    return j;
}

fs::path caminho_fila() {
    return pasta_dados() / "fila.json";
}

std::vector<std::string> ler_arquivo_fila(const fs::path& caminho) {
    try {
        std::ifstream entrada(caminho, std::ios::binary);
        if (!entrada) return {};
        std::ostringstream conteudo;
        conteudo << entrada.rdbuf();
        if (entrada.bad()) return {};
        const std::string texto = std::move(conteudo).str();
        // The JSON reader would skip a byte-order mark; only white space may stand around the array.
        if (!base::utf8_valido(texto) || texto.starts_with("\xEF\xBB\xBF")) return {};
        const auto valor = nlohmann::json::parse(texto, nullptr, /*allow_exceptions=*/false);
        if (valor.is_discarded() || !valor.is_array()) return {};
        std::vector<std::string> slugs;
        for (const auto& elemento : valor) {
            if (!elemento.is_string()) return {};
            const auto& slug = elemento.get_ref<const std::string&>();
            if (slug_valido(slug)) slugs.push_back(slug);
        }
        return slugs;
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::string> ler_fila() {
    return ler_arquivo_fila(caminho_fila());
}

Resultado<void> gravar_fila(const fs::path& caminho, const std::vector<std::string>& slugs) {
    return gravar_atomico(caminho, base::json_compacto(nlohmann::json(slugs)));
}

void enfileirar(std::string_view slug) {
    try {
        const fs::path caminho = caminho_fila();
        auto slugs = ler_arquivo_fila(caminho);
        if (std::find(slugs.begin(), slugs.end(), slug) == slugs.end()) slugs.emplace_back(slug);
        (void)gravar_fila(caminho, slugs);
    } catch (const std::exception&) {
        // A queue write is bookkeeping: its failure is dropped.
    }
}

void tirar_da_fila(std::string_view slug) {
    try {
        const fs::path caminho = caminho_fila();
        auto slugs = ler_arquivo_fila(caminho);
        std::erase(slugs, slug);
        (void)gravar_fila(caminho, slugs);
    } catch (const std::exception&) {
        // A queue write is bookkeeping: its failure is dropped.
    }
}

Resultado<void, ErroComando> recusar_hosts_abertos(const std::vector<std::string>& hosts) {
    if (hosts.empty()) return {};
    std::string abertos;
    for (const auto& h : hosts) {
        if (!abertos.empty()) abertos += ", ";
        abertos += h;
    }
    return tl::unexpected(erro_comando(
        traduzir_com("Feche o Premiere e o After Effects antes ({abertos} aberto).", {{"abertos", abertos}}),
        "host_aberto"));
}

}  // namespace quintaver::core
