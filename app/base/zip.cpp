/*
 * Reads ZIP archives from a path or an open stream and unpacks them into a folder. Opening pairs
 * two views of the same archive by position: libzip's entries, used for sizes and data, and the
 * raw names parsed here from the central directory. Reads then go through ler_entrada under the
 * archive's mutex, one block at a time. Unpacking first passes the complete entry list through the
 * name checks, which turn each name into a relative path and look for clashes, and creates files
 * after that.
 */
#include "base/zip.h"

#include <glib.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "base/ascii.h"
#include "base/posse.h"
#include "base/texto.h"

namespace quintaver::base {

namespace fs = std::filesystem;

namespace {

// Read-only archives: nothing to write back, so they are discarded, not closed.
using Zip = Posse<zip_t, zip_discard>;
using EntradaAberta = Posse<zip_file_t, zip_fclose>;

// Size in bytes of one read. Buffers passed to ler_entrada must hold at least this much, because
// it asks libzip for a full block each time.
constexpr std::size_t BLOCO = 1 << 20;

// The text is copied before the error object is finalised, since libzip may keep the string inside
// that object.
std::string texto_erro_zip(int codigo) {
    zip_error_t e;
    zip_error_init_with_code(&e, codigo);
    std::string s = zip_error_strerror(&e);
    zip_error_fini(&e);
    return s;
}

std::string texto_erro_zip(zip_error_t* e) {
    return zip_error_strerror(e);
}

// Attributes that cannot be read, or that come from a system other than Unix, count as "not a
// link", because the mode bits have a meaning here just for Unix entries.
bool eh_link(zip_t* z, zip_uint64_t i) {
    zip_uint8_t sistema = 0;
    zip_uint32_t atributos = 0;
    if (zip_file_get_external_attributes(z, i, 0, &sistema, &atributos) != 0) return false;
    if (sistema != ZIP_OPSYS_UNIX) return false;
    // The upper half holds a Unix file mode; its type bits say "symbolic link".
    constexpr zip_uint32_t TIPO = 0170000, LINK = 0120000;
    // A stored mode of 0120777 masks to 0120000 and is a link; a regular file's 0100644 masks to
    // 0100000 and is not.
    return ((atributos >> 16) & TIPO) == LINK;
}

// ---- Entry names as stored ----
// libzip hands names over as C strings and turns NUL bytes into spaces, so the checks read each name's
// bytes, and its length, from the archive's own central directory.

constexpr std::uint32_t ASSINATURA_FIM = 0x06054b50;
constexpr std::uint32_t ASSINATURA_FIM64 = 0x06064b50;
constexpr std::uint32_t ASSINATURA_LOCALIZADOR64 = 0x07064b50;
constexpr std::uint32_t ASSINATURA_CENTRAL = 0x02014b50;
constexpr std::size_t TAMANHO_FIM = 22;
constexpr std::size_t MAXIMO_COMENTARIO = 0xFFFF;

// Reads n bytes (at most 8) as a little-endian number, so 50 4B 05 06 gives 0x06054b50. There is
// no bounds check: the caller must know that pos + n lies within b. Going through unsigned char
// keeps bytes from 0x80 up from sign-extending into the higher bits.
std::uint64_t ler_le(std::string_view b, std::size_t pos, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[pos + i])) << (8 * i);
    return v;
}

// Random access to the archive's bytes in its file.
using LerTrecho = std::function<std::optional<std::string>(std::uint64_t inicio, std::uint64_t tamanho)>;

