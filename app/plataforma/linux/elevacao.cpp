#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "plataforma/linux/interno.h"
#include "plataforma/plataforma.h"

extern char** environ;

namespace quintaver::plataforma {

namespace fs = std::filesystem;

std::string linha_parametros(const std::vector<std::string>& argumentos) {
    std::string linha;
    for (const auto& a : argumentos) {
        if (!linha.empty()) linha += ' ';
        linha += '"';
        linha += a;
        linha += '"';
    }
    return linha;
}

Resultado<std::uint32_t, FalhaElevacao> executar_elevado(const std::vector<std::string>& argumentos,
                                                         bool direto) {
    auto exe = caminho_executavel();
    if (!exe) return tl::unexpected(FalhaElevacao{MotivoElevacao::sem_caminho, exe.error().texto});
    return interno::executar_elevado_com(*exe, argumentos, direto || ::geteuid() == 0);
}

namespace interno {

namespace {

tl::unexpected<FalhaElevacao> falha_elevacao(MotivoElevacao motivo, std::string detalhe = {}) {
    return tl::unexpected(FalhaElevacao{motivo, std::move(detalhe)});
}

}  // namespace

// The arguments travel as an argument vector, never through a shell, so no quoting is involved here.
Resultado<std::uint32_t, FalhaElevacao> executar_elevado_com(const fs::path& executavel,
                                                             const std::vector<std::string>& argumentos,
                                                             bool direto, const std::string& elevador) {
    std::vector<std::string> textos;
    if (!direto) textos.push_back(elevador);
    textos.push_back(executavel.string());
    textos.insert(textos.end(), argumentos.begin(), argumentos.end());
    std::vector<char*> argv;
    for (auto& t : textos) argv.push_back(t.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int erro = direto ? ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ)
                      : ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (erro != 0) return falha_elevacao(MotivoElevacao::nao_pediu, texto_errno(erro));

    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return falha_elevacao(MotivoElevacao::sem_status, texto_errno(errno));
    if (!WIFEXITED(status)) return falha_elevacao(MotivoElevacao::sem_status);
    int codigo = WEXITSTATUS(status);
    if (!direto && codigo == 126) return falha_elevacao(MotivoElevacao::recusada);
    if (!direto && codigo == 127) return falha_elevacao(MotivoElevacao::nao_pediu);
    return static_cast<std::uint32_t>(codigo);
}

}  // namespace interno

}  // namespace quintaver::plataforma
