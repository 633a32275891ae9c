#pragma once

// The extension panel's own pending self-update job, `swap-job.json` in `updates` of the slug's folder
// inside `Quintaver` under APPDATA. The program deletes it whenever it takes over an update, so the
// panel does not swap the folder again behind the program's back.

#include <filesystem>
#include <optional>
#include <string_view>

namespace quintaver::extensions {

// Nothing for an invalid slug or when APPDATA is unset.
std::optional<std::filesystem::path> caminho_swap_job(std::string_view slug);
// Deletes the job file; every failure (and an invalid slug or unset APPDATA) is ignored.
void apagar_swap_job(std::string_view slug);

}  // namespace quintaver::extensions