// Finds the end record from the back of the file, follows it to the central directory and walks
// that directory's records, copying each name with its exact length. Offsets, sizes and counts
// come from the file, so each is tested against the real sizes before use. Structural damage and
// failed reads both give the "not a zip" text.
Resultado<std::vector<std::string>> nomes_guardados(std::uint64_t total, const LerTrecho& ler) {
    const auto invalido = [] { return falha(texto_erro_zip(ZIP_ER_NOZIP)); };
    if (total < TAMANHO_FIM) return invalido();
    // The end record is 22 bytes plus a comment of at most 65535, so the last 65557 bytes are
    // enough to find it; a shorter file is read whole.
    const std::uint64_t inicio_cauda =
        total - std::min<std::uint64_t>(total, TAMANHO_FIM + MAXIMO_COMENTARIO);
    const auto cauda = ler(inicio_cauda, total - inicio_cauda);
    if (!cauda) return invalido();
    // The last end record whose comment reaches the end of the file.
    std::optional<std::size_t> fim;
    // Starts at the last position where a whole record fits and goes down to 0. The post-decrement
    // in the test lets the unsigned index reach 0 without wrapping.
    for (std::size_t p = cauda->size() - TAMANHO_FIM + 1; p-- > 0;) {
        if (ler_le(*cauda, p, 4) != ASSINATURA_FIM) continue;
        // Remembers the signature nearest the end as a fallback, for an archive followed by extra
        // bytes, where no comment length matches the file's end exactly.
        if (!fim) fim = p;
        if (p + TAMANHO_FIM + ler_le(*cauda, p + 20, 2) == cauda->size()) {
            fim = p;
            break;
        }
    }
    if (!fim) return invalido();
    std::uint64_t entradas = ler_le(*cauda, *fim + 10, 2);
    std::uint64_t tamanho_central = ler_le(*cauda, *fim + 12, 4);
    std::uint64_t inicio_central = ler_le(*cauda, *fim + 16, 4);
    const std::uint64_t posicao_fim = inicio_cauda + *fim;
    // A field filled with ones says that the real value is in the ZIP64 end record. Its 20-byte
    // locator sits directly before the plain end record, hence the test that keeps the subtraction
    // from wrapping. Without a locator the values are taken literally, as 65535 entries can be a
    // true count.
    if ((entradas == 0xFFFF || tamanho_central == 0xFFFFFFFF || inicio_central == 0xFFFFFFFF) &&
        posicao_fim >= 20) {
        const auto localizador = ler(posicao_fim - 20, 20);
        if (localizador && ler_le(*localizador, 0, 4) == ASSINATURA_LOCALIZADOR64) {
            const auto fim64 = ler(ler_le(*localizador, 8, 8), 56);
            if (!fim64 || ler_le(*fim64, 0, 4) != ASSINATURA_FIM64) return invalido();
            entradas = ler_le(*fim64, 32, 8);
            tamanho_central = ler_le(*fim64, 40, 8);
            inicio_central = ler_le(*fim64, 48, 8);
        }
    }
    // Comparing with total - tamanho_central, after the first test has shown it cannot wrap,
    // avoids the overflow that adding two 64-bit values from the file could cause. It also bounds
    // the next read by the file size.
    if (tamanho_central > total || inicio_central > total - tamanho_central) return invalido();
    auto central = ler(inicio_central, tamanho_central);
    // Bytes before the archive (a self-extracting stub) shift every offset.
    if (central && tamanho_central >= 4 && ler_le(*central, 0, 4) != ASSINATURA_CENTRAL &&
        posicao_fim >= tamanho_central)
        central = ler(posicao_fim - tamanho_central, tamanho_central);
    if (!central) return invalido();
    std::vector<std::string> nomes;
    std::size_t p = 0;
    // The count is not trusted for any reservation: each round needs another 46-byte header inside
    // the directory, so an inflated count ends in failure rather than in a long loop.
    for (std::uint64_t i = 0; i < entradas; ++i) {
        if (p + 46 > central->size() || ler_le(*central, p, 4) != ASSINATURA_CENTRAL) return invalido();
        const std::size_t n = ler_le(*central, p + 28, 2), extra = ler_le(*central, p + 30, 2),
                          comentario = ler_le(*central, p + 32, 2);
        // The name, extra field and comment follow the fixed header, and the next record starts
        // after all three, so their sum must fit before the name is cut out.
        if (p + 46 + n + extra + comentario > central->size()) return invalido();
        nomes.push_back(central->substr(p + 46, n));
        p += 46 + n + extra + comentario;
    }
    return nomes;
}

// From an open file, which is left positioned anywhere; `nome` labels the failure texts.
Resultado<std::vector<std::string>> nomes_guardados_em(std::FILE* f, const std::string& nome) {
    if (::fseeko(f, 0, SEEK_END) != 0) return falha(nome + ": " + std::strerror(errno));
    const off_t total = ::ftello(f);
    if (total < 0) return falha(nome + ": " + std::strerror(errno));
    // The reader seeks before each read, so requests can come in any order. A short read counts as
    // a failure, which lets nomes_guardados index the returned text up to the size it asked for.
    return nomes_guardados(static_cast<std::uint64_t>(total),
                           [&](std::uint64_t inicio, std::uint64_t tamanho) -> std::optional<std::string> {
                               std::string trecho(tamanho, '\0');
                               if (::fseeko(f, static_cast<off_t>(inicio), SEEK_SET) != 0 ||
                                   std::fread(trecho.data(), 1, tamanho, f) != tamanho)
                                   return std::nullopt;
                               return trecho;
                           });
}

