#pragma once

// The data folder and its small files: atomic whole-file writes and the clock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/resultado.h"

namespace quintaver::core {

// `App` in `Quintaver` under LOCALAPPDATA (the temporary folder when unset). Computed at each call;
// nothing creates it in advance.
std::filesystem::path pasta_dados();
// The data folder's "presenca.json" (what the panels read of this program) and "mostrar.pedido" (a second
// start's request to show the window).
std::filesystem::path caminho_presenca();
std::filesystem::path caminho_pedido_mostrar();

// The name a write of `destino` goes through: its extension replaced by "tmp-<pid>-<serie>". Every
// write of a process takes the next `serie`, so no two writes, in any thread or process, share one.
std::filesystem::path caminho_temporario(const std::filesystem::path& destino, std::uint32_t pid,
                                         std::uint64_t serie);

// Writes `bytes` so that readers see the old or the new whole file, never a partial one: creates the
// missing parent folders, writes a temporary file of its own beside the target, flushes it to the
// disk, renames it over the target and flushes the folder, so that a success survives a power cut. The
// failure text is the system's own; a failed flush of the folder is a failure too, with the new content
// already in place.
Resultado<void> gravar_atomico(const std::filesystem::path& destino, std::string_view bytes);

// The id of the process whose write of `destino` goes through the file name `nome`
// (`caminho_temporario`'s name, exactly); nothing for any other name.
std::optional<std::uint32_t> processo_do_temporario(std::string_view nome,
                                                    const std::filesystem::path& destino);
// Removes the temporary files that writes of these data files left when their process ended mid-write
// (a kill, a power cut); a live writer's own is left to it.
void remover_temporarios_largados(std::span<const std::filesystem::path> arquivos);

// A data file's content at the start of a read-modify-write: nothing when the file is missing; a failure,
// ready to show, when it is there but cannot be read. The caller then abandons the change and leaves the
// file as it is: rewriting it from an empty record would drop what it holds. (A file that reads but is
// malformed is the caller's empty record.)
Resultado<std::optional<std::string>> ler_para_alterar(const std::filesystem::path& caminho);

// UTC milliseconds since the Unix epoch, the part below one millisecond cut off.
std::int64_t milissegundos_unix(std::chrono::system_clock::time_point instante);
std::int64_t agora_ms();

}  // namespace quintaver::core
