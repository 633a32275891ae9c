#include "base/zip.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "base/posse.h"

namespace quintaver::base {

namespace fs = std::filesystem;

namespace {

// Read-only archives: nothing to write back, so they are discarded, not closed.
using Zip = Posse<zip_t, zip_discard>;
using EntradaAberta = Posse<zip_file_t, zip_fclose>;

constexpr std::size_t kBloco = 1 << 20;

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

bool eh_link(zip_t* z, zip_uint64_t i) {
    zip_uint8_t sistema = 0;
    zip_uint32_t atributos = 0;
    if (zip_file_get_external_attributes(z, i, 0, &sistema, &atributos) != 0) return false;
    if (sistema != ZIP_OPSYS_UNIX) return false;
    // The upper half holds a Unix file mode; its type bits say "symbolic link".
    constexpr zip_uint32_t TIPO = 0170000, LINK = 0120000;
    return ((atributos >> 16) & TIPO) == LINK;
}

Resultado<std::vector<EntradaZip>> listar(zip_t* z) {
    const zip_int64_t n = zip_get_num_entries(z, 0);
    if (n < 0) return falha("cannot list the archive");
    std::vector<EntradaZip> entradas;
    entradas.reserve(static_cast<std::size_t>(n));
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z, i, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
            (st.valid & ZIP_STAT_SIZE) == 0) {
            return falha(std::string("entry ") + std::to_string(i) + ": " + zip_strerror(z));
        }
        EntradaZip e;
        e.nome = st.name;
        e.tamanho = st.size;
        e.pasta = !e.nome.empty() && e.nome.back() == '/';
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
        const zip_int64_t n = zip_fread(f.get(), bloco, kBloco);
        if (n < 0) return falha(nome + ": " + zip_file_strerror(f.get()));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > tamanho) return falha(nome + ": more data than the stated size");
        if (auto r = escrever(bloco, static_cast<std::size_t>(n)); !r) return r;
    }
    if (total != tamanho) return falha(nome + ": less data than the stated size");
    const int fechou = zip_fclose(f.release());
    if (fechou != 0) return falha(nome + ": " + texto_erro_zip(fechou));
    return {};
}

}  // namespace

struct ArquivoZip::Impl {
    std::string bytes;  // the archive's bytes when opened from memory; the source points into them
    Zip zip;
    std::vector<EntradaZip> entradas;
    mutable std::mutex mutex;  // a zip_t serves one reader at a time
};

ArquivoZip::ArquivoZip(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ArquivoZip::ArquivoZip(ArquivoZip&&) noexcept = default;
ArquivoZip& ArquivoZip::operator=(ArquivoZip&&) noexcept = default;
ArquivoZip::~ArquivoZip() = default;

Resultado<ArquivoZip> ArquivoZip::abrir(const fs::path& caminho) {
    std::error_code ec;
    if (fs::is_regular_file(caminho, ec) && fs::file_size(caminho, ec) == 0 && !ec) {
        return falha(caminho.string() + ": " + texto_erro_zip(ZIP_ER_NOZIP));
    }
    auto impl = std::make_unique<Impl>();
    int erro = 0;
    impl->zip.reset(zip_open(caminho.c_str(), ZIP_RDONLY, &erro));
    if (!impl->zip) return falha(caminho.string() + ": " + texto_erro_zip(erro));
    auto entradas = listar(impl->zip.get());
    if (!entradas) return tl::unexpected(entradas.error());
    impl->entradas = std::move(*entradas);
    return ArquivoZip(std::move(impl));
}

Resultado<ArquivoZip> ArquivoZip::abrir_bytes(std::string bytes) {
    // The library takes no bytes at all for an archive without entries; it is not one.
    if (bytes.empty()) return falha(texto_erro_zip(ZIP_ER_NOZIP));
    auto impl = std::make_unique<Impl>();
    impl->bytes = std::move(bytes);
    zip_error_t erro;
    zip_error_init(&erro);
    zip_source_t* fonte = zip_source_buffer_create(impl->bytes.data(), impl->bytes.size(), 0, &erro);
    if (fonte == nullptr) {
        std::string t = texto_erro_zip(&erro);
        zip_error_fini(&erro);
        return falha(t);
    }
    impl->zip.reset(zip_open_from_source(fonte, ZIP_RDONLY, &erro));
    if (!impl->zip) {
        zip_source_free(fonte);  // not taken over on failure
        std::string t = texto_erro_zip(&erro);
        zip_error_fini(&erro);
        return falha(t);
    }
    zip_error_fini(&erro);
    auto entradas = listar(impl->zip.get());
    if (!entradas) return tl::unexpected(entradas.error());
    impl->entradas = std::move(*entradas);
    return ArquivoZip(std::move(impl));
}

Resultado<ArquivoZip> ArquivoZip::abrir_fluxo(Posse<std::FILE, ::fclose> arquivo) {
    if (!arquivo) return falha(texto_erro_zip(ZIP_ER_INVAL));
    // As for a path: the library takes an empty file for an archive without entries; it is not one.
    if (std::fseek(arquivo.get(), 0, SEEK_SET) != 0) return falha(texto_erro_zip(ZIP_ER_SEEK));
    if (std::fgetc(arquivo.get()) == EOF) {
        return falha(texto_erro_zip(std::ferror(arquivo.get()) ? ZIP_ER_READ : ZIP_ER_NOZIP));
    }
    auto impl = std::make_unique<Impl>();
    zip_error_t erro;
    zip_error_init(&erro);
    // The whole stream (-1: to its end); the source closes it once it is freed.
    zip_source_t* fonte = zip_source_filep_create(arquivo.get(), 0, -1, &erro);
    if (fonte == nullptr) {
        std::string t = texto_erro_zip(&erro);
        zip_error_fini(&erro);
        return falha(t);
    }
    arquivo.release();
    impl->zip.reset(zip_open_from_source(fonte, ZIP_RDONLY, &erro));
    if (!impl->zip) {
        zip_source_free(fonte);  // not taken over on failure
        std::string t = texto_erro_zip(&erro);
        zip_error_fini(&erro);
        return falha(t);
    }
    zip_error_fini(&erro);
    auto entradas = listar(impl->zip.get());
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
    std::lock_guard<std::mutex> trava(impl_->mutex);
    std::string conteudo;
    // The stated size only sizes the first block: a lying header must not reserve gigabytes.
    conteudo.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(e.tamanho, 64u << 20)));
    auto bloco = std::make_unique_for_overwrite<std::uint8_t[]>(kBloco);
    auto r = ler_entrada(impl_->zip.get(), indice, e.nome, e.tamanho, bloco.get(),
                         [&](const std::uint8_t* p, std::size_t n) -> Resultado<void> {
                             conteudo.append(reinterpret_cast<const char*>(p), n);
                             return {};
                         });
    if (!r) return tl::unexpected(r.error());
    return conteudo;
}

