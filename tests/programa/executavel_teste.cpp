// The real executable, started as Windows would start it for an update link. The test holds the
// single-instance mutex itself, standing in for a running first instance.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apoio/ambiente.h"
#include "apoio/processo_teste.h"
#include "core/fila.h"
#include "plataforma/plataforma.h"

namespace quintaver::programa {
namespace {

using namespace core;

namespace fs = std::filesystem;

// Runs the built program as a child process against a data folder of its own. LOCALAPPDATA is
// redirected in the test process, so the child and the queue functions called directly by the
// tests work on the same files.
class Executavel : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip leaves SetUp only; a derived SetUp that calls this one goes on and has to look
        // at IsSkipped itself.
        if (!fs::exists(QV_EXECUTAVEL)) GTEST_SKIP() << "executable not built";
    }

    // Gives the child's exit status, or -2 when no process could be started, which none of the
    // expected statuses equals. The program's own path is put in front as argv[0], so callers pass
    // just the real arguments.
    int rodar(std::vector<std::string> argumentos) {
        argumentos.insert(argumentos.begin(), QV_EXECUTAVEL);
        const pid_t pid = testes::iniciar(QV_EXECUTAVEL, argumentos);
        if (pid <= 0) return -2;
        return testes::esperar(pid);
    }

    fs::path dados() const { return pasta.caminho() / "Quintaver" / "App"; }
    std::string fila() const { return testes::ler_arquivo(dados() / "fila.json"); }
    // The file must hold exactly "1"; an empty or half-written request does not count.
    bool pedido_de_mostrar() const {
        return fs::exists(dados() / "mostrar.pedido") &&
               testes::ler_arquivo(dados() / "mostrar.pedido") == "1";
    }

    // Must stay before the variable below, whose initialiser reads its path. Members are destroyed
    // in reverse order, so the variable goes before the folder.
    testes::PastaTemporaria pasta;
    testes::VariavelTemporaria local{"LOCALAPPDATA", pasta.caminho().string()};
};

class SegundaInstancia : public Executavel {
  protected:
    void SetUp() override {
        Executavel::SetUp();
        if (IsSkipped()) return;
        auto [estado, mutex] = plataforma::MutexNomeado::criar("Local\\QuintaverApp-instancia");
        // Any state but criado means that this process does not own the lock, and the children
        // would then not be second starts.
        ASSERT_EQ(estado, plataforma::EstadoMutex::criado);
        primeira_ = std::move(mutex);
    }
    // Kept in the fixture so that the lock is held for the whole test body; letting go of it
    // earlier would let a child become the first instance.
    std::unique_ptr<plataforma::MutexNomeado> primeira_;
};

