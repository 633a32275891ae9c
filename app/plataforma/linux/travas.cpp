#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

Resultado<TravaExclusiva> TravaExclusiva::travar(const fs::path& caminho) {
    int fd;
    do {
        fd = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return tl::unexpected(falha_em(caminho, errno).error());
    TravaExclusiva trava(alca_de(interno::Descritor(fd)));
    struct stat info {};
    if (::fstat(fd, &info) != 0) return tl::unexpected(falha_em(caminho, errno).error());
    // flock on a pipe or device would not guard anything, and another user's file could be held by
    // them forever.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return tl::unexpected(falha_em(caminho, EPERM).error());
    int r;
    do {
        r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return tl::unexpected(falha_em(caminho, errno).error());
    return trava;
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
    auto desistir = [&](int erro) {
        ::close(fd);
        ::unlink(caminho.c_str());
        return falha_em(caminho, erro);
    };
    if (auto erro = interno::escrever_tudo(fd, bytes)) return desistir(erro.value());
    if (::fsync(fd) != 0) return desistir(errno);
    if (::close(fd) != 0) {
        const int erro = errno;
        ::unlink(caminho.c_str());
        return falha_em(caminho, erro);
    }
    return {};
}

}  // namespace quintaver::plataforma