Resultado<std::vector<std::string>> nomes_guardados_no_arquivo(const fs::path& caminho) {
    Posse<std::FILE, ::fclose> f(std::fopen(caminho.c_str(), "rb"));
    if (!f) return falha(caminho.string() + ": " + std::strerror(errno));
    return nomes_guardados_em(f.get(), caminho.string());
}

// Takes the stored names as a result, so that a failure in reading them is reported here, after
// libzip has accepted the archive.
Resultado<std::vector<EntradaZip>> listar(zip_t* z, Resultado<std::vector<std::string>> guardados) {
    const zip_int64_t n = zip_get_num_entries(z, 0);
    if (n < 0) return falha("cannot list the archive");
    if (!guardados) return tl::unexpected(guardados.error());
    // Names are matched to libzip's entries by index alone; with different counts a name could end
    // up on another entry's data.
    if (guardados->size() != static_cast<std::size_t>(n)) return falha(texto_erro_zip(ZIP_ER_INCONS));
    std::vector<EntradaZip> entradas;
    entradas.reserve(static_cast<std::size_t>(n));
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // The size is required as well as the name, because ler_entrada later holds the data to
        // it.
        if (zip_stat_index(z, i, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
            (st.valid & ZIP_STAT_SIZE) == 0) {
            return falha(std::string("entry ") + std::to_string(i) + ": " + zip_strerror(z));
        }
        EntradaZip e;
        e.nome = std::move((*guardados)[i]);
        e.tamanho = st.size;
        // Folders are told by a trailing separator, and the backslash counts as one here just as
        // it does in caminho_zip.
        e.pasta = !e.nome.empty() && (e.nome.back() == '/' || e.nome.back() == '\\');
        e.link = eh_link(z, i);
        entradas.push_back(std::move(e));
    }
    return entradas;
}

// Reads an entry to its end, handing each block to `escrever`; reaching the end is what makes the
// library compare the CRC.
template <class F>
Resultado<void> ler_entrada(zip_t* z, zip_uint64_t i, const std::string& nome, std::uint64_t tamanho,
                            std::uint8_t* bloco, F&& escrever) {
    EntradaAberta f(zip_fopen_index(z, i, 0));
    if (!f) return falha(nome + ": " + zip_strerror(z));
    std::uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(f.get(), bloco, BLOCO);
        if (n < 0) return falha(nome + ": " + zip_file_strerror(f.get()));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // Checked before the block is handed on, so the receiver does not get more bytes than the
        // entry states.
        if (total > tamanho) return falha(nome + ": more data than the stated size");
        if (auto r = escrever(bloco, static_cast<std::size_t>(n)); !r) return r;
    }
    if (total != tamanho) return falha(nome + ": less data than the stated size");
    // Released and closed by hand to see the result, which the automatic close on the earlier
    // return paths discards.
    const int fechou = zip_fclose(f.release());
    if (fechou != 0) return falha(nome + ": " + texto_erro_zip(fechou));
    return {};
}

}  // namespace

namespace {

// Opens the archive over the source that `criar` makes. The library owns the source once the archive
// is open; otherwise it is freed here.
template <class Criar>
Resultado<Zip> abrir_sobre(Criar&& criar) {
    zip_error_t erro;
    zip_error_init(&erro);
    const auto falhou = [&] {
        std::string t = texto_erro_zip(&erro);
        zip_error_fini(&erro);
        return falha(t);
    };
    zip_source_t* fonte = criar(&erro);
    if (fonte == nullptr) return falhou();
    Zip zip(zip_open_from_source(fonte, ZIP_RDONLY, &erro));
    if (!zip) {
        // A failed open leaves the source with the caller, so it has to be freed here; after a
        // successful open, freeing it would be a double release.
        zip_source_free(fonte);
        return falhou();
    }
    zip_error_fini(&erro);
    return zip;
}

}  // namespace