TEST_F(SegundaInstancia, EnfileiraOLinkPedeParaMostrarESai0) {
    EXPECT_EQ(rodar({"quintaver://atualizar/abc-1"}), 0);
    EXPECT_EQ(fila(), R"(["abc-1"])");
    EXPECT_TRUE(pedido_de_mostrar());

    // The old request is removed so that the check below can pass only if the next start writes a
    // new one.
    fs::remove(dados() / "mostrar.pedido");
    // Blanks around the link, capitals in the scheme and trailing slashes all come down to
    // "abc-1", which is already queued and is not added twice. The second link of the same start
    // adds nothing.
    EXPECT_EQ(rodar({" QUINTAVER://atualizar/abc-1// ", "quintaver://atualizar/b"}), 0);
    EXPECT_EQ(fila(), R"(["abc-1"])");
    EXPECT_TRUE(pedido_de_mostrar());
    // Only the pid-named temporary files were used, and none is left.
    for (const auto& e : fs::directory_iterator(dados()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// Many panels asking at once, while the running instance keeps taking entries out of the queue: every
// second start's slug arrives.
TEST_F(SegundaInstancia, VinteParalelasNaoPerdemSlug) {
    // Removes a slug that none of the starts queues, so it competes for the file without a right
    // to change the outcome. The jthread is stopped and joined by its destructor at the end of the
    // test, also when an ASSERT returns early.
    std::jthread laco([](std::stop_token parar) {
        while (!parar.stop_requested()) tirar_da_fila("ja-instalado");
    });
    std::vector<std::string> esperados;
    // Six rounds of 20 starts. The queue is not emptied between them, so 20 slugs are expected
    // after round 0 and 120 after round 5, from "r0-s0" to "r5-s19".
    for (int rodada = 0; rodada < 6; ++rodada) {
        std::vector<pid_t> segundas;
        for (int i = 0; i < 20; ++i) {
            const std::string slug = "r" + std::to_string(rodada) + "-s" + std::to_string(i);
            esperados.push_back(slug);
            segundas.push_back(
                testes::iniciar(QV_EXECUTAVEL, {QV_EXECUTAVEL, "quintaver://atualizar/" + slug}));
        }
        for (pid_t pid : segundas) {
            ASSERT_GT(pid, 0);
            EXPECT_EQ(testes::esperar(pid), 0);
        }
        auto fila = ler_arquivo_fila(dados() / "fila.json");
        // Parallel starts finish in no fixed order, so both lists are sorted and only the contents
        // compared. A lost or doubled slug still shows.
        std::sort(fila.begin(), fila.end());
        auto ordenados = esperados;
        std::sort(ordenados.begin(), ordenados.end());
        ASSERT_EQ(fila, ordenados) << "round " << rodada;
    }
}

// Whatever stands in the queue's place, a second start ends.
TEST_F(SegundaInstancia, FilaQueNaoEArquivoNaoPrende) {
    using namespace std::string_literals;
    fs::create_directories(dados());
    // A plain open of a FIFO for reading blocks until a writer comes, so a start that merely
    // opened the queue would hang here. It has to end and leave a regular file with its own slug.
    ASSERT_EQ(::mkfifo((dados() / "fila.json").c_str(), 0600), 0);
    EXPECT_EQ(rodar({"quintaver://atualizar/abc"}), 0);
    EXPECT_EQ(fila(), R"(["abc"])");

    // The s suffix keeps the NUL inside the string; as a plain literal the text would end after
    // the first array. The whole content is not one JSON value, so "x" is lost and the queue
    // starts anew.
    testes::gravar_arquivo(dados() / "fila.json", "[\"x\"]\0[\"y\"]"s);
    EXPECT_EQ(rodar({"quintaver://atualizar/abc"}), 0);
    EXPECT_EQ(fila(), R"(["abc"])");

    fs::remove(dados() / "fila.json");
    // A directory that is not empty cannot be replaced by a file, so this link cannot be queued.
    // The start still ends with 0 and asks for the window.
    fs::create_directories(dados() / "fila.json" / "x");
    EXPECT_EQ(rodar({"quintaver://atualizar/abc"}), 0);
    EXPECT_TRUE(fs::is_directory(dados() / "fila.json"));
    EXPECT_TRUE(pedido_de_mostrar());
}

TEST_F(SegundaInstancia, SemLinkNaoTocaNaFila) {
    EXPECT_EQ(rodar({}), 0);
    EXPECT_TRUE(pedido_de_mostrar());
    EXPECT_FALSE(fs::exists(dados() / "fila.json"));
    // None of these arguments yields a slug: the scheme ignores case but the slug does not, so
    // "Abc" is refused, and the mode flag is not in first place, so the two words after it are
    // plain arguments.
    EXPECT_EQ(rodar({"--automation", "quintaver://atualizar/Abc", "--EFEITO-REMOVER", "a", "b"}), 0);
    EXPECT_FALSE(fs::exists(dados() / "fila.json"));
}

TEST_F(SegundaInstancia, ArgumentosRuinsNaoDerrubam) {
    // Bytes that are not UTF-8, a sequence cut short, a letter glued to the link's path, 65536
    // characters in one argument, nothing but slashes, and blanks. Each has to pass as a normal
    // start that queues nothing.
    const std::vector<std::vector<std::string>> casos = {
        {"\xFF\xFE\xFD"},
        {"quintaver://atualizar/\xC3"},
        {"quintaver://atualizar\xC3\xA9x"},
        {std::string(1 << 16, 'a')},
        {"quintaver://atualizar/" + std::string(1 << 16, '/')},
        {"", " ", "\t\n"},
        {"\xED\xA0\x80"},  // an encoded lone surrogate
    };
    for (const auto& argumentos : casos) {
        // Removed before each case, so that the request found afterwards comes from that case and
        // not from the one before.
        fs::remove(dados() / "mostrar.pedido");
        EXPECT_EQ(rodar(argumentos), 0);
        EXPECT_TRUE(pedido_de_mostrar());
    }
    EXPECT_FALSE(fs::exists(dados() / "fila.json"));
    // A mode flag after the first position is no mode: the start is normal.
    EXPECT_EQ(rodar({"quintaver://atualizar/ok", "--efeito-remover", "Blur", "Blur.aex"}), 0);
    EXPECT_EQ(fila(), R"(["ok"])");
}

TEST_F(SegundaInstancia, ModoNaoLeLinksNemOMutex) {
    testes::PastaTemporaria programas;
    // On Windows this variable names the 64-bit Program Files folder. An empty temporary folder
    // takes its place for the one call below whose arguments fit the mode.
    testes::VariavelTemporaria raiz("ProgramW6432", programas.caminho().string());
    // In first place a mode flag decides the whole run: the link after it is just an argument. The
    // argument lists refused here end with 10, while --efeito-remover with two proper names ends
    // with some other status.
    EXPECT_EQ(rodar({"--efeito-remover", "quintaver://atualizar/abc"}), 10);
    EXPECT_EQ(rodar({"--efeito-instalar", "a", "b", "c", "d"}), 10);
    EXPECT_EQ(rodar({"--extensao-retirar-comum"}), 10);
    EXPECT_EQ(rodar({"--extensao-retirar-comum", "quintaver://atualizar/abc", "x"}), 10);
    EXPECT_NE(rodar({"--efeito-remover", "Blur", "Blur.aex"}), 10);
    EXPECT_FALSE(fs::exists(dados() / "fila.json"));
    EXPECT_FALSE(fs::exists(dados() / "mostrar.pedido"));
}

// A single-instance lock that someone else could have made or could hold: the start says so on the
// error stream and ends with the fatal start-up status, never silently with 0 as if it were a second
// start.
class TravaSuspeita : public Executavel {
  protected:
    // The exit status and what went to the error stream.
    std::pair<int, std::string> rodar_com_erro(std::vector<std::string> argumentos) {
        // Same start as rodar, but with the child's descriptor 2 sent to a file. The file lies
        // beside the data folder, not in it, and is read after the child has ended, when the text
        // is complete.
        argumentos.insert(argumentos.begin(), QV_EXECUTAVEL);
        const fs::path saida = pasta.caminho() / "stderr";
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_addopen(&acoes, 2, saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        // The pointers lead into the strings of argumentos, which must not change until the spawn
        // has returned. The array has to end with a null pointer.
        for (auto& a : argumentos) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int r = ::posix_spawn(&pid, QV_EXECUTAVEL, &acoes, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&acoes);
        if (r != 0) return {-2, ""};
        const int status = testes::esperar(pid);
        return {status, testes::ler_arquivo(saida)};
    }
    // May be called twice in one test: the queue still reads ["abc"] after the second start
    // because a queued slug is not added again.
    void verificar_recusa(const std::string& caso) {
        const auto [status, erro] = rodar_com_erro({"quintaver://atualizar/abc"});
        EXPECT_EQ(status, 101) << caso;
        EXPECT_NE(erro.find(plataforma::MutexNomeado::pasta().string()), std::string::npos)
            << caso << ": " << erro;
        EXPECT_FALSE(pedido_de_mostrar()) << caso;
        // The link was taken before the lock was looked at.
        EXPECT_EQ(fila(), R"(["abc"])") << caso;
    }

    testes::PastaTemporaria tmp;
    // The lock folder is expected under TMPDIR, so that points to a folder of this test, and
    // XDG_RUNTIME_DIR is given no value. pasta_trava repeats the expected name: "quintaver-" and
    // the effective user id, such as "quintaver-1000".
    testes::VariavelTemporaria v_tmp{"TMPDIR", tmp.caminho().string()};
    testes::VariavelTemporaria v_runtime{"XDG_RUNTIME_DIR", nullptr};
    testes::VariavelTemporaria v_idioma{"LANGUAGE", std::string("pt")};
    const fs::path pasta_trava = tmp.caminho() / ("quintaver-" + std::to_string(::geteuid()));
};

TEST_F(TravaSuspeita, PastaAbertaAOutrosOuLink) {
    fs::create_directory(pasta_trava);
    // Set in a separate step because the mode of a new folder is narrowed by the umask, and the
    // case needs it open to everyone.
    fs::permissions(pasta_trava, fs::perms::all, fs::perm_options::replace);
    verificar_recusa("folder open to others");

    fs::remove(pasta_trava);
    fs::create_directory(tmp.caminho() / "alvo");
    // The target is private to its owner, so the link itself is the one reason left for the
    // refusal.
    fs::permissions(tmp.caminho() / "alvo", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory_symlink(tmp.caminho() / "alvo", pasta_trava);
    verificar_recusa("folder is a link");
}

TEST_F(TravaSuspeita, TravaDeOutroUsuarioNaoSilenciaOInicio) {
    // Giving a file to another user takes root. Elsewhere the test is skipped, not passed.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t ninguem = 65534;
    // Another user made our folder first.
    fs::create_directory(pasta_trava);
    fs::permissions(pasta_trava, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_EQ(::chown(pasta_trava.c_str(), ninguem, ninguem), 0);
    verificar_recusa("folder of another user");

    // Our folder, but a lock file of theirs in it, held by a process of theirs.
    ASSERT_EQ(::chown(pasta_trava.c_str(), 0, 0), 0);
    // The name follows from the mutex name: the backslash of "Local\QuintaverApp-instancia"
    // becomes a dash, with "quintaver-" in front and ".lock" behind. It must match, or the start
    // would make a lock file of its own beside this one.
    const fs::path arquivo = pasta_trava / "quintaver-Local-QuintaverApp-instancia.lock";
    testes::gravar_arquivo(arquivo, "");
    ASSERT_EQ(::chown(arquivo.c_str(), ninguem, ninguem), 0);
    testes::TravaDeOutroUsuario dono(arquivo.string(), ninguem);
    ASSERT_TRUE(dono.ok());
    // Without this the queue would still hold the first start's slug, and the check could not tell
    // whether the second start queued its own.
    fs::remove(dados() / "fila.json");
    verificar_recusa("lock file of another user, held");
}

}  // namespace
}  // namespace quintaver::programa
