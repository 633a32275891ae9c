/*
 * Runs a program elevated, or directly when asked to or already root, and returns its status as 32
 * bits. The public function finds the running program's own path and passes it to the inner one,
 * which spawns the child with standard output on a pipe, reads that pipe to its end and then waits
 * for the child. The last output line can supply a status wider than an 8-bit exit code; without
 * it the exit code is the result or maps to a failure reason.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string_view>

#include "plataforma/linux/descritor.h"
#include "plataforma/linux/interno.h"
#include "plataforma/plataforma.h"

extern char** environ;

namespace quintaver::plataforma {

namespace fs = std::filesystem;

Resultado<std::uint32_t, FalhaElevacao> executar_elevado(const std::vector<std::string>& argumentos,
                                                         bool direto) {
    auto exe = caminho_executavel();
    if (!exe) return tl::unexpected(FalhaElevacao{MotivoElevacao::sem_caminho, exe.error().texto});
    return interno::executar_elevado(*exe, argumentos, direto || ::geteuid() == 0);
}

namespace interno {

namespace {

tl::unexpected<FalhaElevacao> falha_elevacao(MotivoElevacao motivo, std::string detalhe = {}) {
    return tl::unexpected(FalhaElevacao{motivo, std::move(detalhe)});
}

struct FimAcoes {
    void operator()(posix_spawn_file_actions_t* a) const noexcept { ::posix_spawn_file_actions_destroy(a); }
};

// The whole exit status from the last line of the child's output ("quintaver-status <n>", written by
// the maintenance modes), when present.
std::optional<std::uint32_t> status_informado(std::string_view saida, int codigo_saida) {
    constexpr std::string_view prefixo = "quintaver-status ";
    // One trailing line feed is dropped, or the search below would find the empty text after it
    // instead of the last line.
    if (saida.ends_with('\n')) saida.remove_suffix(1);
    const auto quebra = saida.rfind('\n');
    const std::string_view linha = quebra == std::string_view::npos ? saida : saida.substr(quebra + 1);
    if (!linha.starts_with(prefixo)) return std::nullopt;
    const std::string_view numero = linha.substr(prefixo.size());
    std::uint32_t valor = 0;
    const auto [fim, ec] = std::from_chars(numero.data(), numero.data() + numero.size(), valor);
    // The rest of the line must be exactly one number that fits 32 bits, so "12x", an empty number
    // and an overflow are rejected.
    if (ec != std::errc() || fim != numero.data() + numero.size() || numero.empty() || numero.front() == '+')
        return std::nullopt;
    // Only a line that agrees with the 8 bits the system kept is the child's own report.
    if ((valor & 0xFFu) != static_cast<std::uint32_t>(codigo_saida)) return std::nullopt;
    // With 259 reported and exit code 3, 259 & 0xFF is 3 and 259 is returned; with exit code 4 the
    // line is ignored.
    return valor;
}

// Everything the child writes, keeping only the tail: the status line is the last one.
std::string ler_ate_o_fim(int fd) {
    constexpr std::size_t limite = 64 * 1024;
    std::string saida;
    char bloco[4096];
    for (;;) {
        const ssize_t n = ::read(fd, bloco, sizeof bloco);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        saida.append(bloco, static_cast<std::size_t>(n));
        // Past 65536 bytes only the last 32768 stay, which bounds memory however much the child
        // prints.
        if (saida.size() > limite) saida.erase(0, saida.size() - limite / 2);
    }
    return saida;
}

}  // namespace

// The arguments travel as an argument vector, never through a shell, so no quoting is involved here.
Resultado<std::uint32_t, FalhaElevacao> executar_elevado(const fs::path& executavel,
                                                         const std::vector<std::string>& argumentos,
                                                         bool direto, const std::string& elevador) {
    std::vector<std::string> textos;
    if (!direto) textos.push_back(elevador);
    textos.push_back(executavel.string());
    textos.insert(textos.end(), argumentos.begin(), argumentos.end());
    std::vector<char*> argv;
    // These pointers refer into `textos`, so it must be complete before this loop and stay
    // unchanged until the spawn.
    for (auto& t : textos) argv.push_back(t.data());
    argv.push_back(nullptr);

    // The child's standard output comes back through a pipe: its last line may carry the whole status.
    int canal[2];
    if (::pipe2(canal, O_CLOEXEC) != 0) return falha_elevacao(MotivoElevacao::nao_pediu, texto_errno(errno));
    Descritor leitura(canal[0]);
    Descritor escrita(canal[1]);
    posix_spawn_file_actions_t acoes;
    if (int e = ::posix_spawn_file_actions_init(&acoes); e != 0)
        return falha_elevacao(MotivoElevacao::nao_pediu, texto_errno(e));
    std::unique_ptr<posix_spawn_file_actions_t, FimAcoes> guarda_acoes(&acoes);
    // Both pipe ends are close-on-exec, but the duplicate on standard output is not, so it
    // survives into the child.
    if (int e = ::posix_spawn_file_actions_adddup2(&acoes, escrita.get(), STDOUT_FILENO); e != 0)
        return falha_elevacao(MotivoElevacao::nao_pediu, texto_errno(e));

    pid_t pid = 0;
    int erro = direto ? ::posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), environ)
                      : ::posix_spawnp(&pid, argv[0], &acoes, nullptr, argv.data(), environ);
    if (erro != 0) return falha_elevacao(MotivoElevacao::nao_pediu, texto_errno(erro));
    (void)escrita.fechar();
    // Reading comes before waiting, since a child that fills the pipe would block and never exit.
    // The read ends only once no write end is open, hence the parent's copy is closed first.
    const std::string saida = ler_ate_o_fim(leitura.get());

    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return falha_elevacao(MotivoElevacao::sem_status, texto_errno(errno));
    if (!WIFEXITED(status)) return falha_elevacao(MotivoElevacao::sem_status);
    int codigo = WEXITSTATUS(status);
    if (auto inteiro = status_informado(saida, codigo)) return *inteiro;
    // 126 and 127 have the elevator's meaning only when one was used; in a direct run they are the
    // program's own status.
    if (!direto && codigo == 126) return falha_elevacao(MotivoElevacao::recusada);
    if (!direto && codigo == 127) return falha_elevacao(MotivoElevacao::nao_pediu);
    return static_cast<std::uint32_t>(codigo);
}

}  // namespace interno

}  // namespace quintaver::plataforma
