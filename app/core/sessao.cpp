/*
 * Turns the cookie list into JSON, protects the bytes through the platform layer and replaces the
 * file; loading takes the same path backwards. One malformed entry rejects the whole text, while
 * an expired cookie is merely left out. Failures end in an empty store or a skipped save, so
 * callers get no error to handle. The writer and reader of a single cookie define the format
 * together and must change together.
 */
#include "core/sessao.h"

#include <nlohmann/json.hpp>

#include "base/json_estrito.h"
#include "core/dados.h"
#include "plataforma/plataforma.h"

namespace quintaver::core {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Builds one entry of the file. A host-only session cookie of example.com whose path / came from
// its attribute gets "path": ["/", true], "domain": {"HostOnly": "example.com"} and "expires":
// "SessionEnd" beside its raw_cookie text.
ordered_json cookie_guardado(const base::Cookie& c) {
    ordered_json j = ordered_json::object();
    j["raw_cookie"] = c.texto_set_cookie();
    j["path"] = ordered_json::array({c.caminho, c.caminho_do_atributo});
    switch (c.tipo_dominio) {
        case base::TipoDominioCookie::so_host:
            j["domain"] = ordered_json{{"HostOnly", c.dominio}};
            break;
        case base::TipoDominioCookie::sufixo:
            j["domain"] = ordered_json{{"Suffix", c.dominio}};
            break;
        case base::TipoDominioCookie::ausente:
            j["domain"] = "NotPresent";
            break;
        case base::TipoDominioCookie::vazio:
            j["domain"] = "Empty";
            break;
    }
    if (c.expira)
        j["expires"] = ordered_json{{"AtUtc", base::data_rfc3339(*c.expira)}};
    else
        j["expires"] = "SessionEnd";
    return j;
}

// An object of exactly one member whose value is text: {"Chave": "texto"}.
const json* membro_unico(const json& v, std::string_view chave) {
    // The size test makes the forms exclusive: {"HostOnly": "a", "Suffix": "b"} matches neither
    // key and is refused. The pointer returned points into `v` and is valid only while `v` lives
    // unchanged.
    if (!v.is_object() || v.size() != 1) return nullptr;
    auto it = v.find(std::string(chave));
    if (it == v.end() || !it->is_string()) return nullptr;
    return &*it;
}

std::optional<base::Cookie> ler_cookie_guardado(const json& j) {
    if (!j.is_object()) return std::nullopt;
    auto bruto = j.find("raw_cookie"), caminho = j.find("path"), dominio = j.find("domain"),
         expira = j.find("expires");
    // All four members are required, since the iterators are dereferenced below without another
    // test. Extra members are not looked at.
    if (bruto == j.end() || caminho == j.end() || dominio == j.end() || expira == j.end())
        return std::nullopt;

    if (!bruto->is_string()) return std::nullopt;
    // Parsing the raw text gives the starting cookie; the path, domain and end stored beside it
    // then overwrite what the parser derived, because those are the values the store held at the
    // save.
    auto cookie = base::analisar_set_cookie(bruto->get<std::string>());
    if (!cookie) return std::nullopt;

    // The size is tested before the indexing, as operator[] on a const array does no bounds check.
    if (!caminho->is_array() || caminho->size() != 2 || !(*caminho)[0].is_string() ||
        !(*caminho)[1].is_boolean())
        return std::nullopt;
    cookie->caminho = (*caminho)[0].get<std::string>();
    cookie->caminho_do_atributo = (*caminho)[1].get<bool>();

    if (const json* d = membro_unico(*dominio, "HostOnly")) {
        cookie->tipo_dominio = base::TipoDominioCookie::so_host;
        cookie->dominio = d->get<std::string>();
    } else if (const json* s = membro_unico(*dominio, "Suffix")) {
        cookie->tipo_dominio = base::TipoDominioCookie::sufixo;
        // A Suffix or HostOnly object reaches this point only with a text value; one holding a
        // number falls through the comparisons with plain words below and ends in the refusal.
        cookie->dominio = s->get<std::string>();
    } else if (*dominio == "NotPresent") {
        cookie->tipo_dominio = base::TipoDominioCookie::ausente;
        cookie->dominio.clear();
    } else if (*dominio == "Empty") {
        cookie->tipo_dominio = base::TipoDominioCookie::vazio;
        cookie->dominio.clear();
    } else {
        return std::nullopt;
    }

    // The end that counts is this one: Max-Age or Expires inside raw_cookie are not counted again.
    if (const json* t = membro_unico(*expira, "AtUtc")) {
        auto instante = base::ler_rfc3339(t->get<std::string>());
        if (!instante) return std::nullopt;
        cookie->expira = *instante;
    } else if (*expira == "SessionEnd") {
        cookie->expira.reset();
    } else {
        return std::nullopt;
    }
    return cookie;
}

// Copies the characters into the byte vector that the protection calls take, with zero bytes kept.
std::vector<std::uint8_t> bytes_de(std::string_view s) {
    return {s.begin(), s.end()};
}

}  // namespace

