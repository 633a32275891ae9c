#pragma once

// Checks and extraction of a downloaded ZXP package. Failure texts are ready to show.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/resultado.h"
#include "base/zip.h"

namespace quintaver::extensions {

// The cause of a refusal of a package's names, with the names as they can be shown; translated.
std::string texto_recusa_nomes(const base::RecusaNomesZip& recusa);
// Names that recusa_nomes_zip accepts, signed (META-INF/signatures.xml), and a CSXS manifest of the expected
// bundle id and version.
Resultado<void> conferir_zxp(const std::filesystem::path& pacote, std::string_view bundle,
                             std::string_view versao);
// Extracts the whole package into `staging`, which must not exist yet.
Resultado<void> extrair_zxp(const std::filesystem::path& pacote, const std::filesystem::path& staging);

}  // namespace quintaver::extensions