Resultado<void> ArquivoZip::ler_indice_em_blocos(
    std::size_t indice, const std::function<Resultado<void>(std::string_view)>& receber) const {
    if (indice >= impl_->entradas.size()) return falha("no entry " + std::to_string(indice));
    const EntradaZip& e = impl_->entradas[indice];
    std::lock_guard<std::mutex> trava(impl_->mutex);
    auto bloco = std::make_unique_for_overwrite<std::uint8_t[]>(kBloco);
    return ler_entrada(impl_->zip.get(), indice, e.nome, e.tamanho, bloco.get(),
                       [&](const std::uint8_t* p, std::size_t n) {
                           return receber(std::string_view(reinterpret_cast<const char*>(p), n));
                       });
}

Resultado<std::optional<std::string>> ArquivoZip::ler(std::string_view nome) const {
    for (std::size_t i = 0; i < impl_->entradas.size(); ++i) {
        if (impl_->entradas[i].nome != nome) continue;
        auto r = ler_indice(i);
        if (!r) return tl::unexpected(r.error());
        return std::optional<std::string>(std::move(*r));
    }
    return std::optional<std::string>();
}

bool nome_zip_seguro(std::string_view nome) {
    if (nome.empty() || nome.front() == '/') return false;
    if (nome.find('\0') != std::string_view::npos || nome.find('\\') != std::string_view::npos) return false;
    if (nome.size() >= 2 && nome[1] == ':') return false;  // a drive letter
    std::size_t inicio = 0;
    while (inicio <= nome.size()) {
        std::size_t fim = nome.find('/', inicio);
        if (fim == std::string_view::npos) fim = nome.size();
        const std::string_view parte = nome.substr(inicio, fim - inicio);
        if (parte == "." || parte == "..") return false;
        inicio = fim + 1;
    }
    return true;
}

Resultado<void> extrair_zip(const fs::path& arquivo, const fs::path& destino) {
    auto aberto = ArquivoZip::abrir(arquivo);
    if (!aberto) return tl::unexpected(aberto.error());
    const auto& entradas = aberto->entradas();
    for (const auto& e : entradas) {
        if (!nome_zip_seguro(e.nome)) return falha("unsafe entry name: " + e.nome);
        if (e.link) return falha("link entry: " + e.nome);
    }

    std::error_code ec;
    fs::create_directories(destino, ec);
    if (ec) return falha(destino.string() + ": " + ec.message());
    zip_t* z = aberto->impl_->zip.get();
    std::lock_guard<std::mutex> trava(aberto->impl_->mutex);
    auto bloco = std::make_unique_for_overwrite<std::uint8_t[]>(kBloco);
    for (std::size_t i = 0; i < entradas.size(); ++i) {
        const EntradaZip& e = entradas[i];
        const fs::path alvo = destino / fs::path(e.nome).relative_path();
        if (e.pasta) {
            fs::create_directories(alvo, ec);
            if (ec) return falha(e.nome + ": " + ec.message());
            continue;
        }
        fs::create_directories(alvo.parent_path(), ec);
        if (ec) return falha(e.nome + ": " + ec.message());
        // Never write through a link that was already in the target folder.
        if (fs::is_symlink(fs::symlink_status(alvo, ec))) return falha(e.nome + ": the target is a link");
        Posse<std::FILE, ::fclose> saida(std::fopen(alvo.c_str(), "wb"));
        if (!saida) return falha(e.nome + ": " + std::strerror(errno));
        std::setvbuf(saida.get(), nullptr, _IONBF, 0);
        auto r = ler_entrada(z, i, e.nome, e.tamanho, bloco.get(),
                             [&](const std::uint8_t* p, std::size_t n) -> Resultado<void> {
                                 if (std::fwrite(p, 1, n, saida.get()) != n) {
                                     return falha(e.nome + ": " + std::strerror(errno));
                                 }
                                 return {};
                             });
        if (!r) return r;
        if (std::fclose(saida.release()) != 0) return falha(e.nome + ": " + std::strerror(errno));
    }
    return {};
}

}  // namespace quintaver::base
