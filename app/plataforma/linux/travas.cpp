/*
 * Guards shared files with advisory flock locks, which hold back only those who also ask for the
 * lock. The lock file is opened and checked, locked either without limit or until a deadline, and
 * its descriptor then moves into the returned object, which keeps the lock. The other functions
 * prepare the folder for such files, rename without replacing, and write a new file through to the
 * disk.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "plataforma/linux/descritor.h"
#include "plataforma/linux/gancho.h"
#include "plataforma/linux/interno.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {

namespace fs = std::filesystem;

namespace {

Resultado<void> falha_em(const fs::path& caminho, int erro) {
    return falha(caminho.string() + ": " + interno::texto_errno(erro));
}

std::error_code erro_sistema(int erro) {
    return {erro, std::generic_category()};
}

// The lock file opened, never through a link; errno on failure.
Resultado<interno::Descritor, int> abrir_trava(const fs::path& caminho) {
    int fd;
    do {
        // O_CLOEXEC keeps a program started later from inheriting the descriptor, and with it the
        // lock.
        fd = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return tl::unexpected(errno);
    interno::Descritor arquivo(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return tl::unexpected(errno);
    // flock on a pipe or device would not guard anything, another user's file could be held by them
    // forever, and a second name of someone else's file would make us lock that file.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1)
        return tl::unexpected(EPERM);
    return arquivo;
}

}  // namespace

Resultado<TravaExclusiva> TravaExclusiva::travar(const fs::path& caminho) {
    auto arquivo = abrir_trava(caminho);
    if (!arquivo) return tl::unexpected(falha_em(caminho, arquivo.error()).error());
    int r;
    do {
        // The lock belongs to this open of the file, not to the process: two threads that each
        // call this exclude each other, and a thread that already holds the lock would wait for
        // itself forever.
        r = ::flock(arquivo->get(), LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return tl::unexpected(falha_em(caminho, errno).error());
    return TravaExclusiva(alca_de(std::move(*arquivo)));
}

Resultado<TravaExclusiva, std::error_code> TravaExclusiva::travar(const fs::path& caminho,
                                                                  std::chrono::milliseconds limite) {
    using namespace std::chrono;
    if (auto e = interno::pelo_gancho(OperacaoArquivo::travar, caminho)) return tl::unexpected(e);
    auto arquivo = abrir_trava(caminho);
    if (!arquivo) return tl::unexpected(erro_sistema(arquivo.error()));
    // flock has no time limit of its own: it is tried again, at most a tenth of a second after a release.
    const auto prazo = steady_clock::now() + limite;
    // The pauses double from 1 to 64 ms, then stay at 100, the last one cut to the time left. With
    // a limit of 10 ms the tries fall at about 0, 1, 3, 7 and 10 ms; a limit of zero still gives
    // one try.
    for (milliseconds pausa(1);; pausa = std::min(pausa * 2, milliseconds(100))) {
        if (::flock(arquivo->get(), LOCK_EX | LOCK_NB) == 0)
            return TravaExclusiva(alca_de(std::move(*arquivo)));
        if (errno != EWOULDBLOCK && errno != EINTR) return tl::unexpected(erro_sistema(errno));
        const auto agora = steady_clock::now();
        if (agora >= prazo) return tl::unexpected(std::make_error_code(std::errc::timed_out));
        std::this_thread::sleep_for(std::min<steady_clock::duration>(pausa, prazo - agora));
    }
}

std::error_code preparar_pasta_travas(const fs::path& pasta) {
    if (auto e = interno::pelo_gancho(OperacaoArquivo::criar_pastas, pasta)) return e;
    std::error_code ec;
    fs::create_directories(pasta.parent_path(), ec);
    if (ec) return ec;
    // An existing entry is not an error yet: the checks below decide, and as lstat does not follow
    // links, a link to a folder is refused. Mode 0755 passes the 022 test; 0775 does not.
    if (::mkdir(pasta.c_str(), 0755) != 0 && errno != EEXIST) return erro_sistema(errno);
    struct stat info {};
    if (::lstat(pasta.c_str(), &info) != 0) return erro_sistema(errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0)
        return std::make_error_code(std::errc::operation_not_permitted);
    return {};
}

std::error_code renomear_sem_substituir(const fs::path& origem, const fs::path& destino) {
    if (auto e = interno::pelo_gancho(OperacaoArquivo::renomear, origem)) return e;
    // The kernel checks and renames in one step, so a target created at the last moment is not
    // overwritten: the call fails with EEXIST.
    if (::renameat2(AT_FDCWD, origem.c_str(), AT_FDCWD, destino.c_str(), RENAME_NOREPLACE) != 0)
        return erro_sistema(errno);
    return {};
}

void LiberarAlca::operator()(AlcaSistema* alca) const noexcept {
    delete alca;
}

Resultado<void> criar_arquivo_gravado(const fs::path& caminho, std::string_view bytes) {
    if (auto erro = interno::pelo_gancho(OperacaoArquivo::gravar, caminho))
        return falha_em(caminho, erro.value());
    int fd;
    do {
        fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return falha_em(caminho, errno);
    // The error number comes in by value, before close and unlink can change errno.
    auto desistir = [&](int erro) {
        ::close(fd);
        ::unlink(caminho.c_str());
        return falha_em(caminho, erro);
    };
    if (auto erro = interno::escrever_tudo(fd, bytes)) return desistir(erro.value());
    if (::fsync(fd) != 0) return desistir(errno);
    // Linux frees the descriptor even when close fails, so desistir, which would close it again,
    // must not be used here.
    if (::close(fd) != 0) {
        const int erro = errno;
        ::unlink(caminho.c_str());
        return falha_em(caminho, erro);
    }
    return {};
}

}  // namespace quintaver::plataforma
