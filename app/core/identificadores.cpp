/*
 * Accepts or rejects slugs and bundle identifiers by length, shape and a small ASCII character
 * set, without changing them.
 */
#include "core/identificadores.h"

#include <algorithm>

namespace quintaver::core {

namespace {

bool minuscula_ou_digito(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

bool slug_valido(std::string_view texto) {
    return !texto.empty() && texto.size() <= 40 &&
           std::all_of(texto.begin(), texto.end(), [](char c) { return minuscula_ou_digito(c) || c == '-'; });
}

// Dots separate parts and no part may be empty: after the prefix, "a.b" has valid dots, while
// ".a", "a..b" and "a." are refused.
bool validar_bundle(std::string_view texto) {
    return texto.size() >= 15 && texto.size() <= 80 && texto.starts_with(PREFIXO_BUNDLE) &&
           texto[PREFIXO_BUNDLE.size()] != '.' && texto.find("..") == std::string_view::npos &&
           !texto.ends_with('.') &&
           std::all_of(texto.begin(), texto.end(), [](char c) { return minuscula_ou_digito(c) || c == '.'; });
}

}  // namespace quintaver::core
