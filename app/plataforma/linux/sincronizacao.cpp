// Forcing written data and folder entries to the disk.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "plataforma/linux/descritor.h"
#include "plataforma/linux/gancho.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {

namespace fs = std::filesystem;

namespace {

std::error_code erro_atual() {
    return {errno, std::generic_category()};
}

interno::Descritor abrir_pasta(const fs::path& pasta) {
    int fd;
    do {
        fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return interno::Descritor(fd);
}

}  // namespace

std::error_code sincronizar_arvore(const fs::path& pasta) {
    if (auto e = interno::pelo_gancho(OperacaoArquivo::sincronizar, pasta)) return e;
    const interno::Descritor fd = abrir_pasta(pasta);
    if (fd.get() < 0) return erro_atual();
    // One call for the whole volume: the kernel writes the files out together, far faster than a flush
    // of each file in turn.
    if (::syncfs(fd.get()) != 0) return erro_atual();
    return {};
}

std::error_code sincronizar_pasta(const fs::path& pasta) {
    if (auto e = interno::pelo_gancho(OperacaoArquivo::sincronizar_pasta, pasta)) return e;
    const interno::Descritor fd = abrir_pasta(pasta);
    if (fd.get() < 0) return erro_atual();
    int r;
    do {
        r = ::fsync(fd.get());
    } while (r != 0 && errno == EINTR);
    // A file system that cannot flush a folder on its own (EINVAL) makes its renames as durable as it
    // can: nothing more to ask of it.
    if (r != 0 && errno != EINVAL) return erro_atual();
    return {};
}

}  // namespace quintaver::plataforma
