#pragma once

// Packages built on the fly: the same product and version always give the same bytes, so the digest
// signed in a manifest matches what the download serves.

#include <optional>
#include <string>

#include "dados.h"

namespace quintaver::site_simulado {

// ".zxp" for an extension, ".zip" for an effect.
std::string extensao_pacote(const Produto& produto);

// A ZXP: mimetype, CSXS/manifest.xml with the bundle id, version and name, META-INF/signatures.xml and a
// panel page. An effect ZIP: each listed .aex file. Empty on a libzip failure.
std::optional<std::string> montar_pacote(const Produto& produto, const std::string& versao);

// The self-update package of a program version (stand-in bytes).
std::string pacote_app(const std::string& versao);

}  // namespace quintaver::site_simulado
