#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quintaver::base {

// The program's own files are small; anything larger is not one of them.
inline constexpr std::size_t LIMITE_ARQUIVO_PEQUENO = 8 * 1024 * 1024;

// The whole content of a regular file (links followed), NUL bytes included; nothing when it is
// missing, not a regular file (a pipe, a device, a folder), larger than `limite` or cannot be read.
// Never blocks on a pipe or device and never throws.
std::optional<std::string> ler_arquivo(const std::filesystem::path& caminho,
                                       std::size_t limite = LIMITE_ARQUIVO_PEQUENO);
// The same, only when the content is valid UTF-8.
std::optional<std::string> ler_arquivo_utf8(const std::filesystem::path& caminho,
                                            std::size_t limite = LIMITE_ARQUIVO_PEQUENO);

}  // namespace quintaver::base
