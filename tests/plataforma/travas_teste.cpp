// The exclusive lock of shared data files and the flushed creation of a file, with real processes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// With a time limit: a held lock is waited for and then refused as timed out; a holder that ended, or
// lets go meanwhile, hands it over.
TEST(TravaExclusiva, ComLimiteEsperaETomaAQueFoiSolta) {
    testes::PastaTemporaria pasta;
    const fs::path trava = pasta.caminho() / "efeito.lock";
    const auto pouco = std::chrono::milliseconds(50);
    {
        auto posse = TravaExclusiva::travar(trava);
        ASSERT_TRUE(posse);
        auto outra = TravaExclusiva::travar(trava, pouco);
        ASSERT_FALSE(outra);
        EXPECT_EQ(outra.error(), std::errc::timed_out);
    }
    EXPECT_TRUE(TravaExclusiva::travar(trava, pouco));

    // A child takes it and says so through a pipe; it lets go only when it ends, which the test causes.
    int pronto[2], fim[2];
    ASSERT_EQ(::pipe(pronto), 0);
    ASSERT_EQ(::pipe(fim), 0);
    const pid_t filho = ::fork();
    if (filho == 0) {
        ::close(fim[1]);
        auto posse = TravaExclusiva::travar(trava);
        char c = posse ? 'y' : 'n';
        if (::write(pronto[1], &c, 1) != 1) ::_exit(3);
        (void)::read(fim[0], &c, 1);
        ::_exit(0);
    }
    ASSERT_GT(filho, 0);
    char c = 0;
    ASSERT_EQ(::read(pronto[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(TravaExclusiva::travar(trava, pouco).error(), std::errc::timed_out);
    std::thread soltar([&] {
        ::close(fim[1]);
        int status = 0;
        ::waitpid(filho, &status, 0);
    });
    auto tomada = TravaExclusiva::travar(trava, std::chrono::minutes(5));
    soltar.join();
    EXPECT_TRUE(tomada);
    for (int fd : {pronto[0], pronto[1], fim[0]}) ::close(fd);

    // Through the seam, as every file operation.
    definir_gancho_arquivo([](OperacaoArquivo operacao, const fs::path&) {
        return operacao == OperacaoArquivo::travar ? std::make_error_code(std::errc::timed_out)
                                                   : std::error_code();
    });
    auto pela_costura = TravaExclusiva::travar(pasta.caminho() / "outra.lock", pouco);
    definir_gancho_arquivo({});
    ASSERT_FALSE(pela_costura);
    EXPECT_FALSE(fs::exists(pasta.caminho() / "outra.lock"));
}

// A second name of a file is never locked: it could be anyone's file.
TEST(TravaExclusiva, LinkFisicoRecusado) {
    testes::PastaTemporaria pasta;
    testes::gravar_arquivo(pasta.caminho() / "alheio", "x");
    fs::create_hard_link(pasta.caminho() / "alheio", pasta.caminho() / "efeito.lock");
    EXPECT_FALSE(TravaExclusiva::travar(pasta.caminho() / "efeito.lock"));
    auto com_limite = TravaExclusiva::travar(pasta.caminho() / "efeito.lock", std::chrono::milliseconds(1));
    ASSERT_FALSE(com_limite);
    EXPECT_EQ(com_limite.error(), std::errc::operation_not_permitted);
}

// The folder of shared lock files is made with its parents, and refused where someone else could delete
// or replace a lock file: a link, a folder others may write into.
TEST(PrepararPastaTravas, SoPastaQueSoEsteUsuarioMuda) {
    testes::PastaTemporaria pasta;
    const fs::path travas = pasta.caminho() / "a" / "b" / "travas";
    EXPECT_FALSE(preparar_pasta_travas(travas));
    EXPECT_FALSE(preparar_pasta_travas(travas)) << "an existing one is fine";
    EXPECT_TRUE(fs::is_directory(travas));
    fs::permissions(travas, fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(preparar_pasta_travas(travas), std::errc::operation_not_permitted);
    fs::create_directory_symlink(pasta.caminho() / "a", pasta.caminho() / "link");
    EXPECT_EQ(preparar_pasta_travas(pasta.caminho() / "link"), std::errc::operation_not_permitted);
    testes::gravar_arquivo(pasta.caminho() / "arquivo", "");
    EXPECT_TRUE(preparar_pasta_travas(pasta.caminho() / "arquivo"));
}

// A rename that never replaces what stands at its target, a file or an empty folder.
TEST(RenomearSemSubstituir, NaoSubstituiNada) {
    testes::PastaTemporaria pasta;
    const fs::path p = pasta.caminho();
    fs::create_directories(p / "copia");
    testes::gravar_arquivo(p / "copia" / "x", "1");
    fs::create_directories(p / "vazia");
    testes::gravar_arquivo(p / "arquivo", "2");
    for (const char* alvo : {"vazia", "arquivo"})
        EXPECT_EQ(renomear_sem_substituir(p / "copia", p / alvo), std::errc::file_exists) << alvo;
    EXPECT_TRUE(fs::is_empty(p / "vazia"));
    EXPECT_FALSE(renomear_sem_substituir(p / "copia", p / "nova"));
    EXPECT_EQ(plataforma::ler_arquivo(p / "nova" / "x"), "1");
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
