/*
 * Replaces a file's content by writing a temporary file in the same folder, flushing it to disk
 * and renaming it over the destination. Failures up to the rename remove the temporary file and
 * leave the destination as it was.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "plataforma/linux/descritor.h"
#include "plataforma/linux/interno.h"

namespace quintaver::plataforma::interno {

namespace fs = std::filesystem;

Resultado<void> gravar_substituindo(const fs::path& destino, std::string_view conteudo, unsigned modo) {
    std::string modelo = destino.string() + ".XXXXXX";
    int fd = ::mkostemp(modelo.data(), O_CLOEXEC);
    if (fd < 0) return falha(destino.string() + ": " + texto_errno(errno));
    auto desistir = [&](int erro) {
        ::close(fd);
        ::unlink(modelo.c_str());
        return falha(destino.string() + ": " + texto_errno(erro));
    };
    if (::fchmod(fd, static_cast<mode_t>(modo)) != 0) return desistir(errno);
    if (auto erro = escrever_tudo(fd, conteudo)) return desistir(erro.value());
    // The data must reach the disk before the rename, or a power cut could leave the new name on
    // incomplete content.
    if (::fsync(fd) != 0) return desistir(errno);
    // `desistir` is not used from here on, because it would close the descriptor a second time.
    if (::close(fd) != 0) {
        int erro = errno;
        ::unlink(modelo.c_str());
        return falha(destino.string() + ": " + texto_errno(erro));
    }
    if (::rename(modelo.c_str(), destino.c_str()) != 0) {
        int erro = errno;
        ::unlink(modelo.c_str());
        return falha(destino.string() + ": " + texto_errno(erro));
    }
    // The rename survives a power cut only once its folder reaches the disk.
    const fs::path pasta = destino.has_parent_path() ? destino.parent_path() : fs::path(".");
    // A failure here is reported although the new content is already in place.
    if (auto ec = sincronizar_pasta(pasta)) return falha(destino.string() + ": " + ec.message());
    return {};
}

}  // namespace quintaver::plataforma::interno
