// Folder moves and copies, examination, creation and removal of entries on POSIX calls, each behind the
// file seam.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "plataforma/linux/descritor.h"
#include "plataforma/linux/gancho.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {

namespace fs = std::filesystem;

namespace {

std::error_code erro_atual() {
    return {errno, std::generic_category()};
}

// Bytes of `origem` into `destino`, in the kernel where it can, else through a buffer.
std::error_code copiar_bytes(int origem, int destino) {
    // Once the kernel copy proves unsupported for this pair of files, the remaining rounds go
    // straight to the buffer.
    bool no_nucleo = true;
    for (;;) {
        if (no_nucleo) {
            // Null offsets make the call advance both descriptors' own positions, so the buffered
            // path can take over exactly where this one stopped.
            const ssize_t n = ::copy_file_range(origem, nullptr, destino, nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) return {};
            if (errno == EINTR) continue;
            // These errors mean the kernel cannot copy between these files, for example across
            // file systems; other errors end the copy.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                return erro_atual();
            no_nucleo = false;
        }
        // Static storage keeps 64 KiB off the stack, and one buffer per thread keeps parallel
        // copies apart.
        static thread_local char bloco[1 << 16];
        const ssize_t lido = ::read(origem, bloco, sizeof bloco);
        if (lido < 0) {
            if (errno == EINTR) continue;
            return erro_atual();
        }
        if (lido == 0) return {};
        if (auto e = interno::escrever_tudo(destino, std::string_view(bloco, static_cast<std::size_t>(lido))))
            return e;
    }
}

}  // namespace

// An existing destination file is replaced. A move to another file system fails with EXDEV and is
// not turned into a copy.
std::error_code renomear(const fs::path& origem, const fs::path& destino) {
    if (auto e = interno::pelo_gancho(OperacaoArquivo::renomear, origem)) return e;
    if (::rename(origem.c_str(), destino.c_str()) != 0) return erro_atual();
    return {};
}

// A folder that already exists counts as success.
std::error_code criar_pastas(const fs::path& pasta) {
    if (auto e = interno::pelo_gancho(OperacaoArquivo::criar_pastas, pasta)) return e;
    std::error_code ec;
    fs::create_directories(pasta, ec);
    return ec;
}

// Links inside the tree are removed without following them, and a missing path is no error.
std::error_code remover_tudo(const fs::path& caminho) {
    if (auto e = interno::pelo_gancho(OperacaoArquivo::remover, caminho)) return e;
    std::error_code ec;
    fs::remove_all(caminho, ec);
    return ec;
}

Resultado<void> copiar_arquivo(const fs::path& origem, const fs::path& destino) {
    auto falhou = [](const std::error_code& e) { return falha(e.message()); };
    // The hook is given the destination here, whereas `renomear` gives it the origin.
    if (auto e = interno::pelo_gancho(OperacaoArquivo::copiar, destino)) return falhou(e);
    interno::Descritor entrada(::open(origem.c_str(), O_RDONLY | O_CLOEXEC));
    if (entrada.get() < 0) return falhou(erro_atual());
    struct stat st {};
    if (::fstat(entrada.get(), &st) != 0) return falhou(erro_atual());
    const mode_t modo = st.st_mode & 07777;
    // The owner's write bit is added for the time of the copy: a 0444 source asks for 0644 here
    // and gets 0444 back from the fchmod below.
    interno::Descritor saida(
        ::open(destino.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, modo | S_IWUSR));
    if (saida.get() < 0) return falhou(erro_atual());
    if (auto e = copiar_bytes(entrada.get(), saida.get())) return falhou(e);
    // Also needed because the umask narrows the mode given to open, and an existing destination
    // keeps its old mode there.
    if (::fchmod(saida.get(), modo) != 0) return falhou(erro_atual());
    // Closed explicitly because the destructor would drop a write error that shows up only at
    // close.
    if (auto e = saida.fechar()) return falhou(e);
    return {};
}

// Describes the entry itself: a link is reported as a link, even when its target is missing.
Resultado<TipoCaminho, std::error_code> examinar_caminho(const fs::path& caminho) {
    if (auto e = interno::pelo_gancho(OperacaoArquivo::examinar, caminho)) return tl::unexpected(e);
    struct stat st {};
    if (::lstat(caminho.c_str(), &st) != 0) {
        // ENOTDIR means that a parent in the path is not a folder, so the entry cannot exist
        // either.
        if (errno == ENOENT || errno == ENOTDIR) return TipoCaminho::ausente;
        return tl::unexpected(erro_atual());
    }
    if (S_ISREG(st.st_mode)) return TipoCaminho::arquivo;
    if (S_ISDIR(st.st_mode)) return TipoCaminho::pasta;
    if (S_ISLNK(st.st_mode)) return TipoCaminho::link;
    return TipoCaminho::outro;
}

Resultado<fs::file_time_type, std::error_code> modificado_em(const fs::path& caminho) {
    if (auto e = interno::pelo_gancho(OperacaoArquivo::examinar, caminho)) return tl::unexpected(e);
    std::error_code ec;
    // Follows links, unlike `examinar_caminho`, so for a link this is the target's time.
    const auto instante = fs::last_write_time(caminho, ec);
    if (ec) return tl::unexpected(ec);
    return instante;
}

