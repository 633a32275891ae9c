#pragma once

#include <filesystem>
#include <system_error>

#include "plataforma/plataforma.h"

namespace quintaver::plataforma::interno {

// What the file seam answers for this operation; empty when no seam is set.
std::error_code pelo_gancho(OperacaoArquivo operacao, const std::filesystem::path& caminho);

}  // namespace quintaver::plataforma::interno
