// The exclusive lock of shared data files and the flushed creation of a file, with real processes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "apoio/ambiente.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {
namespace {

namespace fs = std::filesystem;

// Read, add one, rewrite in place: without the lock, concurrent rounds overwrite each other.
void somar_um(const fs::path& trava, const fs::path& contador) {
    auto posse = TravaExclusiva::travar(trava);
    if (!posse) ::_exit(3);
    const int valor = std::stoi(plataforma::ler_arquivo(contador).value_or("0"));
    testes::gravar_arquivo(contador, std::to_string(valor + 1));
}

TEST(TravaExclusiva, ProcessosEThreadsNaoPerdemRodadas) {
    testes::PastaTemporaria pasta;
    const fs::path trava = pasta.caminho() / "contador.lock";
    const fs::path contador = pasta.caminho() / "contador";
    testes::gravar_arquivo(contador, "0");
    constexpr int processos = 6, threads = 2, rodadas = 150;
    std::vector<pid_t> filhos;
    for (int p = 0; p < processos; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<std::thread> ts;
            for (int t = 0; t < threads; ++t)
                ts.emplace_back([&] {
                    for (int i = 0; i < rodadas; ++i) somar_um(trava, contador);
                });
            for (auto& t : ts) t.join();
            ::_exit(0);
        }
        ASSERT_GT(pid, 0);
        filhos.push_back(pid);
    }
    for (pid_t pid : filhos) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(plataforma::ler_arquivo(contador), std::to_string(processos * threads * rodadas));
}

TEST(TravaExclusiva, SoArquivoRegularDoUsuario) {
    testes::PastaTemporaria pasta;
    const fs::path p = pasta.caminho();
    ASSERT_EQ(::mkfifo((p / "fifo").c_str(), 0600), 0);
    fs::create_directory(p / "pasta");
    testes::gravar_arquivo(p / "alvo", "");
    fs::create_symlink(p / "alvo", p / "link");
    for (const char* nome : {"fifo", "pasta", "link"}) EXPECT_FALSE(TravaExclusiva::travar(p / nome)) << nome;
    EXPECT_FALSE(TravaExclusiva::travar(p / "nao-existe" / "x.lock"));
    auto posse = TravaExclusiva::travar(p / "nova.lock");
    ASSERT_TRUE(posse) << posse.error().texto;
    EXPECT_TRUE(fs::is_regular_file(p / "nova.lock"));
    // Released on destruction: the same thread takes it again at once.
    posse = TravaExclusiva::travar(p / "outra.lock");
    ASSERT_TRUE(posse);
    EXPECT_TRUE(TravaExclusiva::travar(p / "nova.lock"));
}

TEST(TravaExclusiva, DeOutroUsuarioRecusada) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file owned by another user";
    testes::PastaTemporaria pasta;
    const fs::path trava = pasta.caminho() / "fila.lock";
    testes::gravar_arquivo(trava, "");
    ASSERT_EQ(::chown(trava.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(TravaExclusiva::travar(trava));
}

TEST(CriarArquivoGravado, GravaNovoERecusaExistente) {
    testes::PastaTemporaria pasta;
    const fs::path alvo = pasta.caminho() / "novo";
    const std::string conteudo("a\0b", 3);
    ASSERT_TRUE(criar_arquivo_gravado(alvo, conteudo));
    EXPECT_EQ(plataforma::ler_arquivo(alvo), conteudo);
    auto de_novo = criar_arquivo_gravado(alvo, "x");
    ASSERT_FALSE(de_novo);
    EXPECT_NE(de_novo.error().texto.find(alvo.string()), std::string::npos);
    EXPECT_EQ(plataforma::ler_arquivo(alvo), conteudo);
    // A link in its place is never followed.
    fs::create_symlink(pasta.caminho() / "alvo-do-link", pasta.caminho() / "link");
    EXPECT_FALSE(criar_arquivo_gravado(pasta.caminho() / "link", "x"));
    EXPECT_FALSE(fs::exists(pasta.caminho() / "alvo-do-link"));
}

TEST(CriarArquivoGravado, FalhaPelaCosturaNaoCriaNada) {
    testes::PastaTemporaria pasta;
    const fs::path alvo = pasta.caminho() / "novo";
    const std::error_code cheio = std::make_error_code(std::errc::no_space_on_device);
    definir_gancho_arquivo([&](OperacaoArquivo operacao, const fs::path&) {
        return operacao == OperacaoArquivo::gravar ? cheio : std::error_code();
    });
    auto r = criar_arquivo_gravado(alvo, "x");
    definir_gancho_arquivo({});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().texto.find(cheio.message()), std::string::npos) << r.error().texto;
    EXPECT_FALSE(fs::exists(alvo));
}

}  // namespace
}  // namespace quintaver::plataforma
