#include "core/eventos.h"

#include <nlohmann/json.hpp>

namespace quintaver::core {

void emitir_progresso(Emissor& emissor, std::string_view slug, std::string_view fase, std::uint64_t recebidos,
                      std::optional<std::uint64_t> total) {
    try {
        nlohmann::ordered_json payload{
            {"slug", slug}, {"fase", fase}, {"recebidos", recebidos}, {"total", nullptr}};
        if (total) payload["total"] = *total;
        (void)emissor.emitir("progresso", payload);
    } catch (...) {
        // A notice that cannot be sent is lost; the operation goes on.
    }
}

}  // namespace quintaver::core
