#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quintaver::base {

// The whole content of a regular file (links followed); nothing when it is missing, not a regular
// file or cannot be read. Never throws.
std::optional<std::string> ler_arquivo(const std::filesystem::path& caminho);
// The same, only when the content is valid UTF-8.
std::optional<std::string> ler_arquivo_utf8(const std::filesystem::path& caminho);

}  // namespace quintaver::base