// Held through a pointer, so an ArquivoZip can move although a mutex cannot. The entries are
// filled once while opening, and reading them takes no lock.
struct ArquivoZip::Impl {
    Zip zip;
    std::vector<EntradaZip> entradas;
    mutable std::mutex mutex;  // a zip_t serves one reader at a time
};

// The move and the destructor are defined here, where Impl is complete, as unique_ptr needs for
// deleting it. A moved-from archive has no Impl and must not be read.
ArquivoZip::ArquivoZip(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ArquivoZip::ArquivoZip(ArquivoZip&&) noexcept = default;
ArquivoZip::~ArquivoZip() = default;

Resultado<ArquivoZip> ArquivoZip::abrir(const fs::path& caminho) {
    std::error_code ec;
    // An empty regular file is refused before libzip sees it. Other paths, including missing ones,
    // go on to zip_open, which supplies the error text.
    if (fs::is_regular_file(caminho, ec) && fs::file_size(caminho, ec) == 0 && !ec) {
        return falha(caminho.string() + ": " + texto_erro_zip(ZIP_ER_NOZIP));
    }
    auto impl = std::make_unique<Impl>();
    int erro = 0;
    impl->zip.reset(zip_open(caminho.c_str(), ZIP_RDONLY, &erro));
    if (!impl->zip) return falha(caminho.string() + ": " + texto_erro_zip(erro));
    // Opens the path a second time for the raw names, independently of libzip's own handle.
    auto entradas = listar(impl->zip.get(), nomes_guardados_no_arquivo(caminho));
    if (!entradas) return tl::unexpected(entradas.error());
    impl->entradas = std::move(*entradas);
    return ArquivoZip(std::move(impl));
}

Resultado<ArquivoZip> ArquivoZip::abrir_fluxo(Posse<std::FILE, ::fclose> arquivo) {
    if (!arquivo) return falha(texto_erro_zip(ZIP_ER_INVAL));
    // As for a path: the library takes an empty file for an archive without entries; it is not one.
    if (std::fseek(arquivo.get(), 0, SEEK_SET) != 0) return falha(texto_erro_zip(ZIP_ER_SEEK));
    // This probe and the name reading both move the position, so the stream is rewound again
    // before libzip gets it.
    if (std::fgetc(arquivo.get()) == EOF) {
        return falha(texto_erro_zip(std::ferror(arquivo.get()) ? ZIP_ER_READ : ZIP_ER_NOZIP));
    }
    // The names as stored, read before the library takes the stream over.
    auto guardados = nomes_guardados_em(arquivo.get(), "package");
    if (std::fseek(arquivo.get(), 0, SEEK_SET) != 0) return falha(texto_erro_zip(ZIP_ER_SEEK));
    auto impl = std::make_unique<Impl>();
    auto zip = abrir_sobre([&](zip_error_t* erro) {
        // The whole stream (-1: to its end); the source closes it once it is freed.
        zip_source_t* fonte = zip_source_filep_create(arquivo.get(), 0, -1, erro);
        // Ownership passes at the moment the source exists. If its creation fails, arquivo still
        // closes the stream; releasing earlier would leak it, and not releasing would close it
        // twice.
        if (fonte != nullptr) arquivo.release();
        return fonte;
    });
    if (!zip) return tl::unexpected(zip.error());
    impl->zip = std::move(*zip);
    auto entradas = listar(impl->zip.get(), std::move(guardados));
    if (!entradas) return tl::unexpected(entradas.error());
    impl->entradas = std::move(*entradas);
    return ArquivoZip(std::move(impl));
}

const std::vector<EntradaZip>& ArquivoZip::entradas() const {
    return impl_->entradas;
}

Resultado<std::string> ArquivoZip::ler_indice(std::size_t indice) const {
    if (indice >= impl_->entradas.size()) return falha("no entry " + std::to_string(indice));
    const EntradaZip& e = impl_->entradas[indice];
    // Held for the whole entry, so that two threads cannot interleave reads on the same zip_t.
    std::lock_guard<std::mutex> trava(impl_->mutex);
    std::string conteudo;
    // The stated size only sizes the first block: a lying header must not reserve gigabytes.
    conteudo.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(e.tamanho, 64u << 20)));
    auto bloco = std::make_unique_for_overwrite<std::uint8_t[]>(BLOCO);
    auto r = ler_entrada(impl_->zip.get(), indice, e.nome, e.tamanho, bloco.get(),
                         [&](const std::uint8_t* p, std::size_t n) -> Resultado<void> {
                             conteudo.append(reinterpret_cast<const char*>(p), n);
                             return {};
                         });
    if (!r) return tl::unexpected(r.error());
    return conteudo;
}

