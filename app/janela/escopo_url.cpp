/*
 * Decides whether an address may be opened by passing it through a character check, a textual
 * prefix match against each base, and a comparison of the parsed parts.
 */
#include "janela/escopo_url.h"

#include "base/url.h"

namespace quintaver::janela {

namespace {

std::string porta_efetiva(const base::Url& url) {
    return url.porta.empty() ? "443" : url.porta;
}

// Bytes are read as unsigned, so UTF-8 bytes from 0x80 up do not turn negative and fail the first
// test.
bool caracteres_seguros(std::string_view texto) {
    for (unsigned char c : texto)
        if (c <= 0x20 || c == 0x7f || c == '\\') return false;
    return true;
}

bool sob_base(std::string_view url, std::string_view base) {
    if (url == base) return true;
    return url.size() > base.size() && url.substr(0, base.size()) == base && url[base.size()] == '/';
}

}  // namespace

bool url_no_escopo(std::string_view url, std::span<const std::string> bases) {
    if (!caracteres_seguros(url)) return false;
    auto analisada = base::analisar_url(url);
    if (!analisada || analisada->esquema != "https") return false;
    for (const auto& b : bases) {
        if (!sob_base(url, b)) continue;
        auto da_base = base::analisar_url(b);
        if (!da_base || da_base->esquema != "https") continue;
        if (analisada->host == da_base->host && porta_efetiva(*analisada) == porta_efetiva(*da_base))
            return true;
    }
    return false;
}

}  // namespace quintaver::janela
