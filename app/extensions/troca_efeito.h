#pragma once

// The change of one effect folder from one whole version to another, or to none, as a transaction.
//
// Before its first rename the change writes a record beside the effect's files ("troca.json", written
// whole through "troca.json.novo"): the version it puts in place, the files it changes (versao.txt
// among them) and those whose previous copy it keeps as "<name>.anterior". Deleting the record is the
// commit. While the record exists the change can still be rolled back, and the next run rolls it
// back; once it is gone, the kept copies are leftovers that nothing trusts and go. Either way the
// listed files and versao.txt end as one whole version.
//
// Every file operation goes through plataforma's file operations; a check that fails is an error.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/resultado.h"

namespace quintaver::extensions {

// What a change is doing, as its record holds it.
struct TrocaEfeito {
    std::optional<std::string> versao;   // the version put in place; nothing when the effect is removed
    std::vector<std::string> arquivos;   // the files changed, versao.txt included
    std::vector<std::string> guardados;  // those of `arquivos` whose previous copy is kept until the commit
};

// "<nome>.novo": a file staged for a change.
std::filesystem::path caminho_novo(const std::filesystem::path& pasta, std::string_view nome);
// "<nome>.anterior": the previous copy kept during a change.
std::filesystem::path caminho_anterior(const std::filesystem::path& pasta, std::string_view nome);

// Deletes the staged files of a change that never began; what fails to go is cleared by the next run.
void descartar_novos(const std::filesystem::path& pasta, std::span<const std::string> nomes);

// The record's text, and the record read back (names checked: listed plug-in names or versao.txt).
std::string escrever_troca(const TrocaEfeito& troca);
Resultado<TrocaEfeito> ler_troca(std::string_view texto);

// Settles what an earlier run left: a record is rolled back; then the staged and kept copies of
// `nomes` and of versao.txt, and a record being written, are deleted. Fails with the first error; a
// record that exists but cannot be read or understood is an error (io_error).
std::error_code recuperar_efeito(const std::filesystem::path& pasta, std::span<const std::string> nomes);

// Changes `arquivos` in one transaction. With `versao`, each name is replaced by its staged
// "<nome>.novo" (all staged before the call, versao.txt's included); without, each name that exists is
// taken away. A failure before the commit rolls everything back (a failure of the roll back leaves the
// record for the next run) and is returned; after the commit only the kept copies remain to be deleted
// (descartar_guardados).
Resultado<TrocaEfeito, std::error_code> aplicar_troca(const std::filesystem::path& pasta,
                                                      std::optional<std::string> versao,
                                                      std::span<const std::string> arquivos);
// Deletes the kept copies of a committed change, every one tried; one that stays is a leftover that the
// next run's recuperar_efeito deletes.
void descartar_guardados(const std::filesystem::path& pasta, const TrocaEfeito& troca);

}  // namespace quintaver::extensions
