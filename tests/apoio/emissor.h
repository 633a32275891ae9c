#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/eventos.h"

namespace quintaver::testes {

// Records every event sent, in order; safe to use from the tasks a command starts.
class EmissorGravador : public core::Emissor {
  public:
    Resultado<void> emitir(std::string_view evento, const nlohmann::ordered_json& payload) override {
        std::lock_guard trava(mutex);
        eventos.emplace_back(std::string(evento), payload);
        return {};
    }
    // The "fase" of every "progresso", in order.
    std::vector<std::string> fases() {
        std::lock_guard trava(mutex);
        std::vector<std::string> r;
        for (const auto& [evento, payload] : eventos)
            if (evento == "progresso") r.push_back(payload.value("fase", ""));
        return r;
    }

    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> eventos;
};

}  // namespace quintaver::testes