std::error_code tornar_executavel(const fs::path& arquivo) {
    if (auto e = interno::pelo_gancho(OperacaoArquivo::permissoes, arquivo)) return e;
    // Sets the whole mode instead of adding a bit: 0644 becomes 0700, and group and others lose
    // access.
    if (::chmod(arquivo.c_str(), S_IRWXU) != 0) return erro_atual();
    return {};
}

std::error_code remover_arquivo(const fs::path& caminho) {
    if (auto e = interno::pelo_gancho(OperacaoArquivo::remover, caminho)) return e;
    // A file that is already gone counts as removed; for a link, the link goes and its target
    // stays.
    if (::unlink(caminho.c_str()) != 0 && errno != ENOENT) return erro_atual();
    return {};
}

std::error_code remover_pasta_vazia(const fs::path& pasta) {
    if (auto e = interno::pelo_gancho(OperacaoArquivo::remover_vazia, pasta)) return e;
    // A folder that still has entries is left alone and gives an error, while a missing one counts
    // as removed.
    if (::rmdir(pasta.c_str()) != 0 && errno != ENOENT) return erro_atual();
    return {};
}

// Creates a file that must not exist yet and lets `preencher` write it through the callback it
// receives. The file remains only if every step succeeds; an empty error in the failure means that
// `preencher` itself gave up.
Resultado<void, FalhaCriarArquivo> criar_arquivo(
    const fs::path& caminho, const std::function<bool(const EscritorArquivo&)>& preencher) {
    if (auto e = interno::pelo_gancho(OperacaoArquivo::criar_arquivo, caminho))
        return tl::unexpected(FalhaCriarArquivo{e});
    interno::Descritor arquivo(
        ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    // This return skips `desistir`, so a file that was already there is not deleted.
    if (arquivo.get() < 0) return tl::unexpected(FalhaCriarArquivo{erro_atual()});
    auto desistir = [&](std::optional<std::error_code> erro) {
        // Move assignment swaps, so the temporary takes the open descriptor and closes it at the
        // end of this statement, before the unlink.
        arquivo = interno::Descritor();
        ::unlink(caminho.c_str());
        return tl::unexpected(FalhaCriarArquivo{erro});
    };
    std::error_code erro_escrita;
    const bool preenchido = preencher([&](std::string_view bloco) {
        // After the first failed write later blocks are refused, which keeps the original error
        // and avoids a gap in the content.
        if (!erro_escrita) erro_escrita = interno::escrever_tudo(arquivo.get(), bloco);
        return !erro_escrita;
    });
    // Tested before `preenchido`, so a write error is reported even if `preencher` ignored it and
    // returned true.
    if (erro_escrita) return desistir(erro_escrita);
    if (!preenchido) return desistir(std::nullopt);
    if (::fsync(arquivo.get()) != 0) return desistir(erro_atual());
    if (auto e = arquivo.fechar()) return desistir(e);
    return {};
}

Resultado<ArquivoEmPartes, std::error_code> ArquivoEmPartes::criar(const fs::path& caminho) {
    if (auto e = interno::pelo_gancho(OperacaoArquivo::criar_arquivo, caminho)) return tl::unexpected(e);
    // Unlike `criar_arquivo`, this accepts an existing file and empties it.
    interno::Descritor arquivo(::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (arquivo.get() < 0) return tl::unexpected(erro_atual());
    return ArquivoEmPartes(alca_de(std::move(arquivo)));
}

std::error_code ArquivoEmPartes::escrever(std::string_view bloco) {
    if (!alca_) return std::make_error_code(std::errc::bad_file_descriptor);
    return interno::escrever_tudo(alca_->descritor.get(), bloco);
}

std::error_code ArquivoEmPartes::fechar() {
    if (!alca_) return std::make_error_code(std::errc::bad_file_descriptor);
    // The handle leaves the member before the close, so the object gives it up even when closing
    // fails.
    const Alca alca = std::move(alca_);
    return alca->descritor.fechar();
}

Resultado<std::vector<EntradaPasta>, std::error_code> listar_pasta(const fs::path& pasta) {
    if (auto e = interno::pelo_gancho(OperacaoArquivo::listar, pasta)) return tl::unexpected(e);
    std::error_code ec;
    fs::directory_iterator it(pasta, ec);
    if (ec) return tl::unexpected(ec);
    std::vector<EntradaPasta> entradas;
    for (const fs::directory_iterator fim; it != fim; it.increment(ec)) {
        if (ec) return tl::unexpected(ec);
        // The type is taken without following links, so a link to a folder is not listed as a
        // folder.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return tl::unexpected(ec);
        entradas.push_back({it->path().filename().string(), fs::is_directory(status)});
    }
    // A failed increment turns the iterator into the end and stops the loop, so its error has to
    // be caught here; otherwise a partial list would pass as complete.
    if (ec) return tl::unexpected(ec);
    return entradas;
}

// Compares device numbers. The destination need not exist yet: its nearest existing ancestor
// stands for it, and a failed lookup gives false.
bool mesmo_volume(const fs::path& origem, const fs::path& destino) {
    struct stat a {};
    if (::lstat(origem.c_str(), &a) != 0) return false;
    fs::path alvo = destino;
    struct stat b {};
    while (::lstat(alvo.c_str(), &b) != 0) {
        if (errno != ENOENT || !alvo.has_relative_path()) return false;
        // With only /a present, /a/b/c climbs to /a/b and then /a, whose device is compared.
        alvo = alvo.parent_path();
    }
    return a.st_dev == b.st_dev;
}

}  // namespace quintaver::plataforma
