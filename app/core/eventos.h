#pragma once

#include <nlohmann/json.hpp>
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

}  // namespace quintaver::core
