#pragma once

// Files of any size read with bounded memory: in blocks, line by line, or copied aside while their
// SHA-256 is computed. Only regular files are opened (links followed), so a pipe never blocks a read.
// Nothing here throws.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <system_error>

#include "base/posse.h"
#include "base/resultado.h"

namespace quintaver::base {

using ArquivoC = Posse<std::FILE, ::fclose>;

// A regular file open for reading from its start.
class LeitorArquivo {
  public:
    // Fails with the system's error; a folder, a pipe or a device is refused as not a regular file.
    static Resultado<LeitorArquivo, std::error_code> abrir(const std::filesystem::path& caminho);
    // Up to `destino.size()` bytes; 0 at the end of the file.
    Resultado<std::size_t, std::error_code> ler(std::span<char> destino);
    // Gives the open file away (for a reader that takes a C stream).
    ArquivoC soltar() && { return std::move(arquivo_); }

  private:
    explicit LeitorArquivo(ArquivoC arquivo) : arquivo_(std::move(arquivo)) {}
    ArquivoC arquivo_;
};

// The longest line handed to `percorrer_linhas_utf8`.
inline constexpr std::size_t LINHA_MAXIMA = 64 * 1024;

// Hands every line of the file to `linha`, in order, split at line feeds (the line feed removed, a
// carriage return kept). A line longer than LINHA_MAXIMA bytes is not handed over, but is still checked.
// True when the whole file was read and is valid UTF-8; the lines already handed over stand either way,
// so a caller that needs the whole file valid keeps them aside until then.
bool percorrer_linhas_utf8(const std::filesystem::path& caminho,
                           const std::function<void(std::string_view)>& linha);

// A file copied into a private unnamed temporary file, with the SHA-256 of the bytes copied. Reading
// the copy afterwards gives exactly the bytes that were hashed, whoever changes the original meanwhile.
struct CopiaConferida {
    ArquivoC arquivo;  // positioned at its start; removed by the system once closed
    std::array<std::uint8_t, 32> sha256{};
};
struct FalhaCopia {
    bool na_leitura;  // reading the original failed (else: creating or writing the copy)
    std::error_code erro;
};
Resultado<CopiaConferida, FalhaCopia> copiar_com_sha256(const std::filesystem::path& origem);

}  // namespace quintaver::base
