#pragma once

// The program's own update: app_procurar_atualizacao finds a newer release and keeps it in Estado;
// app_instalar_atualizacao downloads it, checks its signature, starts its installer and ends the program.
//
// On Linux the installer is the verified package itself, written into the data folder's `downloads` as an
// executable file and started with the passive flag; the program then ends with status 0, and the
// installer is what starts the new version.

#include <filesystem>
#include <functional>

#include "core/comando.h"
#include "site/estado.h"

namespace quintaver::site {

// How the program leaves once the installer runs: `encerrar` ends it with status 0; `reiniciar` starts it
// anew and ends this process (asked for only when `encerrar` returned).
struct SaidaPrograma {
    std::function<void()> encerrar;
    std::function<void()> reiniciar;
};
SaidaPrograma saida_padrao();

// VersaoNovaApp {versao, notas} or null.
core::RespostaComando app_procurar_atualizacao(site::Estado& estado, core::Emissor& emissor);
// Never answers on success: the program ends.
core::RespostaComando app_instalar_atualizacao(site::Estado& estado, core::Emissor& emissor);
// Deletes the installers that earlier self-updates left in the data folder's `downloads`
// ("quintaver-app-<version>-instalador"); to be called once at start-up, when none of them runs any more.
// A file that cannot be deleted stays for the next start.
void apagar_instaladores_anteriores();
void apagar_instaladores_anteriores(const std::filesystem::path& downloads);

// The same with another way out of the program.
core::RespostaComando instalar_atualizacao_app(site::Estado& estado, core::Emissor& emissor,
                                               const SaidaPrograma& saida);

}  // namespace quintaver::site
