#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "plataforma/linux/interno.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {

namespace fs = std::filesystem;

Resultado<fs::path> caminho_executavel() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return falha(ec.message());
    return p;
}

std::uint32_t id_processo() {
    return static_cast<std::uint32_t>(::getpid());
}

namespace interno {

std::string arquivo_do_mutex(std::string_view nome) {
    std::string arquivo = "quintaver-";
    for (char c : nome) {
        bool simples = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
        arquivo += simples ? c : '-';
    }
    return arquivo + ".lock";
}

}  // namespace interno

// The name becomes a lock file; the flock is released by the kernel when the holder ends, so a crashed
// instance never leaves the name taken.
std::pair<EstadoMutex, std::unique_ptr<MutexNomeado>> MutexNomeado::criar(std::string_view nome) {
    fs::path pasta = variavel("XDG_RUNTIME_DIR").value_or(pasta_temporaria().string());
    fs::path arquivo = pasta / interno::arquivo_do_mutex(nome);
    int fd = ::open(arquivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {EstadoMutex::falhou, nullptr};
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        int erro = errno;
        ::close(fd);
        return {erro == EWOULDBLOCK ? EstadoMutex::ja_existe : EstadoMutex::falhou, nullptr};
    }
    return {EstadoMutex::criado, std::unique_ptr<MutexNomeado>(new MutexNomeado(fd))};
}

MutexNomeado::~MutexNomeado() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace quintaver::plataforma
