#pragma once

// Unicode helpers over UTF-8 text.

#include <cstddef>
#include <string>
#include <string_view>

namespace quintaver::base {

bool utf8_valido(std::string_view texto);
// Bytes a UTF-8 sequence that starts with this byte claims; 1 for anything that cannot start a longer
// one (ASCII, a continuation byte, an invalid byte), so that a walk or a validation judges it alone.
constexpr std::size_t tamanho_sequencia_utf8(unsigned char b) {
    if (b >= 0xC0 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF7) return 4;
    return 1;
}
// Removes Unicode White_Space at both ends. Invalid UTF-8 is left untouched (only valid
// white-space sequences at the ends are removed).
std::string_view aparar_unicode(std::string_view texto);
// Full Unicode lower-casing (invalid sequences replaced by U+FFFD first).
std::string minusculas_unicode(std::string_view texto);
// Replaces invalid UTF-8 sequences by U+FFFD.
std::string utf8_com_substituicao(std::string_view bytes);

}  // namespace quintaver::base
