#include "base/url.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "base/posse.h"

namespace quintaver::base {

namespace {

std::string minusculas_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// One part of the parsed URL; nothing when the URL does not have it.
std::optional<std::string> parte(CURLU* u, CURLUPart qual) {
    char* valor = nullptr;
    if (curl_url_get(u, qual, &valor, 0) != CURLUE_OK || valor == nullptr) return std::nullopt;
    std::string s(valor);
    curl_free(valor);
    return s;
}

}  // namespace

Resultado<Url> analisar_url(std::string_view texto) {
    if (texto.find('\0') != std::string_view::npos) return falha("URL: NUL byte");
    Posse<CURLU, curl_url_cleanup> u(curl_url());
    if (!u) return falha("URL: out of memory");
    const std::string entrada(texto);
    // Any scheme is parsed; callers decide which ones they accept.
    const CURLUcode r = curl_url_set(u.get(), CURLUPART_URL, entrada.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (r != CURLUE_OK) return falha(std::string("URL: ") + curl_url_strerror(r));
    Url url;
    auto esquema = parte(u.get(), CURLUPART_SCHEME);
    auto host = parte(u.get(), CURLUPART_HOST);
    if (!esquema || esquema->empty()) return falha("URL: no scheme");
    if (!host || host->empty()) return falha("URL: no host");
    url.esquema = minusculas_ascii(std::move(*esquema));
    url.host = minusculas_ascii(std::move(*host));
    if (url.host.size() >= 2 && url.host.front() == '[' && url.host.back() == ']') {
        url.host = url.host.substr(1, url.host.size() - 2);
    }
    url.porta = parte(u.get(), CURLUPART_PORT).value_or("");
    auto caminho = parte(u.get(), CURLUPART_PATH);
    url.caminho = caminho && !caminho->empty() ? std::move(*caminho) : std::string(1, '/');
    return url;
}

}  // namespace quintaver::base
