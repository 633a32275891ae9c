#pragma once

// The page's commands that change effects. Both hold the operation lock for their whole run, refuse
// while a host program runs, and put files in place only through the elevated installer.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/comando.h"
#include "core/elevado.h"
#include "site/estado.h"

namespace quintaver::extensions {

// One item of the answer of instalar_efeitos: exactly one of versao and erro is set.
struct ResultadoEfeito {
    std::string slug;
    std::optional<std::string> versao;  // the signed version, when installed
    std::optional<std::string> erro;    // translated, when not
};
// {slug, versao, erro} in this order.
nlohmann::ordered_json serializar_resultado_efeito(const ResultadoEfeito& resultado);

// The user's text for an elevated run's exit status ("ok" for 0).
std::string mensagem_do_instalador(std::uint32_t status);

// Installs or updates 1 to 16 effects with one elevated run; per-effect failures are part of the answer
// (an array of ResultadoEfeito), only a refusal of the whole request is an ErroComando.
// The elevated run goes through `executor`; the overload without it passes core::executar_elevado.
core::RespostaComando instalar_efeitos(site::Estado& estado, core::Emissor& emissor,
                                       const std::vector<std::string>& slugs);
core::RespostaComando instalar_efeitos(site::Estado& estado, core::Emissor& emissor,
                                       const std::vector<std::string>& slugs,
                                       const core::ExecutorElevado& executor);

// Removes one installed effect with an elevated run; answers null.
core::RespostaComando desinstalar_efeito(site::Estado& estado, core::Emissor& emissor,
                                         const std::string& slug);
core::RespostaComando desinstalar_efeito(site::Estado& estado, core::Emissor& emissor,
                                         const std::string& slug, const core::ExecutorElevado& executor);

}  // namespace quintaver::extensions