// Each view points into a single buffer that the next read overwrites, so the receiver must copy
// what it keeps. The receiver runs with the mutex held and must not read from the same archive,
// which would deadlock. Blocks arrive before the final size and CRC checks, so they count as good
// data only once success is returned; a failure from the receiver ends the read.
Resultado<void> ArquivoZip::ler_indice_em_blocos(
    std::size_t indice, const std::function<Resultado<void>(std::string_view)>& receber) const {
    if (indice >= impl_->entradas.size()) return falha("no entry " + std::to_string(indice));
    const EntradaZip& e = impl_->entradas[indice];
    std::lock_guard<std::mutex> trava(impl_->mutex);
    auto bloco = std::make_unique_for_overwrite<std::uint8_t[]>(BLOCO);
    return ler_entrada(impl_->zip.get(), indice, e.nome, e.tamanho, bloco.get(),
                       [&](const std::uint8_t* p, std::size_t n) {
                           return receber(std::string_view(reinterpret_cast<const char*>(p), n));
                       });
}

namespace {

// Counted in bytes of UTF-8, whereas MAXIMO_LEGIVEL counts code points.
constexpr std::size_t MAXIMO_PARTE = 255;
constexpr std::size_t MAXIMO_LEGIVEL = 80;

bool separador(char c) {
    return c == '/' || c == '\\';
}

bool digito(char c) {
    return c >= '0' && c <= '9';
}

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 and COM/LPT with a superscript 1 to 3 name devices whatever follows
// the first dot, and with spaces before it.
bool nome_de_dispositivo(std::string_view parte) {
    // Cutting at the first dot makes "nul.tar.gz" into "nul", which is refused like the bare name.
    std::string_view raiz = parte.substr(0, parte.find('.'));
    while (!raiz.empty() && raiz.back() == ' ') raiz.remove_suffix(1);
    const std::string r = minusculas_ascii(raiz);
    if (r == "con" || r == "prn" || r == "aux" || r == "nul") return true;
    if (!r.starts_with("com") && !r.starts_with("lpt")) return false;
    const std::string_view resto = std::string_view(r).substr(3);
    // "com1" leaves "1" and matches; "com10" leaves two digits and does not. The superscripts take
    // two bytes each in UTF-8, so they are compared as strings.
    return (resto.size() == 1 && digito(resto[0])) || resto == "\u00b9" || resto == "\u00b2" ||
           resto == "\u00b3";
}

// "~" and digits before the first dot or the end: the form of a short name, which can stand for
// another file in the same folder.
bool apelido_curto(std::string_view parte) {
    const std::string_view raiz = parte.substr(0, parte.find('.'));
    // The last tilde decides: "PROGRA~1.TXT" matches, while "a~1~x" and a bare "~" do not.
    const auto til = raiz.rfind('~');
    if (til == std::string_view::npos || til + 1 == raiz.size()) return false;
    for (char c : raiz.substr(til + 1))
        if (!digito(c)) return false;
    return true;
}

bool parte_segura(std::string_view parte) {
    // The part must not be empty, because back() needs a character; caminho_zip skips empty parts
    // first. Windows drops trailing dots and spaces, so such a name could land on another file.
    if (parte.size() > MAXIMO_PARTE || parte.back() == '.' || parte.back() == ' ') return false;
    for (char c : parte)
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
            return false;
    return !nome_de_dispositivo(parte) && !apelido_curto(parte);
}

// Each code point of valid UTF-8 text, in order.
template <class F>
void cada_caractere(std::string_view texto, F&& f) {
    // Steps by the length each first byte announces, so the text must be valid UTF-8; otherwise a
    // step could run past the end. The bound is the size, so a NUL is passed on like other
    // characters.
    for (const char* p = texto.data(); p < texto.data() + texto.size(); p = g_utf8_next_char(p))
        f(g_utf8_get_char(p));
}

void juntar_caractere(std::string& saida, gunichar c) {
    // g_unichar_to_utf8 may write up to 6 bytes and adds no terminator.
    char bytes[6];
    saida.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(c, bytes)));
}

}  // namespace

