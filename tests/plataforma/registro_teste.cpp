/*
 * Writes values through ChaveRegistro, opens the keys again by path and compares what comes back.
 * For usuario_atual the data live in registro.json under XDG_CONFIG_HOME, which the fixture points
 * at a temporary folder, so separate key objects, threads and processes meet in that one file.
 * maquina_local instead refuses writes and offers the system version, with the product name taken
 * from /etc/os-release where that exists. The last test feeds the os-release parser directly,
 * without the fixture.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "apoio/ambiente.h"
#include "plataforma/linux/interno.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {
namespace {

namespace fs = std::filesystem;

// Each test gets its own empty registry.
class Registro : public ::testing::Test {
  protected:
    // Must stay above config: members are initialized in declaration order, and config takes its
    // value from this path.
    testes::PastaTemporaria pasta;
    testes::VariavelTemporaria config{"XDG_CONFIG_HOME", pasta.caminho().string()};
    fs::path arquivo() const { return pasta.caminho() / "quintaver" / "registro.json"; }
};

TEST_F(Registro, ValoresVoltamComSeusTipos) {
    auto chave = ChaveRegistro::criar(RaizRegistro::usuario_atual, "Software\\Adobe\\CSXS.11");
    ASSERT_TRUE(chave) << chave.error().texto;
    ASSERT_TRUE(chave->gravar("PlayerDebugMode", ValorRegistro::de_texto("1")));
    ASSERT_TRUE(chave->gravar("LogLevel", ValorRegistro::de_numero(4)));
    ASSERT_TRUE(chave->gravar("Caminho", ValorRegistro::de_texto("%APPDATA%\\x", TipoRegistro::expand_sz)));
    // The empty last line is deliberate: it must survive as an item and not be taken for the end
    // of the list.
    ASSERT_TRUE(chave->gravar("Linhas", ValorRegistro::de_linhas({"a", "b", ""})));
    // An empty name is valid and addresses the key's default value.
    ASSERT_TRUE(chave->gravar("", ValorRegistro::de_texto("padrão ✓")));

    // A second object opened by path, so the reads do not lean on the one that wrote.
    auto lida = ChaveRegistro::abrir(RaizRegistro::usuario_atual, "Software\\Adobe\\CSXS.11");
    ASSERT_TRUE(lida);
    auto debug = lida->ler("PlayerDebugMode");
    ASSERT_TRUE(debug);
    EXPECT_EQ(debug->tipo, TipoRegistro::sz);
    EXPECT_EQ(debug->como_texto(), "1");

    auto nivel = lida->ler("LogLevel");
    ASSERT_TRUE(nivel);
    EXPECT_EQ(nivel->tipo, TipoRegistro::dword);
    EXPECT_EQ(nivel->numero, 4u);
    // A number is not turned into text: the result is nothing, not "4".
    EXPECT_EQ(nivel->como_texto(), std::nullopt);

    auto caminho = lida->ler("Caminho");
    ASSERT_TRUE(caminho);
    EXPECT_EQ(caminho->tipo, TipoRegistro::expand_sz);
    EXPECT_EQ(caminho->como_texto(), "%APPDATA%\\x");  // not expanded

    auto linhas = lida->ler("Linhas");
    ASSERT_TRUE(linhas);
    EXPECT_EQ(linhas->tipo, TipoRegistro::multi_sz);
    EXPECT_EQ(linhas->linhas, (std::vector<std::string>{"a", "b", ""}));
    // Lines are joined with a newline between them, so three items give two newlines and the final
    // one stands for the empty third item.
    EXPECT_EQ(linhas->como_texto(), "a\nb\n");

    EXPECT_EQ(lida->ler("")->como_texto(), "padrão ✓");
}

TEST_F(Registro, NomesIgnoramMaiusculasEAusentesSaoNada) {
    auto chave = ChaveRegistro::criar(RaizRegistro::usuario_atual, "Software\\Classes\\quintaver");
    ASSERT_TRUE(chave);
    ASSERT_TRUE(chave->gravar("URL Protocol", ValorRegistro::de_texto("")));

    // The path differs from the created one in case and by a trailing backslash, and still names
    // the same key.
    auto outra = ChaveRegistro::abrir(RaizRegistro::usuario_atual, "SOFTWARE\\classes\\QUINTAVER\\");
    ASSERT_TRUE(outra);
    auto v = outra->ler("url protocol");
    ASSERT_TRUE(v);
    // An empty text is a value that exists; a name that was never written gives nullopt instead.
    EXPECT_EQ(v->como_texto(), "");
    EXPECT_EQ(outra->ler("Outro"), std::nullopt);

    // Parents exist once a child is made; unrelated keys do not.
    EXPECT_TRUE(ChaveRegistro::abrir(RaizRegistro::usuario_atual, "software\\CLASSES"));
    EXPECT_FALSE(ChaveRegistro::abrir(RaizRegistro::usuario_atual, "Software\\Adobe\\CSXS.9"));
    // Path parts are compared whole: a key whose name merely begins with an existing one is not
    // found.
    EXPECT_FALSE(ChaveRegistro::abrir(RaizRegistro::usuario_atual, "Software\\Classes\\quintaverx"));
}

TEST_F(Registro, SubchaveEReescrita) {
    auto chave = ChaveRegistro::criar(RaizRegistro::usuario_atual, "Software\\Classes\\quintaver");
    ASSERT_TRUE(chave);
    // The path is relative to chave, and the levels between, shell and open, are made on the way.
    auto comando = chave->criar_subchave("shell\\open\\command");
    ASSERT_TRUE(comando);
    ASSERT_TRUE(comando->gravar("", ValorRegistro::de_texto("\"/velho\" \"%1\"")));
    ASSERT_TRUE(comando->gravar("", ValorRegistro::de_texto("\"/novo\" \"%1\"")));
    EXPECT_TRUE(ChaveRegistro::abrir(RaizRegistro::usuario_atual, "Software\\Classes\\quintaver\\shell"));
    auto lida = ChaveRegistro::abrir(RaizRegistro::usuario_atual,
                                     "software\\classes\\quintaver\\shell\\open\\command");
    ASSERT_TRUE(lida);
    EXPECT_EQ(lida->ler("")->como_texto(), "\"/novo\" \"%1\"");
}

// A missing file counts as an empty registry, but one that does not parse makes both abrir and
// criar fail. Starting afresh over it would destroy whatever could still be recovered from its
// content.
TEST_F(Registro, SemArquivoNadaExisteEArquivoEstragadoNaoESobrescrito) {
    EXPECT_FALSE(ChaveRegistro::abrir(RaizRegistro::usuario_atual, "Software"));
    testes::gravar_arquivo(arquivo(), "{ estragado");
    EXPECT_FALSE(ChaveRegistro::abrir(RaizRegistro::usuario_atual, "Software"));
    EXPECT_FALSE(ChaveRegistro::criar(RaizRegistro::usuario_atual, "Software"));
    EXPECT_EQ(testes::ler_arquivo(arquivo()), "{ estragado");
}

TEST_F(Registro, TextoQueNaoEUtf8ERecusado) {
    auto chave = ChaveRegistro::criar(RaizRegistro::usuario_atual, "Software\\X");
    ASSERT_TRUE(chave);
    ASSERT_TRUE(chave->gravar("a", ValorRegistro::de_texto("ok")));
    // The bytes 0xFF and 0xFE never occur in UTF-8. The refused write must also leave the value
    // stored before it readable.
    EXPECT_FALSE(chave->gravar("b", ValorRegistro::de_texto("\xff\xfe")));
    EXPECT_EQ(chave->ler("a")->como_texto(), "ok");
}

// The values share one file, so a writer that saved from a stale copy would erase what others had
// just added. Two processes with two threads of 20 writes each must leave 80 values.
TEST_F(Registro, GravacoesConcorrentesNaoSePerdem) {
    auto chave = ChaveRegistro::criar(RaizRegistro::usuario_atual, "Software\\Concorrente");
    ASSERT_TRUE(chave);
    // Two processes and, in each, two threads write distinct values at once.
    auto gravar_varios = [&](const std::string& prefixo) {
        auto escrever = [&](const std::string& p) {
            for (int i = 0; i < 20; ++i)
                (void)chave->gravar(p + std::to_string(i),
                                    ValorRegistro::de_numero(static_cast<std::uint32_t>(i)));
        };
        std::thread outra(escrever, prefixo + "t");
        escrever(prefixo + "p");
        outra.join();
    };
    // The fork comes before this test starts a thread, since a child gets a copy of the calling
    // thread alone. The child leaves with _exit, so it does not run the fixture's destructors,
    // which would act on the folder the parent is still using.
    pid_t filho = ::fork();
    if (filho == 0) {
        gravar_varios("filho");
        ::_exit(0);
    }
    gravar_varios("pai");
    ::waitpid(filho, nullptr, 0);
    // The results of gravar were dropped above, so this reading is the real check. The names join
    // process, thread and index, as in "filhot0" or "paip19".
    for (std::string p : {"filhot", "filhop", "pait", "paip"})
        for (int i = 0; i < 20; ++i) EXPECT_TRUE(chave->ler(p + std::to_string(i))) << p << i;
}

TEST_F(Registro, MaquinaLocalSoTemAVersaoDoSistema) {
    auto versao =
        ChaveRegistro::abrir(RaizRegistro::maquina_local, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    ASSERT_TRUE(versao);
    auto build = versao->ler("currentbuild");
    ASSERT_TRUE(build);
    EXPECT_EQ(build->tipo, TipoRegistro::sz);
    EXPECT_FALSE(build->como_texto()->empty());
    if (fs::exists("/etc/os-release")) {
        auto nome = versao->ler("ProductName");
        ASSERT_TRUE(nome);
        EXPECT_EQ(nome->como_texto(),
                  interno::valor_os_release(testes::ler_arquivo("/etc/os-release"), "PRETTY_NAME"));
    }
    // Values outside the offered set are absent, and neither writing a value nor creating a key
    // works under this root.
    EXPECT_FALSE(versao->ler("InstallDate"));
    EXPECT_FALSE(versao->gravar("ProductName", ValorRegistro::de_texto("x")));
    EXPECT_FALSE(ChaveRegistro::abrir(RaizRegistro::maquina_local, "SOFTWARE\\Adobe"));
    EXPECT_FALSE(ChaveRegistro::criar(RaizRegistro::maquina_local, "SOFTWARE\\Quintaver"));
}

TEST(OsRelease, LeValoresComESemAspas) {
    // One line for each form of quoting: double quotes with escaped quotes inside, single quotes,
    // and none.
    const std::string conteudo =
        "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian \\\"doze\\\"\"\nVERSION_ID='12'\nID=debian\n";
    EXPECT_EQ(interno::valor_os_release(conteudo, "PRETTY_NAME"), "Debian \"doze\"");
    EXPECT_EQ(interno::valor_os_release(conteudo, "VERSION_ID"), "12");
    EXPECT_EQ(interno::valor_os_release(conteudo, "ID"), "debian");
    // NAM and VERSION are only the beginnings of NAME and VERSION_ID; the name must match up to
    // the equals sign.
    EXPECT_EQ(interno::valor_os_release(conteudo, "NAM"), std::nullopt);
    EXPECT_EQ(interno::valor_os_release(conteudo, "VERSION"), std::nullopt);
}

}  // namespace
}  // namespace quintaver::plataforma
