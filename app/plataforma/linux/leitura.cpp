#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/texto.h"
#include "plataforma/linux/descritor.h"
#include "plataforma/linux/gancho.h"
#include "plataforma/linux/interno.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {

namespace {

// The whole regular file, or the errno value that stopped the read (ENOENT: missing; EISDIR or EINVAL:
// not a regular file; EFBIG: larger than `limite`).
//
// The C library's descriptor calls, not a stream: a stream cannot open without blocking on a pipe,
// and the type must be checked on the opened file, not on a path that may change meanwhile.
Resultado<std::string, int> ler_inteiro(const std::filesystem::path& caminho, std::size_t limite) {
    try {
        int fd;
        do {
            fd = ::open(caminho.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return tl::unexpected(errno);
        interno::Descritor arquivo(fd);
        struct stat info {};
        if (::fstat(arquivo.get(), &info) != 0) return tl::unexpected(errno);
        if (!S_ISREG(info.st_mode)) return tl::unexpected(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
        if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > limite)
            return tl::unexpected(EFBIG);
        // The size is only a hint: /proc files report 0 and a file may grow while it is read.
        std::string conteudo;
        conteudo.reserve(static_cast<std::size_t>(info.st_size));
        char bloco[16 * 1024];
        for (;;) {
            const ssize_t lidos = ::read(arquivo.get(), bloco, sizeof bloco);
            if (lidos < 0) {
                if (errno == EINTR) continue;
                return tl::unexpected(errno);
            }
            if (lidos == 0) break;
            if (conteudo.size() + static_cast<std::size_t>(lidos) > limite) return tl::unexpected(EFBIG);
            conteudo.append(bloco, static_cast<std::size_t>(lidos));
        }
        return conteudo;
    } catch (...) {
        return tl::unexpected(ENOMEM);
    }
}

}  // namespace

std::optional<std::string> ler_arquivo(const std::filesystem::path& caminho, std::size_t limite) {
    auto conteudo = ler_inteiro(caminho, limite);
    if (!conteudo) return std::nullopt;
    return std::move(*conteudo);
}

std::optional<std::string> ler_arquivo_utf8(const std::filesystem::path& caminho, std::size_t limite) {
    auto texto = ler_arquivo(caminho, limite);
    if (!texto || !base::utf8_valido(*texto)) return std::nullopt;
    return texto;
}

std::error_code abre_para_ler(const std::filesystem::path& caminho) {
    if (auto erro = interno::pelo_gancho(OperacaoArquivo::ler, caminho)) return erro;
    const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    ::close(fd);
    return {};
}

Resultado<std::optional<std::string>> ler_arquivo_dados(const std::filesystem::path& caminho,
                                                        std::size_t limite) {
    if (auto erro = interno::pelo_gancho(OperacaoArquivo::ler, caminho)) return falha(erro.message());
    auto conteudo = ler_inteiro(caminho, limite);
    if (conteudo) return std::optional<std::string>(std::move(*conteudo));
    switch (conteudo.error()) {
        case ENOENT:  // missing
        case EISDIR:  // not a regular file: nothing of ours to lose by replacing it
        case EINVAL:
        case EFBIG:  // larger than any record of ours
            return std::optional<std::string>();
        default:
            return falha(interno::texto_errno(conteudo.error()));
    }
}

}  // namespace quintaver::plataforma
