/*
 * Reads the product data file into plain structs and builds the catalog answer from them.
 * Extensions and effects share one struct and one list, told apart by a flag that decides which
 * fields are read and later written. The readers don't check types themselves: a missing or
 * mistyped field throws from the JSON library, and the loader turns that into an error text. Texts
 * are kept by language and resolved only when the catalog is built.
 */
#include "dados.h"

#include <fstream>

namespace quintaver::site_simulado {

namespace {

using json = nlohmann::json;

// A plain string counts as Portuguese, so "Nome" becomes {"pt": "Nome"}. An object is copied
// language by language, and any other JSON type gives an empty map.
std::map<std::string, std::string> textos(const json& j) {
    std::map<std::string, std::string> r;
    if (j.is_string()) r["pt"] = j.get<std::string>();
    if (j.is_object())
        for (auto& [k, v] : j.items()) r[k] = v.get<std::string>();
    return r;
}

// A missing key gives an empty list, the same as an empty array. Callers that must tell the two
// apart have to test for the key first.
std::vector<std::string> lista(const json& j, const char* chave) {
    std::vector<std::string> r;
    if (j.contains(chave))
        for (auto& v : j.at(chave)) r.push_back(v.get<std::string>());
    return r;
}

// Fields read with at() are required and throw when absent; those read with value() or behind
// contains() are optional.
Produto ler_produto(const json& j, bool efeito) {
    Produto p;
    p.efeito = efeito;
    p.slug = j.at("slug").get<std::string>();
    p.nome = textos(j.at("nome"));
    if (j.contains("resumo")) p.resumo = textos(j.at("resumo"));
    p.versao = j.at("versao").get<std::string>();
    if (j.contains("mudancas"))
        for (auto& m : j.at("mudancas")) {
            Mudanca mu{m.at("versao").get<std::string>(), m.value("notas", std::string()), std::nullopt};
            if (m.contains("publicadoEm")) mu.publicado_em = m.at("publicadoEm").get<std::int64_t>();
            p.mudancas.push_back(std::move(mu));
        }
    // Set only when the key exists, so that an empty list in the file stays different from no list
    // at all.
    if (j.contains("plataformas")) p.plataformas = lista(j, "plataformas");
    if (efeito) {
        p.pasta = j.at("pasta").get<std::string>();
        p.arquivos = lista(j, "arquivos");
    } else {
        p.bundle = j.at("bundle").get<std::string>();
        p.hosts = lista(j, "hosts");
        p.pagina = j.value("pagina", std::string());
        p.antigos = lista(j, "antigos");
        p.sem_suporte_mac = j.value("semSuporteMac", false);
        if (j.contains("enchimento")) {
            p.enchimento_entradas = j.at("enchimento").at("entradas").get<std::size_t>();
            p.enchimento_bytes = j.at("enchimento").at("bytes").get<std::uint64_t>();
        }
    }
    return p;
}

}  // namespace

std::optional<Dados> carregar_dados(const std::filesystem::path& arquivo, std::string& erro) {
    std::ifstream f(arquivo);
    if (!f) {
        erro = "não li " + arquivo.string();
        return std::nullopt;
    }
    // The last argument turns parse exceptions off; bad input comes back as a discarded value,
    // tested below.
    json j = json::parse(f, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        erro = arquivo.string() + " não é JSON";
        return std::nullopt;
    }
    try {
        Dados d;
        d.email_conta = j.at("conta").at("email").get<std::string>();
        // Extensions go in before effects, which sets the order of the product list. Either array
        // may be missing, but the account e-mail may not.
        for (auto& e : j.value("extensoes", json::array())) d.produtos.push_back(ler_produto(e, false));
        for (auto& e : j.value("efeitos", json::array())) d.produtos.push_back(ler_produto(e, true));
        return d;
    } catch (const json::exception& e) {
        erro = arquivo.string() + ": " + e.what();
        return std::nullopt;
    }
}

// With only "pt" stored, asking for "en" returns the Portuguese text. If that is missing too, the
// result is empty, not an error.
std::string no_idioma(const std::map<std::string, std::string>& textos, const std::string& idioma) {
    if (auto i = textos.find(idioma); i != textos.end()) return i->second;
    if (auto i = textos.find("pt"); i != textos.end()) return i->second;
    return {};
}

nlohmann::ordered_json catalogo(const Dados& dados, const std::string& idioma) {
    nlohmann::ordered_json extensoes = nlohmann::ordered_json::array(),
                           efeitos = nlohmann::ordered_json::array();
    for (const auto& p : dados.produtos) {
        // This JSON type keeps keys in the order they are assigned, so moving a line below changes
        // the order in the answer. That is why the fields of extensions are written in two blocks
        // around the summary.
        nlohmann::ordered_json e;
        e["slug"] = p.slug;
        e["nome"] = no_idioma(p.nome, idioma);
        if (p.efeito) {
            e["pasta"] = p.pasta;
            e["arquivos"] = p.arquivos;
        } else {
            e["bundle"] = p.bundle;
        }
        e["resumo"] = no_idioma(p.resumo, idioma);
        if (!p.efeito) {
            e["hosts"] = p.hosts;
            e["pagina"] = p.pagina;
            e["antigos"] = p.antigos;
        }
        if (p.plataformas) e["plataformas"] = *p.plataformas;
        if (!p.efeito && p.sem_suporte_mac) e["semSuporteMac"] = true;
        (p.efeito ? efeitos : extensoes).push_back(std::move(e));
    }
    // Each inner pair starts with a string, so the braces build an object. Both keys are present
    // even when their lists are empty.
    return {{"extensoes", extensoes}, {"efeitos", efeitos}};
}

}  // namespace quintaver::site_simulado