// Gives the relative path, joined by "/", that an entry name stands for, or nothing if it is
// unacceptable. "a\b/./../c/" becomes "a/c": b is taken back by "..", and the "." and the empty
// last part are skipped.
std::optional<std::string> caminho_zip(std::string_view nome) {
    if (nome.empty() || separador(nome.front()) || !utf8_valido(nome) || nome.find('\0') != nome.npos)
        return std::nullopt;
    std::vector<std::string_view> partes;
    for (std::size_t inicio = 0; inicio <= nome.size();) {
        std::size_t fim = inicio;
        while (fim < nome.size() && !separador(nome[fim])) ++fim;
        const std::string_view parte = nome.substr(inicio, fim - inicio);
        inicio = fim + 1;
        if (parte.empty() || parte == ".") continue;
        if (parte == "..") {
            // ".." may undo just what the name itself has entered: "a/../../b" removes a, then
            // finds nothing left and is refused.
            if (partes.empty()) return std::nullopt;
            partes.pop_back();
        } else if (!parte_segura(parte)) {
            return std::nullopt;
        } else {
            partes.push_back(parte);
        }
    }
    // Names such as "./" or "a/.." come down to the target folder itself and have no path of their
    // own.
    if (partes.empty()) return std::nullopt;
    std::string caminho;
    for (const auto parte : partes) caminho.append(caminho.empty() ? "" : "/").append(parte);
    return caminho;
}

std::string chave_nome_zip(std::string_view caminho) {
    std::string chave;
    chave.reserve(caminho.size());
    // Upper-casing first joins letters that share a capital: final and ordinary Greek sigma both
    // go through the capital to the same small letter. The mapping is per character, and the input
    // must be valid UTF-8.
    cada_caractere(caminho,
                   [&](gunichar c) { juntar_caractere(chave, g_unichar_tolower(g_unichar_toupper(c))); });
    return chave;
}

// Returns the first problem in archive order, or nothing. Places are keyed by the case-folded
// path, so names that would meet on a file system ignoring case are found on any system.
std::optional<RecusaNomesZip> recusa_nomes_zip(const std::vector<EntradaZip>& entradas) {
    using Causa = RecusaNomesZip::Causa;
    struct Lugar {
        std::string caminho;
        // Points into the caller's vector, which outlives the local map and is not changed
        // meanwhile.
        const std::string* nome;  // the entry that made it
        bool pasta;
    };
    std::unordered_map<std::string, Lugar> lugares;
    // The place `caminho` takes for `nome`; a problem when another entry has it in a way that clashes.
    const auto ocupar = [&](const std::string& caminho, const std::string& nome,
                            bool pasta) -> std::optional<RecusaNomesZip> {
        const auto [lugar, novo] = lugares.try_emplace(chave_nome_zip(caminho), Lugar{caminho, &nome, pasta});
        // Two folders may share a place, even with different letter case, since "a/x" and "a/y"
        // both claim "a".
        if (novo || (pasta && lugar->second.pasta)) return std::nullopt;
        // The kind is compared first, so "a" with "A/b" is a file against a folder. "a" with "./a"
        // is a duplicate because the resolved paths are equal, and "a" with "A" differs in case.
        const Causa causa = pasta != lugar->second.pasta       ? Causa::arquivo_e_pasta
                            : lugar->second.caminho == caminho ? Causa::duplicado
                                                               : Causa::caixa;
        return RecusaNomesZip{causa, *lugar->second.nome, nome};
    };
    for (const auto& e : entradas) {
        const auto caminho = caminho_zip(e.nome);
        if (!caminho) return RecusaNomesZip{Causa::inseguro, e.nome, {}};
        if (e.link) return RecusaNomesZip{Causa::link, e.nome, {}};
        // Claims each parent as a folder before the entry itself: "a/b/c" takes "a" and "a/b",
        // then "a/b/c". This finds a file named "a" whichever of the two comes first.
        for (auto barra = caminho->find('/'); barra != std::string::npos;
             barra = caminho->find('/', barra + 1))
            if (auto recusa = ocupar(caminho->substr(0, barra), e.nome, true)) return recusa;
        if (auto recusa = ocupar(*caminho, e.nome, e.pasta)) return recusa;
    }
    return std::nullopt;
}

