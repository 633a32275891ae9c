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

#include "plataforma/plataforma.h"

extern char** environ;

namespace quintaver::plataforma {
namespace {

// `sleep` started under another argv[0], as a Windows host would show up.
pid_t iniciar_sleep_como(std::string argv0) {
    std::string segundos = "60";
    char* argv[] = {argv0.data(), segundos.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

bool aparece(const std::string& nome) {
    auto nomes = processos_em_execucao();
    return std::find(nomes.begin(), nomes.end(), nome) != nomes.end();
}

TEST(Processos, InstantaneoMostraArgv0SemPastasEVidaAcompanhaOProcesso) {
    pid_t simples = iniciar_sleep_como("AfterFX.exe");
    pid_t com_pasta = iniciar_sleep_como("C:\\Program Files\\Adobe\\Adobe Premiere Pro.exe");
    ASSERT_GT(simples, 0);
    ASSERT_GT(com_pasta, 0);
    EXPECT_TRUE(aparece("AfterFX.exe"));
    EXPECT_TRUE(aparece("Adobe Premiere Pro.exe"));
    EXPECT_TRUE(processo_vivo(static_cast<std::uint32_t>(simples)));
    {
        auto nomes = processos_em_execucao();
        auto a = std::find(nomes.begin(), nomes.end(), "AfterFX.exe") - nomes.begin();
        auto b = std::find(nomes.begin(), nomes.end(), "Adobe Premiere Pro.exe") - nomes.begin();
        EXPECT_EQ(a < b, simples < com_pasta) << "listed in pid order";
    }

    ::kill(simples, SIGKILL);
    // Killed but not yet reaped: a zombie, which no longer runs.
    bool parou = false;
    for (int i = 0; i < 500 && !parou; ++i) {
        parou = !processo_vivo(static_cast<std::uint32_t>(simples));
        if (!parou) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(parou);
    ::waitpid(simples, nullptr, 0);
    EXPECT_FALSE(processo_vivo(static_cast<std::uint32_t>(simples)));
    EXPECT_FALSE(aparece("AfterFX.exe"));

    ::kill(com_pasta, SIGKILL);
    ::waitpid(com_pasta, nullptr, 0);
}

TEST(Processos, InstantaneoTemOProprioProcesso) {
    auto nomes = processos_em_execucao();
    EXPECT_FALSE(nomes.empty());
    EXPECT_TRUE(aparece(program_invocation_short_name));
}

// Processes that end between the listing of /proc and the read of their files drop out; the probe
// neither throws nor loses the processes that keep running.
TEST(Processos, InstantaneoSobProcessosQueNascemEMorrem) {
    std::atomic<bool> parar{false};
    std::thread churn([&] {
        std::string nome = "curto";
        char* argv[] = {nome.data(), nullptr};
        while (!parar) {
            pid_t pid = 0;
            if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) == 0)
                ::waitpid(pid, nullptr, 0);
        }
    });
    pid_t longo = iniciar_sleep_como("AfterFX.exe");
    ASSERT_GT(longo, 0);
    // Until it has run exec it shows under this program's name.
    for (int i = 0; i < 500 && !aparece("AfterFX.exe"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int faltou = 0;
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::string> nomes;
        ASSERT_NO_THROW(nomes = processos_em_execucao());
        if (std::find(nomes.begin(), nomes.end(), "AfterFX.exe") == nomes.end()) ++faltou;
        ASSERT_NO_THROW((void)processo_vivo(static_cast<std::uint32_t>(longo)));
    }
    parar = true;
    churn.join();
    EXPECT_EQ(faltou, 0);
    ::kill(longo, SIGKILL);
    ::waitpid(longo, nullptr, 0);
}

TEST(Processos, PidsQueNaoRodam) {
    EXPECT_FALSE(processo_vivo(0));
    EXPECT_FALSE(processo_vivo(0xFFFFFFFFu));
    EXPECT_TRUE(processo_vivo(1));  // another user's process still counts as running
}

}  // namespace
}  // namespace quintaver::plataforma
