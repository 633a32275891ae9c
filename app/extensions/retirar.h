#pragma once

// Taking a product's extension out of the per-user folder (kept in `anterior`), taking over copies
// installed by other means (guard folders, and one elevated run for the all-users folder), and rolling
// back to the kept copy. No copy inside an extensions folder is ever deleted here: it is moved.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"
#include "core/elevado.h"
#include "core/erro_comando.h"
#include "core/eventos.h"
#include "site/estado.h"

namespace quintaver::extensions {

// Why moving the copies of a bundle into a guard folder stopped.
struct FalhaRetirada {
    bool em_uso = false;  // a file of the copy is open elsewhere
    std::string texto;    // otherwise, what failed
};

// Moves every copy of `bundle` found in `pasta` (scanned with the location label `local`) into
// `guarda`, each under its own folder name, replacing an earlier guard copy of that name; one that
// appears there while the copy moves is never replaced (a failure). Links are left alone; with
// `so_externas` the app's own copy stays too. Copies moved before a failure stay moved.
// A folder that cannot be listed, or a copy's manifest that cannot be read, is a failure (no folder at
// all is none).
Resultado<void, FalhaRetirada> retirar_extensao(const std::filesystem::path& pasta, std::string_view local,
                                                std::string_view bundle, const std::filesystem::path& guarda,
                                                bool so_externas);
std::string mensagem_copia_antiga(const FalhaRetirada& falha);

using core::ExecutorElevado;

// The elevated step of migrar: one run of "--extensao-retirar-comum" for the bundle through `executor`.
// Blocks until the elevated instance ends.
Resultado<void> retirar_comum_elevado(std::string_view bundle, const ExecutorElevado& executor);

// Command bodies; the answers are null, the installed version text, and null.
Resultado<nlohmann::ordered_json, core::ErroComando> desinstalar(site::Estado& estado, core::Emissor& emissor,
                                                                 const std::string& slug);
Resultado<nlohmann::ordered_json, core::ErroComando> migrar(site::Estado& estado, core::Emissor& emissor,
                                                            const std::string& slug);
// The same with `executor` for the elevated step.
Resultado<nlohmann::ordered_json, core::ErroComando> migrar(site::Estado& estado, core::Emissor& emissor,
                                                            const std::string& slug,
                                                            const ExecutorElevado& executor);
Resultado<nlohmann::ordered_json, core::ErroComando> voltar_versao(site::Estado& estado,
                                                                   core::Emissor& emissor,
                                                                   const std::string& slug);

}  // namespace quintaver::extensions
