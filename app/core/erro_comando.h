#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quintaver::core {

// The failure of every command body, sent to the page as {"mensagem", "codigo"}.
struct ErroComando {
    std::string mensagem;               // already translated, or a text that stays as written
    std::optional<std::string> codigo;  // "ocupado", "host_aberto", a site code, or none
};

ErroComando erro_comando(std::string mensagem, std::optional<std::string> codigo = std::nullopt);
// Both keys always present; codigo null when absent.
nlohmann::ordered_json serializar_erro_comando(const ErroComando& erro);

}  // namespace quintaver::core
