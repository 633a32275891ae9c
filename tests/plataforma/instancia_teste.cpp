#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apoio/ambiente.h"
#include "plataforma/linux/interno.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {
namespace {

constexpr std::string_view nome_mutex = "Local\\QuintaverApp-instancia";

// What a second process sees when it asks for the mutex (the child only opens a file and exits).
EstadoMutex estado_em_outro_processo(std::string_view nome) {
    pid_t pid = ::fork();
    if (pid == 0) {
        auto [estado, mutex] = MutexNomeado::criar(nome);
        ::_exit(static_cast<int>(estado));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return static_cast<EstadoMutex>(WEXITSTATUS(status));
}

TEST(Instancia, MutexVistoComoOcupadoPorOutroProcessoEnquantoVive) {
    {
        auto [estado, mutex] = MutexNomeado::criar(nome_mutex);
        ASSERT_EQ(estado, EstadoMutex::criado);
        ASSERT_NE(mutex, nullptr);
        EXPECT_EQ(estado_em_outro_processo(nome_mutex), EstadoMutex::ja_existe);
        EXPECT_EQ(MutexNomeado::criar(nome_mutex).first, EstadoMutex::ja_existe);
        EXPECT_EQ(estado_em_outro_processo("Local\\OutroNome"), EstadoMutex::criado);
    }
    EXPECT_EQ(estado_em_outro_processo(nome_mutex), EstadoMutex::criado);
    auto arquivo =
        std::filesystem::path(*variavel("XDG_RUNTIME_DIR")) / "quintaver-Local-QuintaverApp-instancia.lock";
    EXPECT_TRUE(std::filesystem::exists(arquivo));
}

TEST(Instancia, MutexSemPastaFalha) {
    testes::PastaTemporaria pasta;
    testes::VariavelTemporaria runtime("XDG_RUNTIME_DIR", (pasta.caminho() / "nao-existe").string());
    EXPECT_EQ(MutexNomeado::criar(nome_mutex).first, EstadoMutex::falhou);
}

TEST(Instancia, NomeDoArquivoDoMutexNaoSaiDaPasta) {
    EXPECT_EQ(interno::arquivo_do_mutex("Local\\QuintaverApp-instancia"),
              "quintaver-Local-QuintaverApp-instancia.lock");
    EXPECT_EQ(interno::arquivo_do_mutex("../x/y"), "quintaver-..-x-y.lock");
}

TEST(Instancia, CaminhoEIdDoProprioProcesso) {
    auto exe = caminho_executavel();
    ASSERT_TRUE(exe);
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_TRUE(std::filesystem::equivalent(*exe, "/proc/self/exe"));
    EXPECT_EQ(id_processo(), static_cast<std::uint32_t>(::getpid()));
}

}  // namespace
}  // namespace quintaver::plataforma
