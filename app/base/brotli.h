#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/resultado.h"

namespace quintaver::base {

// Decompresses a whole Brotli stream; `tamanho_esperado` is a hint for the output buffer.
Resultado<std::string> descompactar_brotli(std::span<const std::uint8_t> dados,
                                           std::size_t tamanho_esperado = 0);

}  // namespace quintaver::base
