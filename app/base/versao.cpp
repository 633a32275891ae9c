/*
 * Orders two dotted version texts by splitting each into numbers and comparing these from the
 * left, with zeros standing in for parts that one side lacks.
 */
#include "base/versao.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace quintaver::base {

namespace {

std::uint64_t ler_parte(std::string_view parte) {
    if (!parte.empty() && parte.front() == '+') parte.remove_prefix(1);
    std::uint64_t numero = 0;
    for (char c : parte) {
        if (c < '0' || c > '9') return 0;
        const auto digito = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently:
        // 18446744073709551615 still fits, while a last digit of 6 makes the part read 0.
        if (numero > (std::numeric_limits<std::uint64_t>::max() - digito) / 10) return 0;
        numero = numero * 10 + digito;
    }
    return numero;
}

std::vector<std::uint64_t> partes_da_versao(std::string_view versao) {
    std::vector<std::uint64_t> partes;
    for (;;) {
        const auto ponto = versao.find('.');
        partes.push_back(ler_parte(versao.substr(0, ponto)));
        if (ponto == std::string_view::npos) break;
        // Drops the dot as well, so "1." leaves an empty rest that becomes one more part, read as
        // 0.
        versao.remove_prefix(ponto + 1);
    }
    return partes;
}

}  // namespace

std::strong_ordering comparar_versoes(std::string_view a, std::string_view b) {
    const auto pa = partes_da_versao(a);
    const auto pb = partes_da_versao(b);
    const std::size_t n = std::max(pa.size(), pb.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t x = i < pa.size() ? pa[i] : 0;
        const std::uint64_t y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x <=> y;
    }
    return std::strong_ordering::equal;
}

}  // namespace quintaver::base
