#pragma once

// The event "progresso": how a long operation on one item advances.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/eventos.h"

namespace quintaver::site {

// fase: "conferindo", "baixando", "baixado", "instalando", "permissao" or "pronto"; recebidos and total
// count the current download ("baixando" only; 0 and nothing otherwise). Failures are dropped.
void emitir_progresso(core::Emissor& emissor, std::string_view slug, std::string_view fase,
                      std::uint64_t recebidos, std::optional<std::uint64_t> total);

}  // namespace quintaver::site
