#pragma once

// The extension folder's lock file shared with the panels' own updater, the swap of a new copy into
// an extension folder (keeping the replaced copy in `anterior`), and folder moves with a copy fallback.
// Every text returned is ready to show. Plain blocking file-system calls on the caller's thread; the
// callers in the window's process already hold the operation lock of Estado.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"

namespace quintaver::extensions {

// The three data-folder paths of one extension folder name (the bundle id) and one version.
struct CaminhosItem {
    std::filesystem::path download;  // downloads/<nome>-<versao>.zxp
    std::filesystem::path staging;   // staging/<nome>
    std::filesystem::path anterior;  // anterior/<nome>
};
// `versao` only enters `download`; pass an empty one when only staging and anterior matter.
CaminhosItem caminhos_item(const std::filesystem::path& pasta_dados, std::string_view nome,
                           std::string_view versao);

// ---- Lock file -------------------------------------------------------------------------------------

// Content of a lock file.
struct DonoTrava {
    std::uint32_t pid = 0;
    std::int64_t at = 0;  // Unix milliseconds when taken
    std::string by;       // this program writes "app"
};
// Compact, keys pid, at, by.
std::string serializar_dono_trava(const DonoTrava& dono);
// Leading U+FEFF skipped; all three keys required; other keys ignored. Nothing when unreadable.
std::optional<DonoTrava> ler_dono_trava(std::string_view texto);
// A lock whose holder is gone, unreadable or 30 minutes old or more, measured at `agora`.
bool trava_velha(const std::optional<DonoTrava>& dono, std::int64_t agora);

// `updates` in `Quintaver` under LOCALAPPDATA (the temporary folder when unset).
std::filesystem::path pasta_travas();
// "<nome>.lock" there: the file both updaters create to hold the folder `nome`.
std::filesystem::path caminho_trava(std::string_view nome);

// A lock held by this program.
struct TravaPasta {
    std::filesystem::path arquivo;
};
// Besides a stale lock, one that this process wrote and no operation of it holds any more (its release
// failed) is taken over: the program is never kept out by its own leftover.
Resultado<TravaPasta> travar_pasta(std::string_view nome);
// Deletes the lock file, trying again when that fails; a failure that remains is not reported.
void soltar_trava(const TravaPasta& trava);

// ---- Swap and moves --------------------------------------------------------------------------------

// Something is at the path as an entry of its own (a broken link counts). A check that fails is a
// failure, never "not there": the callers change folders on the answer.
Resultado<bool> existe_entrada(const std::filesystem::path& caminho);
// The guard of every folder modified inside an extensions folder: an own extension name, not a link.
Resultado<void> conferir_destino(const std::filesystem::path& pasta);
// Installs `nova` as `destino`, keeping the copy it replaces in `anterior`. The target only ever holds a
// whole copy: a copy from another volume is made whole beside it first, and one rename puts it in place.
// A failure before that rename leaves `destino` and `anterior` exactly as they were. A swap that an
// earlier run left unfinished is recovered first.
Resultado<void> trocar_versao(const std::filesystem::path& nova, const std::filesystem::path& destino,
                              const std::filesystem::path& anterior);
// What recuperar_troca found.
enum class Recuperacao {
    nada,       // no unfinished swap
    desfeita,   // one had not committed: the replaced copy is back
    concluida,  // one had committed: the replaced copy is now the kept one
};
// After a kill: leaves exactly one whole copy in `destino` (or none, when none was there) and the right
// kept copy in `anterior`, and removes every temporary folder of the earlier run. It only ever puts in
// place a copy that is whole (see pastas.cpp), and a kept copy goes only once a whole one replaces it.
Resultado<Recuperacao> recuperar_troca(const std::filesystem::path& destino,
                                       const std::filesystem::path& anterior);
// recuperar_troca for one bundle's per-user folder, under the folder's lock (skipped while the panel holds
// it); the bundle's watch record is brought up to date with what is on disk: a finished swap's version,
// and the kept copy's version (null when there is none).
Resultado<void> recuperar_extensao(std::string_view bundle);
// At start, before anything lists or checks the extensions: recuperar_extensao for every bundle that an
// interrupted change left work or a lock file for, and the staging folders and extension packages of
// interrupted installs removed. Failures wait for the bundle's next operation.
void recuperar_extensoes();
// One-step rename; else a whole copy beside the destination renamed into place, then the source removed
// (taken out from under its name in one rename first).
Resultado<void> mover_pasta(const std::filesystem::path& origem, const std::filesystem::path& destino);
Resultado<void> copiar_pasta(const std::filesystem::path& origem, const std::filesystem::path& destino);
// Moves one installed copy into its kept place, replacing an older kept copy (taken out from under its
// name in one rename before it is removed).
Resultado<void> guardar_em_anterior(const std::filesystem::path& origem,
                                    const std::filesystem::path& anterior);
// Moves each named folder that exists and is not a link into `anterior`; one "<nome>: <mensagem>"
// text per failure (absent names and links are passed over).
std::vector<std::string> retirar_antigas(const std::filesystem::path& pasta,
                                         std::span<const std::string> nomes);
// Exchanges the current per-user copy of `bundle` with its kept copy, under the folder's lock, after
// settling an interrupted change (which may hold the kept copy). The bundle's watch record is dropped
// before the copies move; when it cannot be, the roll back is refused and nothing moves.
Resultado<void> voltar_anterior(std::string_view bundle);

}  // namespace quintaver::extensions
