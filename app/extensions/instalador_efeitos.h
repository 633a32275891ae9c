#pragma once

// The elevated installer's work on effect folders: the package check shared with the unelevated side,
// the argument rules, and the install and removal of effect files with their exit statuses. Runs on the
// calling thread; prints and shows nothing.
//
// Files written in an effect folder during an install: "<name>.novo" for each plug-in file and for
// "versao.txt" (the version text without a line end), all staged first; then the change of
// extensions/troca_efeito.h puts them in place under the listed names with versao.txt, keeping each
// previous copy as "<name>.anterior" until it commits. A removal is the same change to no version. The
// next install or removal of the effect settles what a killed or failed run left of these.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/resultado.h"
#include "base/zip.h"
#include "core/status_saida.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {

using core::CodigoInstalador;
using core::status_do_grupo;
using core::valor;

// A system error of a file operation: em_uso when the file is held by another process, else falha_gravar.
CodigoInstalador codigo_de_erro_io(const std::error_code& erro);

// Checks that the package's names pass recusa_nomes_zip and that it holds each expected .aex file once
// and nothing but folders and .aex, .bat and .txt files; the failure text is translated except
// "falta {} no pacote".
Resultado<void> validar_pacote_efeito(const base::ArquivoZip& pacote, std::span<const std::string> esperados);

// ---- One change at a time ----------------------------------------------------------------------------
// The effects and the all-users extensions belong to the machine: every user's elevated runs change them,
// and two changes of one effect folder or one bundle would mix or lose copies. Each change (recovery,
// staging, commit) holds a lock file named after its effect folder or bundle, in a folder of lock files
// beside the folder it changes; a lock file is never deleted, and the system releases a lock whose holder
// ended.

// How long a run waits for another run's change of the same effect or bundle.
inline constexpr std::chrono::seconds ESPERA_MUDANCA{60};
// The folder of the effects' lock files, beside pasta_efeitos(), so the effects root can still go.
std::filesystem::path pasta_travas_efeitos();
// "quintaver-travas": the name of a folder of lock files.
inline constexpr std::string_view PASTA_TRAVAS = "quintaver-travas";
// Holds the lock of `nome` (a valid effect folder name or bundle id) in `pasta_travas`: ocupado when
// another run kept it past ESPERA_MUDANCA, else 13 or 15 when it cannot be taken.
Resultado<plataforma::TravaExclusiva, CodigoInstalador> travar_mudanca(
    const std::filesystem::path& pasta_travas, std::string_view nome);

// ---- Argument rules ---------------------------------------------------------------------------------

// The text split at every comma (no trimming), 1 to 16 names each valid by nome_aex_valido.
Resultado<std::vector<std::string>, CodigoInstalador> ler_lista_aex(std::string_view texto);
// pasta_efeitos() joined with a valid folder name (1 to 40 ASCII letters); link when any folder from the
// effect's up to Adobe in the program files folder is a link.
Resultado<std::filesystem::path, CodigoInstalador> pasta_do_efeito(std::string_view pasta);
// Exactly 64 hexadecimal digits, either case.
bool digest_valido(std::string_view texto);

// ---- Work -----------------------------------------------------------------------------------------

// One effect of an install request, as given on the command line.
struct GrupoEfeito {
    std::string pacote;
    std::string sha256;
    std::string pasta;
    std::string versao;
    std::string arquivos;  // comma-separated
};

// Installs one effect completely (its files and versao.txt together) or fails with the previous files
// and versao.txt in place.
CodigoInstalador instalar_grupo(const GrupoEfeito& grupo);
// The whole `--efeito-instalar` run over the full argument list (own path, flag, groups of five).
int instalar_efeitos_elevado(std::span<const std::string> argumentos);
// The whole `--efeito-remover` run (own path, flag, folder name, file list).
int remover_efeito_elevado(std::span<const std::string> argumentos);

}  // namespace quintaver::extensions
