#pragma once

// Checks and extraction of a downloaded ZXP package. Failure texts are ready to show.

#include <filesystem>
#include <string_view>

#include "base/resultado.h"

namespace quintaver::extensions {

// Safe names, signed (META-INF/signatures.xml), and a CSXS manifest of the expected bundle id and version.
Resultado<void> conferir_zxp(const std::filesystem::path& pacote, std::string_view bundle,
                             std::string_view versao);
// Extracts the whole package into `staging`, which must not exist yet.
Resultado<void> extrair_zxp(const std::filesystem::path& pacote, const std::filesystem::path& staging);

}  // namespace quintaver::extensions
