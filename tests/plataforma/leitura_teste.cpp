// The one reader of the program's small files, against real files, pipes and devices. A reader that
// blocked would hang here until the test run's time limit.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "apoio/ambiente.h"
#include "apoio/processo_teste.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(Arquivo, SoArquivosRegularesInteiros) {
    testes::PastaTemporaria pasta;
    const fs::path p = pasta.caminho();
    testes::gravar_arquivo(p / "nul", "[\"abc\"]\0[\"x\"]"s);
    testes::gravar_arquivo(p / "vazio", "");
    fs::create_symlink(p / "nul", p / "link");
    fs::create_directory(p / "pasta");
    ASSERT_EQ(::mkfifo((p / "fila").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((p / "fila-rw").c_str(), 0666), 0);

    const std::pair<fs::path, std::optional<std::string>> casos[] = {
        {p / "nul", "[\"abc\"]\0[\"x\"]"s}, {p / "vazio", ""},           {p / "link", "[\"abc\"]\0[\"x\"]"s},
        {p / "ausente", std::nullopt},      {p / "pasta", std::nullopt}, {p / "fila", std::nullopt},
        {p / "fila-rw", std::nullopt},      {"/dev/null", std::nullopt}, {"/dev/zero", std::nullopt},
        {"/dev/urandom", std::nullopt},
    };
    for (const auto& [caminho, esperado] : casos) EXPECT_EQ(ler_arquivo(caminho), esperado) << caminho;
}

TEST(Arquivo, LimiteDeTamanho) {
    testes::PastaTemporaria pasta;
    const fs::path alvo = pasta.caminho() / "grande";
    testes::gravar_arquivo(alvo, std::string(100, 'a'));
    EXPECT_EQ(ler_arquivo(alvo, 100), std::string(100, 'a'));
    EXPECT_EQ(ler_arquivo(alvo, 99), std::nullopt);
    testes::gravar_arquivo(alvo, std::string(LIMITE_ARQUIVO_PEQUENO + 1, 'a'));
    EXPECT_EQ(ler_arquivo(alvo), std::nullopt);
}

TEST(Arquivo, ArquivosDoSistemaSemTamanhoDeclarado) {
    // /proc reports a size of 0 for files that hold text.
    auto status = ler_arquivo("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Pid:"), std::string::npos);
    EXPECT_EQ(ler_arquivo("/proc/self/status", 8), std::nullopt);
}

// Root reads every file, so as root `ler` runs in a child that has dropped to another user, in a folder
// that user can reach (the run's temporary root is root's alone): a readable file "aberto" and an
// unreadable "fechado", both holding "x". Answers `ler`'s status.
int com_arquivo_sem_permissao(const std::function<int(const fs::path&)>& ler) {
    std::string modelo = testes::raiz_temporaria().string() + "-leitura-XXXXXX";
    if (::mkdtemp(modelo.data()) == nullptr) return 100;
    const fs::path pasta = modelo;
    fs::permissions(pasta, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    testes::gravar_arquivo(pasta / "aberto", "x");
    testes::gravar_arquivo(pasta / "fechado", "x");
    fs::permissions(pasta / "aberto", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(pasta / "fechado", fs::perms::none);
    auto no_filho = [&] { return ler(pasta); };
    const int status = ::geteuid() == 0 ? testes::como_outro_usuario(no_filho) : no_filho();
    fs::remove_all(pasta);
    return status;
}

TEST(Arquivo, SemPermissaoDeLeitura) {
    // 1: the readable file was not read (the fixture is wrong); 2: the unreadable one was.
    EXPECT_EQ(com_arquivo_sem_permissao([](const fs::path& pasta) {
                  if (ler_arquivo(pasta / "aberto") != "x") return 1;
                  return ler_arquivo(pasta / "fechado") == std::nullopt ? 0 : 2;
              }),
              0);
}

TEST(Arquivo, Utf8) {
    testes::PastaTemporaria pasta;
    testes::gravar_arquivo(pasta.caminho() / "a", "ação");
    testes::gravar_arquivo(pasta.caminho() / "b", "a\xFF");
    EXPECT_EQ(ler_arquivo_utf8(pasta.caminho() / "a"), "ação");
    EXPECT_EQ(ler_arquivo_utf8(pasta.caminho() / "b"), std::nullopt);
}

// A data file read for a change tells "no record here" (the change may start from the empty one) from a
// file that is there and cannot be read (the change must not start at all).
TEST(ArquivoDados, AusenteOuIlegivel) {
    testes::PastaTemporaria pasta;
    const fs::path p = pasta.caminho();
    testes::gravar_arquivo(p / "fila.json", "[\"a\"]");
    testes::gravar_arquivo(p / "grande", std::string(101, 'a'));
    fs::create_directory(p / "pasta");
    ASSERT_EQ(::mkfifo((p / "pipe").c_str(), 0600), 0);
    struct Caso {
        fs::path caminho;
        std::optional<std::string> conteudo;
    };
    const Caso casos[] = {
        {p / "fila.json", "[\"a\"]"}, {p / "ausente", std::nullopt}, {p / "pasta", std::nullopt},
        {p / "pipe", std::nullopt},   {"/dev/zero", std::nullopt},   {p / "grande", std::nullopt},
    };
    for (const auto& caso : casos) {
        auto lido = ler_arquivo_dados(caso.caminho, 100);
        ASSERT_TRUE(lido) << caso.caminho << ": " << lido.error().texto;
        EXPECT_EQ(*lido, caso.conteudo) << caso.caminho;
    }

    // An I/O error (through the seam, as a failing disk gives it): a failure with the system's text.
    const std::error_code eio = std::make_error_code(std::errc::io_error);
    definir_gancho_arquivo([&](OperacaoArquivo operacao, const fs::path& caminho) {
        return operacao == OperacaoArquivo::ler && caminho == p / "fila.json" ? eio : std::error_code();
    });
    auto falhou = ler_arquivo_dados(p / "fila.json");
    definir_gancho_arquivo({});
    ASSERT_FALSE(falhou);
    EXPECT_EQ(falhou.error().texto, eio.message());
    // The plain reader is untouched by that seam.
    EXPECT_EQ(ler_arquivo(p / "fila.json"), "[\"a\"]");
}

TEST(ArquivoDados, SemPermissaoDeLeituraEFalha) {
    // 1: the readable file was not read; 2: the unreadable one read as a record or as absent.
    EXPECT_EQ(com_arquivo_sem_permissao([](const fs::path& pasta) {
                  const auto aberto = ler_arquivo_dados(pasta / "aberto");
                  if (!aberto || *aberto != std::optional<std::string>("x")) return 1;
                  return ler_arquivo_dados(pasta / "fechado") ? 2 : 0;
              }),
              0);
}

}  // namespace
}  // namespace quintaver::plataforma
