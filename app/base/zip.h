#pragma once

// ZIP reading over libzip. CRC is checked whenever an entry is read to its end.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/posse.h"
#include "base/resultado.h"

namespace quintaver::base {

struct EntradaZip {
    std::string nome;       // the bytes stored in the central directory, NUL bytes included
    std::uint64_t tamanho;  // uncompressed size
    bool pasta;             // name ends with '/' or '\\'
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

// Where an entry lands, as Windows reads its name: the parts joined by '/', with both '/' and '\\' as
// separators, empty and "." parts dropped and ".." resolved. Nothing when the name is unsafe: not UTF-8,
// a root, drive or share prefix, ".." climbing above the top, or landing on the top itself; a part
// longer than 255 bytes, with a control character or one of <>:"|?*, ending in a dot or a space, a
// reserved device name with or without an extension (CON, PRN, AUX, NUL, COM and LPT with a digit or
// a superscript 1 to 3), or a short-name alias such as "MANIFE~1.XML", in any letter case.
std::optional<std::string> caminho_zip(std::string_view nome);
// The form in which Windows compares a name: each character mapped to its simple upper case, then to
// that one's simple lower case, so that names equal under simple case folding get one form (σ, ς, Σ).
std::string chave_nome_zip(std::string_view caminho);

// Why the names of an archive cannot all be extracted as they are.
struct RecusaNomesZip {
    enum class Causa {
        inseguro,         // `nome` fails caminho_zip
        link,             // `nome` is a link entry
        duplicado,        // `outro` lands exactly where `nome` does
        caixa,            // `outro` lands on the file `nome` once letter case is folded
        arquivo_e_pasta,  // one of them is a file where the other needs a folder
    };
    Causa causa;
    std::string nome;
    std::string outro;
};
// The first problem of the archive's names, in entry order; nothing when each entry lands on a place of
// its own. Folder entries may repeat a folder.
std::optional<RecusaNomesZip> recusa_nomes_zip(const std::vector<EntradaZip>& entradas);
// A name as it can be shown: invalid UTF-8 and control characters as U+FFFD, cut to 80 characters with
// an ellipsis.
std::string nome_zip_legivel(std::string_view nome);

// Extracts the whole archive into `destino`, creating it and every needed folder. Refuses the archive
// (before writing anything) when recusa_nomes_zip finds a problem; a CRC error fails it.
Resultado<void> extrair_zip(const std::filesystem::path& arquivo, const std::filesystem::path& destino);

}  // namespace quintaver::base
