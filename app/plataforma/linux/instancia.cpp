#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "plataforma/linux/descritor.h"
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

namespace {

// Only this user may make, hold or replace the lock: a folder another user can write into (the shared
// temporary folder) would let them take the name first and keep every start of ours from running.
enum class Confianca { confiavel, ausente, nao_confiavel };

Confianca verificar_pasta(const fs::path& pasta) {
    struct stat info {};
    if (::lstat(pasta.c_str(), &info) != 0)
        return errno == ENOENT ? Confianca::ausente : Confianca::nao_confiavel;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return Confianca::nao_confiavel;
    return Confianca::confiavel;
}

}  // namespace

fs::path MutexNomeado::pasta() {
    if (auto runtime = variavel("XDG_RUNTIME_DIR")) return fs::path(*runtime);
    return pasta_temporaria() / ("quintaver-" + std::to_string(::geteuid()));
}

// The name becomes a lock file; the flock is released by the kernel when the holder ends, so a crashed
// instance never leaves the name taken.
std::pair<EstadoMutex, std::unique_ptr<MutexNomeado>> MutexNomeado::criar(std::string_view nome) {
    const fs::path pasta = MutexNomeado::pasta();
    if (!variavel("XDG_RUNTIME_DIR") && ::mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST)
        return {EstadoMutex::falhou, nullptr};
    switch (verificar_pasta(pasta)) {
        case Confianca::ausente:
            return {EstadoMutex::falhou, nullptr};
        case Confianca::nao_confiavel:
            return {EstadoMutex::nao_confiavel, nullptr};
        case Confianca::confiavel:
            break;
    }
    const fs::path arquivo = pasta / interno::arquivo_do_mutex(nome);
    int fd = ::open(arquivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    // A link or a folder in the lock's place was not made by this program.
    if (fd < 0)
        return {errno == ELOOP || errno == EISDIR ? EstadoMutex::nao_confiavel : EstadoMutex::falhou,
                nullptr};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return {EstadoMutex::nao_confiavel, nullptr};
    }
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        int erro = errno;
        ::close(fd);
        return {erro == EWOULDBLOCK ? EstadoMutex::ja_existe : EstadoMutex::falhou, nullptr};
    }
    return {EstadoMutex::criado,
            std::unique_ptr<MutexNomeado>(new MutexNomeado(alca_de(interno::Descritor(fd))))};
}

MutexNomeado::~MutexNomeado() = default;

}  // namespace quintaver::plataforma