fs::path caminho_sessao() {
    auto appdata = plataforma::variavel("APPDATA");
    fs::path base = appdata ? fs::path(*appdata) : plataforma::pasta_temporaria();
    return base / "Quintaver" / "App" / "sessao.bin";
}

std::string texto_sessao(const std::vector<base::Cookie>& cookies) {
    ordered_json lista = ordered_json::array();
    for (const auto& c : cookies) lista.push_back(cookie_guardado(c));
    return base::json_indentado(lista) + "\n";
}

std::optional<std::vector<base::Cookie>> ler_texto_sessao(std::string_view texto, std::int64_t agora) {
    auto valor = base::ler_json_estrito(texto);
    if (!valor || !valor->is_array()) return std::nullopt;
    std::vector<base::Cookie> cookies;
    for (const auto& elemento : *valor) {
        auto cookie = ler_cookie_guardado(elemento);
        // One bad entry discards the cookies already read, so a damaged file never yields part of
        // a session.
        if (!cookie) return std::nullopt;
        if (cookie->expirado(agora)) continue;
        cookies.push_back(std::move(*cookie));
    }
    return cookies;
}

std::shared_ptr<base::ArmazemCookies> carregar_sessao_de(const fs::path& caminho) {
    // Created before the try block, so each early return and the catch hand back a usable empty
    // store instead of a null pointer.
    auto armazem = std::make_shared<base::ArmazemCookies>();
    try {
        const auto protegido = plataforma::ler_arquivo(caminho);
        if (!protegido) return armazem;
        auto aberto = plataforma::desproteger_dados(bytes_de(*protegido));
        if (!aberto) return armazem;
        // A view over the bytes of `aberto`, not a copy: `aberto` must outlive the parsing below.
        std::string_view texto(reinterpret_cast<const char*>(aberto->data()), aberto->size());
        // The store is filled only once the whole text has been accepted.
        if (auto cookies = ler_texto_sessao(texto, base::agora_segundos()))
            armazem->preencher(std::move(*cookies));
    } catch (...) {
        // Any failure leaves the user signed out.
    }
    return armazem;
}

SessaoCarregada carregar_sessao() {
    fs::path caminho = caminho_sessao();
    // The path travels with the store, so a later save can go to the very file that was loaded.
    return SessaoCarregada{caminho, carregar_sessao_de(caminho)};
}

void salvar_sessao(const fs::path& caminho, const base::ArmazemCookies& cookies) {
    try {
        std::string texto = texto_sessao(cookies.listar());
        auto protegido = plataforma::proteger_dados(bytes_de(texto));
        // Without protection nothing is written: the cookies are not put on disk as plain text,
        // and an earlier file stays as it was.
        if (!protegido) return;
        (void)gravar_atomico(
            caminho, std::string_view(reinterpret_cast<const char*>(protegido->data()), protegido->size()));
    } catch (...) {
        // The caller goes on as if the save had succeeded.
    }
}

void apagar_sessao(const fs::path& caminho) {
    (void)plataforma::remover_arquivo(caminho);
}

}  // namespace quintaver::core