std::string nome_zip_legivel(std::string_view nome) {
    const std::string valido = utf8_com_substituicao(nome);
    std::string saida;
    std::size_t n = 0;
    cada_caractere(valido, [&](gunichar c) {
        // The 81st character adds the ellipsis once and later ones add nothing; a name of exactly
        // 80 stays whole.
        if (n++ == MAXIMO_LEGIVEL) saida += "\u2026";
        if (n > MAXIMO_LEGIVEL) return;
        // Control characters, including a NUL kept by the substitution, show as U+FFFD, so a name
        // cannot break a message's line.
        juntar_caractere(saida, c < 0x20 || c == 0x7F ? 0xFFFD : c);
    });
    return saida;
}

namespace {

std::string texto_recusa(const RecusaNomesZip& recusa) {
    using Causa = RecusaNomesZip::Causa;
    const std::string a = nome_zip_legivel(recusa.nome), b = nome_zip_legivel(recusa.outro);
    switch (recusa.causa) {
        case Causa::inseguro:
            return "unsafe entry name: " + (recusa.nome.empty() ? std::string("(empty)") : a);
        case Causa::link:
            return "link entry: " + a;
        case Causa::duplicado:
            return "entries of the same name: " + a + " and " + b;
        case Causa::caixa:
            return "entries whose names differ only in letter case: " + a + " and " + b;
        case Causa::arquivo_e_pasta:
            return "a file and a folder of the same name: " + a + " and " + b;
    }
    return {};
}

}  // namespace

Resultado<void> extrair_zip(const fs::path& arquivo, const fs::path& destino) {
    auto aberto = ArquivoZip::abrir(arquivo);
    if (!aberto) return tl::unexpected(aberto.error());
    const auto& entradas = aberto->entradas();
    // The complete list is checked before the target folder is created, so a refused archive
    // writes nothing. A failure further on leaves the files written up to then.
    if (const auto recusa = recusa_nomes_zip(entradas)) return falha(texto_recusa(*recusa));

    std::error_code ec;
    fs::create_directories(destino, ec);
    if (ec) return falha(destino.string() + ": " + ec.message());
    zip_t* z = aberto->impl_->zip.get();
    // One lock covers the whole extraction. The loop calls ler_entrada directly, as ler_indice
    // would try to take the same mutex again.
    std::lock_guard<std::mutex> trava(aberto->impl_->mutex);
    auto bloco = std::make_unique_for_overwrite<std::uint8_t[]>(BLOCO);
    for (std::size_t i = 0; i < entradas.size(); ++i) {
        const EntradaZip& e = entradas[i];
        // Safe by the check above: relative, parts joined by '/', a separator on every system.
        const fs::path alvo = destino / fs::path(caminho_zip(e.nome).value_or(""));
        if (e.pasta) {
            fs::create_directories(alvo, ec);
            if (ec) return falha(e.nome + ": " + ec.message());
            continue;
        }
        // An archive need not list its folders, nor list them before their files, so the parents
        // are created for each file.
        fs::create_directories(alvo.parent_path(), ec);
        if (ec) return falha(e.nome + ": " + ec.message());
        // Never write through a link that was already in the target folder.
        if (fs::is_symlink(fs::symlink_status(alvo, ec))) return falha(e.nome + ": the target is a link");
        Posse<std::FILE, ::fclose> saida(std::fopen(alvo.c_str(), "wb"));
        if (!saida) return falha(e.nome + ": " + std::strerror(errno));
        // Data already comes in large blocks, so stdio's buffer is turned off and a failed write
        // shows at the fwrite that caused it.
        std::setvbuf(saida.get(), nullptr, _IONBF, 0);
        auto r = ler_entrada(z, i, e.nome, e.tamanho, bloco.get(),
                             [&](const std::uint8_t* p, std::size_t n) -> Resultado<void> {
                                 if (std::fwrite(p, 1, n, saida.get()) != n) {
                                     return falha(e.nome + ": " + std::strerror(errno));
                                 }
                                 return {};
                             });
        if (!r) return r;
        // Closed by hand because closing can report a write error too; on the early returns the
        // owner closes the file.
        if (std::fclose(saida.release()) != 0) return falha(e.nome + ": " + std::strerror(errno));
    }
    return {};
}

}  // namespace quintaver::base
