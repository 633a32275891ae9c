#pragma once

// Installing or updating one of the maker's extensions for the current user: catalog lookup, signed
// manifest, verified download, package checks, and the swap into the per-user extensions folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/resultado.h"
#include "core/comando.h"
#include "core/erro_comando.h"
#include "core/eventos.h"
#include "extensions/pacote.h"
#include "extensions/swap_job.h"
#include "site/api.h"
#include "site/estado.h"

namespace quintaver::extensions {

// The command body, also run by the background loop for queued slugs: slug check, operation lock
// (codigo "ocupado"), open-host refusal (codigo "host_aberto"), then instalar_extensao. Answers the
// installed version as a JSON text.
core::RespostaComando instalar(site::Estado& estado, core::Emissor& emissor, const std::string& slug);

// The pipeline; the caller holds the operation lock. With `aceitar_atual`, an installed copy already
// at the signed version is kept and its version answered without downloading.
Resultado<std::string, core::ErroComando> instalar_extensao(site::Estado& estado, core::Emissor& emissor,
                                                            std::string_view slug, bool aceitar_atual);

// The first valid catalog entry with this slug; nothing when the catalog fails or lacks it.
std::optional<site::ExtensaoCatalogo> buscar_produto(site::Estado& estado, std::string_view slug);

}  // namespace quintaver::extensions
