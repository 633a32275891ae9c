#pragma once

// Unicode helpers over UTF-8 text.

#include <string>
#include <string_view>

namespace quintaver::base {

bool utf8_valido(std::string_view texto);
// Removes Unicode White_Space at both ends. Invalid UTF-8 is left untouched (only valid
// white-space sequences at the ends are removed).
std::string_view aparar_unicode(std::string_view texto);
// Full Unicode lower-casing (invalid sequences replaced by U+FFFD first).
std::string minusculas_unicode(std::string_view texto);
// Replaces invalid UTF-8 sequences by U+FFFD.
std::string utf8_com_substituicao(std::string_view bytes);

}  // namespace quintaver::base
