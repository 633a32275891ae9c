#pragma once

// ASCII letter case, as Windows compares names, URL schemes and header names: only A-Z fold.

#include <algorithm>
#include <string>
#include <string_view>

namespace quintaver::base {

constexpr bool letra_ascii(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr char minuscula_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string minusculas_ascii(std::string_view texto) {
    std::string saida(texto);
    for (char& c : saida) c = minuscula_ascii(c);
    return saida;
}

constexpr bool iguais_ignorando_caixa_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return minuscula_ascii(x) == minuscula_ascii(y);
           });
}

constexpr bool comeca_ignorando_caixa_ascii(std::string_view texto, std::string_view prefixo) {
    return texto.size() >= prefixo.size() &&
           iguais_ignorando_caixa_ascii(texto.substr(0, prefixo.size()), prefixo);
}

}  // namespace quintaver::base
