#pragma once

// Version order: the one rule for extensions, effects and the program itself.

#include <compare>
#include <string_view>

namespace quintaver::base {

// Dotted numbers compared part by part as unsigned 64-bit integers, the shorter padded with zeros; a part
// that is empty, not decimal (one leading '+' allowed) or too large reads 0. So 1.2 == 1.2.0,
// 1.10 > 1.9 and 2.0-beta == 2.0.
std::strong_ordering comparar_versoes(std::string_view a, std::string_view b);

}  // namespace quintaver::base
