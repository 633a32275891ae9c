#pragma once

// ZIP reading over libzip. CRC is checked whenever an entry is read to its end.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/posse.h"
#include "base/resultado.h"

namespace quintaver::base {

struct EntradaZip {
    std::string nome;       // the bytes stored in the central directory, NUL bytes included
    std::uint64_t tamanho;  // uncompressed size
    bool pasta;             // name ends with '/'
    bool link;              // a symbolic-link entry (Unix mode in the external attributes)
};

class ArquivoZip {
  public:
    static Resultado<ArquivoZip> abrir(const std::filesystem::path& caminho);
    // The same over an open stream, read from its start; the object takes it over.
    static Resultado<ArquivoZip> abrir_fluxo(Posse<std::FILE, ::fclose> arquivo);
    ArquivoZip(ArquivoZip&&) noexcept;
    ~ArquivoZip();

    const std::vector<EntradaZip>& entradas() const;
    // Whole content of the entry at `indice` in entradas(); failure when out of range, on a read or CRC
    // error.
    Resultado<std::string> ler_indice(std::size_t indice) const;
    // The same in blocks handed to `receber` as they are read, so an entry of any size is never held
    // whole; a failure of `receber` stops the read and is returned.
    Resultado<void> ler_indice_em_blocos(
        std::size_t indice, const std::function<Resultado<void>(std::string_view)>& receber) const;

  private:
    friend Resultado<void> extrair_zip(const std::filesystem::path& arquivo,
                                       const std::filesystem::path& destino);
    struct Impl;
    explicit ArquivoZip(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// An entry name as stored that is safe to extract: no NUL, no root, drive or share prefix, and its ".."
// parts never climb above the archive's top. Both '/' and '\\' separate parts, as on Windows.
bool nome_zip_seguro(std::string_view nome);
// The parts of a name with empty and "." parts dropped and ".." resolved: where a safe name lands.
std::vector<std::string_view> partes_nome_zip(std::string_view nome);

// Extracts the whole archive into `destino`, creating it and every needed folder. Refuses the archive
// (before writing anything) when an entry has an unsafe name or is a link; a CRC error fails it.
Resultado<void> extrair_zip(const std::filesystem::path& arquivo, const std::filesystem::path& destino);

}  // namespace quintaver::base
