/*
 * Builds a command failure and serialises it with mensagem ahead of codigo.
 */
#include "core/erro_comando.h"

#include <utility>

namespace quintaver::core {

ErroComando erro_comando(std::string mensagem, std::optional<std::string> codigo) {
    return ErroComando{std::move(mensagem), std::move(codigo)};
}

nlohmann::ordered_json serializar_erro_comando(const ErroComando& erro) {
    nlohmann::ordered_json j;
    j["mensagem"] = erro.mensagem;
    // Both branches are made JSON values because the conditional operator needs one common type.
    j["codigo"] = erro.codigo ? nlohmann::ordered_json(*erro.codigo) : nlohmann::ordered_json(nullptr);
    return j;
}

}  // namespace quintaver::core
