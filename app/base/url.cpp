#include "base/url.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "base/ascii.h"
#include "base/posse.h"

namespace quintaver::base {

namespace {

// One part of the parsed URL; nothing when the URL does not have it.
std::optional<std::string> parte(CURLU* u, CURLUPart qual) {
    char* valor = nullptr;
    if (curl_url_get(u, qual, &valor, 0) != CURLUE_OK || valor == nullptr) return std::nullopt;
    std::string s(valor);
    curl_free(valor);
    return s;
}

// RFC 3986: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then "://" and a non-empty authority.
// curl alone is more lenient: it reads "http:///x" as host "x" and takes a scheme that begins with a digit.
std::optional<std::string> forma_absoluta(std::string_view texto) {
    auto dois_pontos = texto.find(':');
    if (dois_pontos == std::string_view::npos || dois_pontos == 0) return "URL: no scheme";
    std::string_view esquema = texto.substr(0, dois_pontos);
    if (!letra_ascii(esquema.front())) return "URL: the scheme does not begin with a letter";
    for (char c : esquema)
        if (!letra_ascii(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return "URL: invalid scheme";
    std::string_view resto = texto.substr(dois_pontos + 1);
    if (!resto.starts_with("//")) return "URL: no authority";
    resto.remove_prefix(2);
    if (resto.empty() || resto.front() == '/' || resto.front() == '?' || resto.front() == '#')
        return "URL: empty authority";
    return std::nullopt;
}

}  // namespace

Resultado<Url> analisar_url(std::string_view texto) {
    if (texto.find('\0') != std::string_view::npos) return falha("URL: NUL byte");
    if (auto erro = forma_absoluta(texto)) return falha(std::move(*erro));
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
    url.esquema = minusculas_ascii(*esquema);
    url.host = minusculas_ascii(*host);
    if (url.host.size() >= 2 && url.host.front() == '[' && url.host.back() == ']') {
        url.host = url.host.substr(1, url.host.size() - 2);
    }
    url.porta = parte(u.get(), CURLUPART_PORT).value_or("");
    auto caminho = parte(u.get(), CURLUPART_PATH);
    url.caminho = caminho && !caminho->empty() ? std::move(*caminho) : std::string(1, '/');
    return url;
}

}  // namespace quintaver::base
