#pragma once

// The diagnostics report for support: the machine's Adobe and extension set-up as plain Portuguese
// text (never translated), with the user's profile folder and user name masked.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/comando.h"
#include "extensions/sondas.h"
#include "site/estado.h"

namespace quintaver::extensions {

// One Premiere Pro or After Effects installation under the Adobe program folder.
struct ProgramaAdobe {
    std::string nome;  // its folder's name
    std::optional<std::string> versao;
    std::optional<std::string> versao_cep;
};

// What the collection gathers, in report order.
struct ColetaDiagnostico {
    std::string versao;
    std::string data_hora;  // local time, "%Y-%m-%d %H:%M"
    std::string sistema;    // "{product} {display version} (build {build})"
    std::vector<ProgramaAdobe> programas;
    std::vector<std::string> hosts;
    std::vector<ChavesCsxs> chaves;
    std::vector<ExtensaoInstalada> copias;
    std::vector<std::string> recusas;  // "{log file}: {line}", the last 20 distinct
    std::vector<std::string> motor;    // analysis-engine folder lines
    bool site_alcancavel = false;
    bool conta_logada = false;
};

// Reads the machine afresh; blocking (folder listings, file and registry reads, process snapshot), so
// it belongs on the blocking pool. Never fails: what cannot be read is left out.
ColetaDiagnostico coletar_diagnostico(bool site_alcancavel, bool conta_logada);

// The report's text, each line ended by a line feed.
std::string escrever_relatorio(const ColetaDiagnostico& coleta);

// Every occurrence of `perfil` (when not empty) becomes "%USERPROFILE%", then every occurrence of
// `usuario` (when at least 3 bytes) becomes "%USERNAME%"; ASCII letters match in either case and / and
// \ match each other, as in Windows paths; other bytes compare exactly.
std::string mascarar_relatorio(std::string relatorio, std::optional<std::string_view> perfil,
                               std::optional<std::string_view> usuario);

// The command body: health request, account probe, collection on the blocking pool, report, masking
// with USERPROFILE and USERNAME. Fails only when the collection task ended abnormally.
core::RespostaComando diagnostico(site::Estado& estado, core::Emissor& emissor);

}  // namespace quintaver::extensions
