/*
 * Builds the path of a slug's pending job file and deletes that file on request.
 */
#include "extensions/swap_job.h"

#include "extensions/regras.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {

std::optional<std::filesystem::path> caminho_swap_job(std::string_view slug) {
    // The slug becomes a folder name in the path below, so it has to pass this check first.
    if (!slug_valido(slug)) return std::nullopt;
    auto appdata = plataforma::variavel("APPDATA");
    if (!appdata) return std::nullopt;
    return std::filesystem::path(*appdata) / "Quintaver" / std::string(slug) / "updates" / "swap-job.json";
}

void apagar_swap_job(std::string_view slug) {
    if (const auto job = caminho_swap_job(slug)) (void)plataforma::remover_arquivo(*job);
}

}  // namespace quintaver::extensions
