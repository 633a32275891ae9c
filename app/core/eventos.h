#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/resultado.h"

namespace quintaver::core {

// Sends events to every listener of the page. Safe to call from any thread.
class Emissor {
  public:
    virtual ~Emissor() = default;
    // `payload` null for events without one.
    virtual Resultado<void> emitir(std::string_view evento, const nlohmann::ordered_json& payload) = 0;
};

// The event "progresso": how a long operation on one item advances. fase: "conferindo", "baixando",
// "baixado", "instalando", "permissao" or "pronto"; recebidos and total count the current download
// ("baixando" only; 0 and nothing otherwise). Failures are dropped.
void emitir_progresso(Emissor& emissor, std::string_view slug, std::string_view fase, std::uint64_t recebidos,
                      std::optional<std::uint64_t> total);

}  // namespace quintaver::core
