#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "apoio/processo_teste.h"
#include "plataforma/plataforma.h"

extern char** environ;

namespace quintaver::plataforma {
namespace {

// Names of this run's own, so that nothing else the machine runs can answer for them (as root the
// test program also has a process list of its own: apoio/processos_proprios.h).
std::string nome_proprio(const std::string& nome) {
    return nome + "-" + std::to_string(::getpid()) + ".exe";
}

bool aparece(const std::string& nome) {
    auto nomes = processos_em_execucao();
    return std::find(nomes.begin(), nomes.end(), nome) != nomes.end();
}

TEST(Processos, InstantaneoMostraArgv0SemPastasEVidaAcompanhaOProcesso) {
    const std::string simples_nome = nome_proprio("AfterFX");
    const std::string com_pasta_nome = nome_proprio("Adobe Premiere Pro");
    testes::ProcessoFalso simples(simples_nome);
    testes::ProcessoFalso com_pasta("C:\\Program Files\\Adobe\\" + com_pasta_nome);
    ASSERT_TRUE(simples.ok());
    ASSERT_TRUE(com_pasta.ok());
    const std::uint32_t pid_simples = static_cast<std::uint32_t>(simples.pid());
    {
        auto nomes = processos_em_execucao();
        auto a = std::find(nomes.begin(), nomes.end(), simples_nome);
        auto b = std::find(nomes.begin(), nomes.end(), com_pasta_nome);
        ASSERT_NE(a, nomes.end());
        ASSERT_NE(b, nomes.end());
        EXPECT_EQ(a < b, simples.pid() < com_pasta.pid()) << "listed in pid order";
    }
    EXPECT_TRUE(processo_vivo(pid_simples));

    simples.matar();
    // Killed but not yet reaped: a zombie, which no longer runs.
    bool parou = false;
    for (int i = 0; i < 3000 && !parou; ++i) {
        parou = !processo_vivo(pid_simples);
        if (!parou) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(parou);
    simples.recolher();
    EXPECT_FALSE(processo_vivo(pid_simples));
    EXPECT_FALSE(aparece(simples_nome));
    EXPECT_TRUE(aparece(com_pasta_nome));
}

TEST(Processos, InstantaneoTemOProprioProcesso) {
    auto nomes = processos_em_execucao();
    EXPECT_FALSE(nomes.empty());
    EXPECT_TRUE(aparece(program_invocation_short_name));
}

// Processes that end between the listing of /proc and the read of their files drop out; the probe
// neither throws nor loses the processes that keep running.
TEST(Processos, InstantaneoSobProcessosQueNascemEMorrem) {
    const std::string nome = nome_proprio("AfterFX");
    testes::ProcessoFalso longo(nome);
    ASSERT_TRUE(longo.ok());
    std::atomic<bool> parar{false};
    std::thread churn([&] {
        std::string curto = "curto";
        char* argv[] = {curto.data(), nullptr};
        while (!parar) {
            pid_t pid = 0;
            if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) == 0)
                ::waitpid(pid, nullptr, 0);
        }
    });
    int faltou = 0;
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::string> nomes;
        EXPECT_NO_THROW(nomes = processos_em_execucao());
        if (std::find(nomes.begin(), nomes.end(), nome) == nomes.end()) ++faltou;
        EXPECT_NO_THROW((void)processo_vivo(static_cast<std::uint32_t>(longo.pid())));
    }
    parar = true;
    churn.join();
    EXPECT_EQ(faltou, 0);
}

TEST(Processos, PidsQueNaoRodam) {
    EXPECT_FALSE(processo_vivo(0));
    EXPECT_FALSE(processo_vivo(0xFFFFFFFFu));
    EXPECT_TRUE(processo_vivo(1));
    // Another user's process still counts as running: seen by a process of another user.
    if (::geteuid() == 0) {
        const auto eu = static_cast<std::uint32_t>(::getpid());
        EXPECT_EQ(testes::como_outro_usuario([eu] { return processo_vivo(eu) ? 0 : 1; }), 0);
    }
}

}  // namespace
}  // namespace quintaver::plataforma
