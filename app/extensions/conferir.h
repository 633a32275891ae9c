#pragma once

// The watch list of swapped extensions (`conferir.json` in the data folder), read by the post-update
// check and written by the install after each full swap.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"

namespace quintaver::extensions {

// One watched swap.
struct Conferencia {
    std::string slug;
    std::string bundle;
    std::string versao;                   // the version swapped in
    std::optional<std::string> anterior;  // the version it replaced; nothing when none or unknown
    std::int64_t trocado_em = 0;          // Unix milliseconds of the swap
    std::uint32_t sessoes_sem_batimento = 0;
    bool avisado = false;
};

// ---- Writing -------------------------------------------------------------------

// `conferir.json` in the data folder.
std::filesystem::path caminho_conferir();
// The compact form: "[", records joined by ",", "]"; each record with its seven keys in field order.
std::string serializar_conferencias(const std::vector<Conferencia>& lista);
// Through gravar_atomico; callers that keep only bookkeeping drop the failure.
Resultado<void> gravar_conferencias(const std::vector<Conferencia>& lista);
// One read-modify-write of the list: `mudar` edits it and answers whether anything changed; only then is it
// written. A file that is there but cannot be read fails it and stays as it is.
Resultado<void> alterar_conferencias(const std::function<bool(std::vector<Conferencia>&)>& mudar);
// Makes `conferencia` the only record of its bundle id, appended last.
Resultado<void> registrar_conferencia(const Conferencia& conferencia);
// Drops every record of the bundle id: done before its copy is moved, so that no record outlives or
// misnames the copy it watches.
Resultado<void> esquecer_conferencia(std::string_view bundle);

// ---- Reading ---------------------------------------------------------------------------------------

// The watch list from the file's text; any fault anywhere (duplicate key, wrong type, out-of-range
// number, missing required key, not UTF-8, byte-order mark, trailing text) gives the empty list.
std::vector<Conferencia> ler_texto_conferencias(std::string_view texto);

// An invalid or missing file reads as the empty list, and so does one that cannot be read: for showing
// and deciding only, never as the start of a change.
std::vector<Conferencia> ler_conferencias();
// The list for a change: an invalid or missing file is the empty list; one that is there but cannot be
// read is a failure, ready to show.
Resultado<std::vector<Conferencia>> ler_conferencias_para_alterar();

}  // namespace quintaver::extensions
