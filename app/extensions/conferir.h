#pragma once

// The watch list of swapped extensions (`conferir.json` in the data folder), read by the post-update
// check and written by the install after each full swap.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quintaver::extensions {

// One watched swap.
struct Conferencia {
    std::string slug;
    std::string bundle;
    std::string versao;                   // the version swapped in
    std::optional<std::string> anterior;  // the version it replaced; nothing when none or unknown
    std::int64_t trocadoEm = 0;           // Unix milliseconds of the swap
    std::uint32_t sessoesSemBatimento = 0;
    bool avisado = false;
};

// ---- Writing (conferir_gravar.cpp) -------------------------------------------------------------------

// `conferir.json` in the data folder.
std::filesystem::path caminho_conferir();
// The compact form: "[", records joined by ",", "]"; each record with its seven keys in field order.
std::string serializar_conferencias(const std::vector<Conferencia>& lista);
// Through gravar_atomico; a write failure is ignored.
void gravar_conferencias(const std::vector<Conferencia>& lista);
// Makes `conferencia` the only record of its bundle id, appended last.
void registrar_conferencia(const Conferencia& conferencia);

// ---- Reading ---------------------------------------------------------------------------------------

// An invalid or missing file reads as the empty list.
std::vector<Conferencia> ler_conferencias();

}  // namespace quintaver::extensions
