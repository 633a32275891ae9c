#pragma once

// The identifier rules every subsystem shares. Pure functions: no state, no input or output.

#include <string_view>

namespace quintaver::core {

inline constexpr std::string_view PREFIXO_BUNDLE = "com.quintaver.";

// A product identifier: 1 to 40 bytes of a-z, 0-9 and '-' (upper case is refused, not folded).
bool slug_valido(std::string_view texto);

// One of the maker's bundle ids: 15 to 80 bytes of a-z, 0-9 and '.', beginning with the prefix,
// with no empty part and no trailing dot.
bool validar_bundle(std::string_view texto);

}  // namespace quintaver::core
