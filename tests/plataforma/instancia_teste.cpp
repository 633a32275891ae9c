/*
 * Checks how a named mutex tells a first instance from a second, using lock files and real child
 * processes. MutexNomeado::criar answers with a state and a mutex, and the name stays taken for as
 * long as that mutex lives. The lock file goes to XDG_RUNTIME_DIR or, without it, to a folder for
 * the user under TMPDIR, where a wrong type, mode or owner is answered with nao_confiavel. The
 * last tests cover the file name made from a mutex name and the process's own path and id.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "apoio/ambiente.h"
#include "apoio/processo_teste.h"
#include "plataforma/linux/interno.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {
namespace {

constexpr std::string_view nome_mutex = "Local\\QuintaverApp-instancia";

// What a second process sees when it asks for the mutex (the child only opens a file and exits).
EstadoMutex estado_em_outro_processo(std::string_view nome) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // The state travels back as the exit code, so its values must fit in eight bits. _exit
        // skips the exit handlers and buffers copied from the parent.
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
        // The holder asking again is refused too; a lock owned by the process, such as a POSIX
        // record lock, would be granted twice.
        EXPECT_EQ(MutexNomeado::criar(nome_mutex).first, EstadoMutex::ja_existe);
        EXPECT_EQ(estado_em_outro_processo("Local\\OutroNome"), EstadoMutex::criado);
    }
    // The mutex ended with the block, so the name is free again.
    EXPECT_EQ(estado_em_outro_processo(nome_mutex), EstadoMutex::criado);
    auto arquivo =
        std::filesystem::path(*variavel("XDG_RUNTIME_DIR")) / "quintaver-Local-QuintaverApp-instancia.lock";
    // The file outlives the mutex: its presence does not mean that the name is taken.
    EXPECT_TRUE(std::filesystem::exists(arquivo));
}

TEST(Instancia, MutexSemPastaFalha) {
    testes::PastaTemporaria pasta;
    testes::VariavelTemporaria runtime("XDG_RUNTIME_DIR", (pasta.caminho() / "nao-existe").string());
    // A missing runtime folder is a failure of its own, with no fallback to the temporary folder.
    EXPECT_EQ(MutexNomeado::criar(nome_mutex).first, EstadoMutex::falhou);
}

// Without XDG_RUNTIME_DIR the lock goes to a folder of this user's own under the temporary folder.
class InstanciaSemRuntime : public ::testing::Test {
  protected:
    // Built first and destroyed last: the variables and paths below are made from it.
    testes::PastaTemporaria tmp;
    testes::VariavelTemporaria v_tmp{"TMPDIR", tmp.caminho().string()};
    testes::VariavelTemporaria v_runtime{"XDG_RUNTIME_DIR", nullptr};
    const std::filesystem::path pasta = tmp.caminho() / ("quintaver-" + std::to_string(::geteuid()));
    const std::filesystem::path arquivo = pasta / "quintaver-Local-QuintaverApp-instancia.lock";
};

TEST_F(InstanciaSemRuntime, PastaPropriaComModo700) {
    EXPECT_EQ(MutexNomeado::pasta(), pasta);
    auto [estado, mutex] = MutexNomeado::criar(nome_mutex);
    ASSERT_EQ(estado, EstadoMutex::criado);
    EXPECT_EQ(estado_em_outro_processo(nome_mutex), EstadoMutex::ja_existe);
    struct stat info {};
    // lstat, so that a link to a folder would not pass for one.
    ASSERT_EQ(::lstat(pasta.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::is_regular_file(arquivo));
}

TEST_F(InstanciaSemRuntime, PastaOuArquivoSuspeitoNaoEConfiavel) {
    namespace fs = std::filesystem;
    const fs::path outra = tmp.caminho() / "outra";
    fs::create_directory(outra);
    // Private like a proper lock folder, so in the link case only the link itself is wrong.
    fs::permissions(outra, fs::perms::owner_all, fs::perm_options::replace);
    struct Caso {
        const char* nome;
        void (*preparar)(const fs::path& pasta, const fs::path& arquivo, const fs::path& outra);
    };
    // Each case spoils one thing. Where the lock is at fault, the folder gets mode 0700 so that
    // the refusal can only come from the lock.
    const Caso casos[] = {
        {"folder open to others",
         [](const fs::path& p, const fs::path&, const fs::path&) {
             fs::create_directory(p);
             fs::permissions(p, fs::perms::all, fs::perm_options::replace);
         }},
        {"folder is a link",
         [](const fs::path& p, const fs::path&, const fs::path& o) { fs::create_directory_symlink(o, p); }},
        {"folder is a file",
         [](const fs::path& p, const fs::path&, const fs::path&) { testes::gravar_arquivo(p, ""); }},
        {"lock is a link",
         [](const fs::path& p, const fs::path& a, const fs::path& o) {
             fs::create_directory(p, o);
             fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
             // The target does not exist, so a creating open that followed the link would make it.
             fs::create_symlink(o / "x", a);
         }},
        {"lock is a pipe",
         [](const fs::path& p, const fs::path& a, const fs::path&) {
             fs::create_directory(p);
             fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
             // A failed ASSERT leaves only this lambda, and the loop goes on.
             ASSERT_EQ(::mkfifo(a.c_str(), 0600), 0);
         }},
        {"lock is a folder",
         [](const fs::path& p, const fs::path& a, const fs::path&) {
             fs::create_directories(a);
             fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
         }},
    };
    for (const auto& caso : casos) {
        // Frees the name for the next case; a link is removed without touching outra.
        fs::remove_all(pasta);
        caso.preparar(pasta, arquivo, outra);
        EXPECT_EQ(MutexNomeado::criar(nome_mutex).first, EstadoMutex::nao_confiavel) << caso.nome;
    }
}

TEST_F(InstanciaSemRuntime, TravaDeOutroUsuarioNaoEConfiavel) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files owned by another user";
    constexpr uid_t ninguem = 65534;
    // Another user's folder in our folder's place.
    std::filesystem::create_directory(pasta);
    // With the mode right, only the owner is wrong.
    std::filesystem::permissions(pasta, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    ASSERT_EQ(::chown(pasta.c_str(), ninguem, ninguem), 0);
    EXPECT_EQ(MutexNomeado::criar(nome_mutex).first, EstadoMutex::nao_confiavel);

    // Our folder, but another user's lock file in it, held by a process of theirs.
    ASSERT_EQ(::chown(pasta.c_str(), 0, 0), 0);
    testes::gravar_arquivo(arquivo, "");
    ASSERT_EQ(::chown(arquivo.c_str(), ninguem, ninguem), 0);
    testes::TravaDeOutroUsuario dono(arquivo.string(), ninguem);
    ASSERT_TRUE(dono.ok());
    // Ownership outweighs the lock: the answer is not ja_existe, although dono holds the file.
    EXPECT_EQ(MutexNomeado::criar(nome_mutex).first, EstadoMutex::nao_confiavel);
}

TEST(Instancia, NomeDoArquivoDoMutexNaoSaiDaPasta) {
    EXPECT_EQ(interno::arquivo_do_mutex("Local\\QuintaverApp-instancia"),
              "quintaver-Local-QuintaverApp-instancia.lock");
    // Slashes and backslashes become dashes, so the result is a single path component even with
    // the dots kept.
    EXPECT_EQ(interno::arquivo_do_mutex("../x/y"), "quintaver-..-x-y.lock");
}

TEST(Instancia, CaminhoEIdDoProprioProcesso) {
    auto exe = caminho_executavel();
    ASSERT_TRUE(exe);
    EXPECT_TRUE(exe->is_absolute());
    // Compares the file itself, not the spelling of the path.
    EXPECT_TRUE(std::filesystem::equivalent(*exe, "/proc/self/exe"));
    EXPECT_EQ(id_processo(), static_cast<std::uint32_t>(::getpid()));
}

}  // namespace
}  // namespace quintaver::plataforma
