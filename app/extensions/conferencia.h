#pragma once

// The post-update check: after the program swapped a new copy of an extension in, it watches two signs
// until one ends the watch: a line of the host's CEP logs refusing the copy's signature (the extension
// is rolled back at once) and the heartbeat `abriu.json` that the extension's panel writes when it
// opens. Host sessions that end with neither are counted; the second earns the user one warning.
// Roll backs and warnings become notices (site::Aviso) in Estado, announced by the event "avisos".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"
#include "core/eventos.h"
#include "extensions/conferir.h"
#include "site/estado.h"

namespace quintaver::extensions {

// ---- Heartbeat --------------------------------------------------------------------------------------

// What a panel writes into abriu.json when it opens.
struct Batimento {
    std::string version;  // the version of the panel that opened
    std::int64_t at = 0;  // Unix milliseconds
};
// Leading U+FEFF characters skipped; both keys required; otherwise read as strictly as conferir.json.
std::optional<Batimento> ler_texto_batimento(std::string_view texto);
// `Quintaver/<slug>/abriu.json` under APPDATA; nothing when APPDATA is unset or the slug is invalid.
std::optional<std::filesystem::path> caminho_batimento(std::string_view slug);
// Nothing when the file is missing, unreadable or invalid.
std::optional<Batimento> ler_batimento(std::string_view slug);

// ---- CEP logs ---------------------------------------------------------------------------------------

// The line reports a failed signature verification of `bundle` (or of one of its parts: bundle + ".").
bool linha_recusa(std::string_view linha, std::string_view bundle);
// Some CEP*.log directly in `pasta`, last written at `desde` or later, holds a refusal of `bundle`.
// Unlistable folders and unreadable or non-UTF-8 files show no refusal.
bool recusa_nos_logs(const std::filesystem::path& pasta, std::string_view bundle, std::int64_t desde);

// ---- The check --------------------------------------------------------------------------------------

// The per-user copy of a bundle as the check sees it.
struct CopiaInstalada {
    std::optional<std::string> versao;  // nothing when its manifest tells none
};

// What the check asks of the machine; the defaults read the temporary folder's CEP logs and APPDATA's
// heartbeats and roll back through voltar_anterior.
struct SondasConferencia {
    std::function<bool(const Conferencia&)> recusada;
    std::function<std::optional<Batimento>(std::string_view slug)> batimento;
    std::function<Resultado<void>(std::string_view bundle)> voltar;
    // The bundle's per-user copy: a refused version that is no longer installed is not rolled back, and a
    // notice tells the version that the roll back put in place. Unset: the record's `anterior` is told.
    std::function<std::optional<CopiaInstalada>(std::string_view bundle)> copia;
};
SondasConferencia sondas_padrao();

struct DesfechoConferencias {
    std::vector<Conferencia> mantidas;  // in file order
    std::vector<site::Aviso> avisos;    // in the order made
};
// The decisions for every record, roll backs included (the caller holds the operation lock).
DesfechoConferencias avaliar_conferencias(const std::vector<Conferencia>& lista, bool nova_sessao,
                                          const SondasConferencia& sondas);

// The whole check: tries the operation lock (held: nothing is read, written or sent; nor when the watch
// list is there but cannot be read), evaluates the watch list, rewrites conferir.json, appends the new
// notices to Estado and sends "avisos" when there are any. `nova_sessao`: a host session has just ended.
void conferir_atualizacoes(site::Estado& estado, core::Emissor& emissor, bool nova_sessao);
void conferir_atualizacoes(site::Estado& estado, core::Emissor& emissor, bool nova_sessao,
                           const SondasConferencia& sondas);

}  // namespace quintaver::extensions
