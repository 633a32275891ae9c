
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/texto.h"
#include "plataforma/linux/descritor.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {

// The C library's descriptor calls, not a stream: a stream cannot open without blocking on a pipe,
// and the type must be checked on the opened file, not on a path that may change meanwhile.
std::optional<std::string> ler_arquivo(const std::filesystem::path& caminho, std::size_t limite) {
    try {
        int fd;
        do {
            fd = ::open(caminho.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return std::nullopt;
        interno::Descritor arquivo(fd);
        struct stat info {};
        if (::fstat(arquivo.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
        if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > limite) return std::nullopt;
        // The size is only a hint: /proc files report 0 and a file may grow while it is read.
        std::string conteudo;
        conteudo.reserve(static_cast<std::size_t>(info.st_size));
        char bloco[16 * 1024];
        for (;;) {
            const ssize_t lidos = ::read(arquivo.get(), bloco, sizeof bloco);
            if (lidos < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            if (lidos == 0) break;
            if (conteudo.size() + static_cast<std::size_t>(lidos) > limite) return std::nullopt;
            conteudo.append(bloco, static_cast<std::size_t>(lidos));
        }
        return conteudo;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> ler_arquivo_utf8(const std::filesystem::path& caminho, std::size_t limite) {
    auto texto = ler_arquivo(caminho, limite);
    if (!texto || !base::utf8_valido(*texto)) return std::nullopt;
    return texto;
}

}  // namespace quintaver::plataforma
