// Uninstall, migrate and roll back, the guard copies, and the elevated all-users step.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "apoio/ambiente.h"
#include "apoio/emissor.h"
#include "apoio/estado_no_site.h"
#include "apoio/processo_teste.h"
#include "apoio/site_simulado.h"
#include "core/dados.h"
#include "core/elevado.h"
#include "core/i18n.h"
#include "extensions/local.h"
#include "plataforma/linux/interno.h"
#include "plataforma/plataforma.h"
#include "site/cliente.h"
#include "site/estado.h"

namespace quintaver::extensions {
namespace {

namespace fs = std::filesystem;
using core::traduzir;
using core::traduzir_com;

// Exercises the removal, migration and rollback of extension copies on real folders under a
// temporary root. A test plants copies that carry a marker file, runs one operation, then reads
// the markers back to see which copy ended up where and which stayed. The fixture supplies the
// folders, a site session and an event recorder, while the simulated site itself is shared by the
// whole suite. The elevated step is passed in as a function: either a recorder that answers a
// chosen status, or the real executable started as a child process. Failures of the watch record
// are injected through the platform's file hook, which has to be cleared again before the disk is
// examined.
const std::string BUNDLE = "com.quintaver.legendas";  // the stand-in site's "legendas", version 2.3.1
// A second bundle id that belongs to the same product: uninstalling "legendas" also takes a folder
// with this id and keeps it under its own name, beside the main bundle's kept copy.
const std::string ANTIGO = "com.quintaver.legendas.classico";
const std::string VERSAO_SITE = "2.3.1";

// One copy of an extension; the marker tells copies apart after they moved.
void criar_copia(const fs::path& pasta, const std::string& bundle, const std::string& marca,
                 bool assinada = false, const std::string& versao = "1.0.0") {
    // The bundle id goes into the manifest separately from the folder name, so a test can build a
    // copy of BUNDLE in a folder called "legendas-velha". The default version 1.0.0 is older than
    // the site's 2.3.1, so such a copy has an update waiting.
    testes::gravar_arquivo(pasta / "CSXS" / "manifest.xml", "<ExtensionManifest ExtensionBundleId=\"" +
                                                                bundle + "\" ExtensionBundleVersion=\"" +
                                                                versao + "\"/>");
    testes::gravar_arquivo(pasta / "marca.txt", marca);
    // The presence of this file is what makes a copy count as signed; its content is only a
    // placeholder. Migration treats an own copy without it as one to be replaced, even when its
    // version is already current.
    if (assinada) testes::gravar_arquivo(pasta / "META-INF" / "signatures.xml", "<assinatura/>");
}
std::string marca(const fs::path& pasta) {
    return testes::ler_arquivo(pasta / "marca.txt");
}
using testes::existe;

// Puts both outcomes into one string, so a single comparison checks success and value together: a
// status of 10 becomes "10", while a failure starts with "falha: " and can't match a number, and
// its text shows up in the test output.
std::string descrever(const Resultado<std::uint32_t>& r) {
    return r ? std::to_string(*r) : "falha: " + r.error().texto;
}
// A command that succeeds without a value holds a JSON null, which dumps as "null"; that is the
// string the uninstall and rollback tests compare with.
std::string descrever(const core::RespostaComando& r) {
    return r ? r->dump() : "erro: " + r.error().mensagem;
}

// The real executable run directly, as the elevated instance would be.
Resultado<std::uint32_t> executavel_real(const std::vector<std::string>& argumentos) {
    // Has the same signature as the injected elevated step, so it can be handed directly to
    // retirar_comum_elevado or migrar. The exit code of the child process comes back as the value,
    // for example 10 for wrong arguments.
    return core::traduzir_elevacao(plataforma::interno::executar_elevado(QV_EXECUTAVEL, argumentos, true));
}

// Fresh per-user, all-users and data folders for every test; the stand-in site for the catalog and packages.
class Retirar : public ::testing::Test {
  protected:
    // Created once for the suite, so its request counters carry over from one test to the next; a
    // test that counts requests must compare a count taken before with one taken after.
    static void SetUpTestSuite() { site = new testes::SiteSimulado(); }
    static void TearDownTestSuite() {
        delete site;
        site = nullptr;
    }

    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // site that did not start.
        ASSERT_TRUE(site->ativo()) << site->erro_inicio();
        usuario = pasta_cep_extensoes(raiz.caminho() / "roaming");
        comum = pasta_cep_extensoes(raiz.caminho() / "comum");
        dados = core::pasta_dados();
        testes::ligar_ao_site(estado, site->base());
        const auto sessao = site->criar_sessao();
        ASSERT_FALSE(sessao.empty());
        // The cookie jar belongs to estado, which is new for every test, so the session must be
        // stored again each time even though the site is shared.
        estado.cookies->guardar(
            "localhost", "/", true,
            std::string(testes::SiteSimulado::NOME_COOKIE) + "=" + sessao + "; Path=/; Secure");
    }

    // Migrar with a recorded elevated step that answers `status`.
    core::RespostaComando migrar_com_status(std::uint32_t status) {
        return migrar(estado, emissor, "legendas",
                      [this, status](const std::vector<std::string>& argumentos) {
                          // Recorded before the answer is given, so the size of elevacoes is the
                          // number of elevated steps that were started, and an empty list proves
                          // that none was. Nothing is moved here: an all-users copy stays in place
                          // even when the status is 0.
                          elevacoes.push_back(argumentos);
                          return Resultado<std::uint32_t>(status);
                      });
    }

    static testes::SiteSimulado* site;
    // Must stay declared before the three variables below: members are initialised in declaration
    // order and their initialisers call raiz.caminho(). Destruction runs in reverse, so the
    // variables go before the folder they point to.
    testes::PastaTemporaria raiz;
    testes::VariavelTemporaria appdata{"APPDATA", (raiz.caminho() / "roaming").string()};
    testes::VariavelTemporaria programas{"CommonProgramFiles(x86)", (raiz.caminho() / "comum").string()};
    testes::VariavelTemporaria local{"LOCALAPPDATA", (raiz.caminho() / "local").string()};
    fs::path usuario, comum, dados;
    site::Estado estado;
    testes::EmissorGravador emissor;
    std::vector<std::vector<std::string>> elevacoes;
};
// The static member needs this definition outside the class; it stays null until SetUpTestSuite
// creates the site.
testes::SiteSimulado* Retirar::site = nullptr;

// ---- retirar_extensao ------------------------------------------------------------------------------

TEST_F(Retirar, GuardaMoveCadaCopiaDoBundleEDeixaLinksEAPropria) {
    const fs::path guarda = dados / "externas";
    // The folder named after the bundle is the app's own copy. The others each differ in one
    // respect: another folder name, another bundle id, or a link whose target has the same bundle
    // id and is spared only because it is a link.
    criar_copia(usuario / BUNDLE, BUNDLE, "propria", true);
    criar_copia(usuario / "legendas-velha", BUNDLE, "externa");
    criar_copia(usuario / "com.quintaver.outra", "com.quintaver.outra", "outra");
    criar_copia(raiz.caminho() / "dev", BUNDLE, "dev");
    fs::create_directory_symlink(raiz.caminho() / "dev", usuario / "legendas-dev");
    criar_copia(guarda / "legendas-velha", BUNDLE, "guarda antiga");
    // A file that only the older guard copy has. If the two folders were merged instead of
    // replaced, the marker would still read "externa" and only this leftover would show it.
    testes::gravar_arquivo(guarda / "legendas-velha" / "so-na-antiga.txt", "x");

    // With the last argument true, just the copies outside the app's own folder are taken, so of
    // the four entries in usuario only "legendas-velha" moves.
    ASSERT_TRUE(retirar_extensao(usuario, LOCAL_USUARIO, BUNDLE, guarda, true));
    EXPECT_EQ(marca(usuario / BUNDLE), "propria");
    EXPECT_EQ(marca(usuario / "com.quintaver.outra"), "outra");
    EXPECT_TRUE(plataforma::eh_link(usuario / "legendas-dev"));
    EXPECT_EQ(marca(raiz.caminho() / "dev"), "dev");
    EXPECT_FALSE(existe(usuario / "legendas-velha"));
    // The earlier guard copy of the same name was replaced whole.
    EXPECT_EQ(marca(guarda / "legendas-velha"), "externa");
    EXPECT_FALSE(existe(guarda / "legendas-velha" / "so-na-antiga.txt"));

    // Without so_externas the own copy moves too; the app's name is compared ignoring ASCII case.
    criar_copia(usuario / "COM.QUINTAVER.LEGENDAS", BUNDLE, "maiusculas");
    // The upper-case folder counts as the app's own, so it survives this call too. Both spellings
    // can exist side by side only on a case-sensitive file system, which this test relies on.
    ASSERT_TRUE(retirar_extensao(usuario, LOCAL_USUARIO, BUNDLE, guarda, true));
    EXPECT_EQ(marca(usuario / "COM.QUINTAVER.LEGENDAS"), "maiusculas");
    // With false, both spellings move and each keeps its folder name in the guard. The link still
    // stays, so sparing links does not depend on this argument.
    ASSERT_TRUE(retirar_extensao(usuario, LOCAL_USUARIO, BUNDLE, guarda, false));
    EXPECT_EQ(marca(guarda / BUNDLE), "propria");
    EXPECT_EQ(marca(guarda / "COM.QUINTAVER.LEGENDAS"), "maiusculas");
    EXPECT_TRUE(plataforma::eh_link(usuario / "legendas-dev"));

    // Nothing of the bundle, or no folder at all: success.
    EXPECT_TRUE(retirar_extensao(usuario, LOCAL_USUARIO, BUNDLE, guarda, false));
    EXPECT_TRUE(retirar_extensao(raiz.caminho() / "nada", LOCAL_USUARIO, BUNDLE, guarda, false));
}

TEST_F(Retirar, GuardaFalhas) {
    // Nothing has been installed yet, and an absent folder counts as success for a valid bundle,
    // so this failure can come only from the id itself.
    auto invalido = retirar_extensao(usuario, LOCAL_USUARIO, "org.outro", dados / "externas", false);
    ASSERT_FALSE(invalido);
    // em_uso separates a file held open by a running host from other failures;
    // mensagem_copia_antiga chooses its wording by it.
    EXPECT_FALSE(invalido.error().em_uso);
    EXPECT_EQ(invalido.error().texto, traduzir("produto inválido"));

    // A guard folder that cannot be created: the copy stays, the text is the system's after the prefix.
    criar_copia(usuario / "legendas-velha", BUNDLE, "externa");
    // A regular file where the guard's parent folder should be makes the creation fail for any
    // user, root included, which removing permissions would not do.
    testes::gravar_arquivo(raiz.caminho() / "arquivo", "x");
    auto bloqueada =
        retirar_extensao(usuario, LOCAL_USUARIO, BUNDLE, raiz.caminho() / "arquivo" / "guarda", false);
    ASSERT_FALSE(bloqueada);
    EXPECT_TRUE(bloqueada.error().texto.starts_with("criar a guarda: ")) << bloqueada.error().texto;
    EXPECT_EQ(marca(usuario / "legendas-velha"), "externa");

    // When em_uso is true the fixed advice to close the hosts is given and the error text is not
    // used, so it can be empty. When it is false the text is placed into the message, as "disco
    // cheio" is below.
    EXPECT_EQ(
        mensagem_copia_antiga({true, {}}),
        traduzir(
            "Um arquivo da cópia antiga está em uso. Feche o Premiere e o After Effects e tente de novo."));
    EXPECT_EQ(mensagem_copia_antiga({false, "disco cheio"}),
              traduzir_com("Não deu para tirar a cópia antiga ({e}).", {{"e", "disco cheio"}}));
}

// ---- The elevated step -------------------------------------------------------------------------------

TEST_F(Retirar, PassoElevadoTraduzOStatus) {
    struct Caso {
        std::uint32_t status;
        std::string texto;  // empty: success
    };
    // Statuses 10, 13, 14, 15 and 16 have a text of their own, while 11, 12 and unknown values
    // fall back to the generic text with the code in it. The last row is the largest 32-bit value
    // and must be printed as 4294967295, not as -1.
    const std::vector<Caso> casos = {
        {0, ""},
        {10, traduzir("Pedido inválido ao instalador.")},
        {11, traduzir_com("O passo de administrador terminou com o código {codigo}.", {{"codigo", "11"}})},
        {12, traduzir_com("O passo de administrador terminou com o código {codigo}.", {{"codigo", "12"}})},
        {13, traduzir("Não deu para tirar a cópia instalada para todos os usuários.")},
        {14, traduzir("A pasta de extensões para todos os usuários é um link; o app não mexe nela.")},
        {15, mensagem_copia_antiga({true, {}})},
        {16,
         traduzir("Outra instalação desta extensão está em andamento. Espere ela terminar e tente de novo.")},
        {4294967295u, traduzir_com("O passo de administrador terminou com o código {codigo}.",
                                   {{"codigo", "4294967295"}})},
    };
    for (const auto& c : casos) {
        // Declared inside the loop so that it starts empty for every status; if the step were not
        // run, the comparison with the expected arguments would fail instead of matching those of
        // the previous pass.
        std::vector<std::string> recebidos;
        auto r = retirar_comum_elevado(BUNDLE, [&](const std::vector<std::string>& argumentos) {
            recebidos = argumentos;
            return Resultado<std::uint32_t>(c.status);
        });
        EXPECT_EQ(recebidos, (std::vector<std::string>{"--extensao-retirar-comum", BUNDLE}));
        if (c.texto.empty()) {
            EXPECT_TRUE(r) << c.status;
        } else {
            ASSERT_FALSE(r) << c.status;
            EXPECT_EQ(r.error().texto, c.texto);
        }
    }
    // A failed run (refused prompt) is its own text, unchanged.
    const auto recusa = traduzir("A permissão de administrador foi recusada. Nada foi alterado.");
    // The lambda needs its return type written out, because its only statement returns
    // falha(recusa) and not a Resultado<std::uint32_t>.
    auto r = retirar_comum_elevado(
        BUNDLE, [&](const std::vector<std::string>&) -> Resultado<std::uint32_t> { return falha(recusa); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto, recusa);
}

TEST_F(Retirar, ModoElevadoPeloExecutavelReal) {
    // The guard for all-users copies sits beside the shared extensions folder, under the same
    // parent, and not in the user's data folder where "externas" and "anterior" are.
    const fs::path guarda = comum.parent_path() / "quintaver-anterior";
    // Nothing to take: success, no guard folder made.
    EXPECT_EQ(descrever(executavel_real({"--extensao-retirar-comum", BUNDLE})), "0");
    EXPECT_FALSE(existe(guarda));
    // Wrong count or bundle: 10.
    EXPECT_EQ(descrever(executavel_real({"--extensao-retirar-comum"})), "10");
    EXPECT_EQ(descrever(executavel_real({"--extensao-retirar-comum", "com.outro.x"})), "10");
    EXPECT_EQ(descrever(executavel_real({"--extensao-retirar-comum", BUNDLE, "x"})), "10");

    // Every copy of the bundle moves, even one in a folder named after the bundle; others stay.
    criar_copia(comum / BUNDLE, BUNDLE, "comum");
    criar_copia(comum / "com.quintaver.cortes", "com.quintaver.cortes", "cortes");
    // Covers both halves together: this process builds the arguments and translates the exit code,
    // and the child process moves the folders.
    auto r = retirar_comum_elevado(BUNDLE, executavel_real);
    // The streamed part is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(r) << r.error().texto;
    EXPECT_EQ(marca(guarda / BUNDLE), "comum");
    EXPECT_FALSE(existe(comum / BUNDLE));
    EXPECT_EQ(marca(comum / "com.quintaver.cortes"), "cortes");
}

TEST_F(Retirar, ModoElevadoNaoMexeEmPastaComumQueELink) {
    const fs::path real = raiz.caminho() / "real";
    criar_copia(real / BUNDLE, BUNDLE, "comum");
    fs::create_directories(comum.parent_path());
    // Here the shared folder itself is the link, not a copy inside it. Its parent must exist
    // first, because creating a link does not create the folders above it.
    fs::create_directory_symlink(real, comum);
    auto r = retirar_comum_elevado(BUNDLE, executavel_real);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto,
              traduzir("A pasta de extensões para todos os usuários é um link; o app não mexe nela."));
    // The copy behind the link is untouched and no guard folder appears, so the refusal comes
    // before any change on disk.
    EXPECT_EQ(marca(real / BUNDLE), "comum");
    EXPECT_FALSE(existe(comum.parent_path() / "quintaver-anterior"));
}

// ---- The common start ----------------------------------------------------------------------------

TEST_F(Retirar, InicioComumRecusas) {
    using Corpo = core::RespostaComando (*)(site::Estado&, core::Emissor&, const std::string&);
    // Pairs each command with the error code it gives when the operation lock is taken; only
    // migrar reports one, "ocupado", and the other two leave the code unset.
    struct Comando {
        const char* nome;
        Corpo corpo;
        std::optional<std::string> codigo_ocupado;
    };
    // The type Corpo selects the three-parameter overload of migrar, the one without an injected
    // elevated step.
    const Comando comandos[] = {{"desinstalar", &desinstalar, std::nullopt},
                                {"migrar", &migrar, "ocupado"},
                                {"voltar_versao", &voltar_versao, std::nullopt}};
    // Gives the commands something they could move, so that finding it unchanged at the end means
    // something.
    criar_copia(usuario / BUNDLE, BUNDLE, "propria");
    for (const auto& c : comandos) {
        // Four malformed slugs: empty, with a capital letter, with a path separator, and 41
        // characters long. All get the same message and no code, whichever command receives them.
        for (const auto& slug : std::vector<std::string>{"", "Legendas", "a/b", std::string(41, 'a')}) {
            auto r = c.corpo(estado, emissor, slug);
            ASSERT_FALSE(r) << c.nome;
            EXPECT_EQ(r.error().mensagem, traduzir("Produto inválido.")) << c.nome;
            EXPECT_EQ(r.error().codigo, std::nullopt) << c.nome;
        }
        {
            // Holds the operation lock until the end of this block. The braces matter: without
            // them the next case would be refused as busy instead of for the open host.
            auto posse = estado.trava_operacao.tentar();
            auto r = c.corpo(estado, emissor, "legendas");
            ASSERT_FALSE(r) << c.nome;
            EXPECT_EQ(r.error().mensagem, traduzir("Outra operação está em andamento.")) << c.nome;
            EXPECT_EQ(r.error().codigo, c.codigo_ocupado) << c.nome;
        }
        {
            // A live process carrying the host's name is enough for the refusal, and the block
            // ends its lifetime before the next command is tried.
            testes::ProcessoFalso premiere("Adobe Premiere Pro.exe");
            ASSERT_TRUE(premiere.ok());
            auto r = c.corpo(estado, emissor, "legendas");
            ASSERT_FALSE(r) << c.nome;
            EXPECT_EQ(r.error().codigo, std::optional<std::string>("host_aberto")) << c.nome;
        }
        // The lock was given back on every path.
        EXPECT_TRUE(estado.trava_operacao.tentar()) << c.nome;
    }
    EXPECT_EQ(marca(usuario / BUNDLE), "propria");
    // No phase was emitted in any of the refusals, so they happen before the commands report
    // progress.
    EXPECT_TRUE(emissor.fases().empty());
}

// ---- desinstalar and voltar_versao ----------------------------------------------------------------

TEST_F(Retirar, DesinstalarGuardaAVersaoEVoltarAPoe) {
    const fs::path anterior = dados / "anterior" / BUNDLE;
    criar_copia(usuario / BUNDLE, BUNDLE, "instalada");
    criar_copia(usuario / ANTIGO, ANTIGO, "antiga");
    // An older kept copy already fills the place the uninstalled one needs; it has to give way, so
    // the marker there changes from "mais velha" to "instalada".
    criar_copia(anterior, BUNDLE, "mais velha");

    ASSERT_EQ(descrever(desinstalar(estado, emissor, "legendas")), "null");
    EXPECT_FALSE(existe(usuario / BUNDLE));
    EXPECT_FALSE(existe(usuario / ANTIGO));
    EXPECT_EQ(marca(anterior), "instalada");
    EXPECT_EQ(marca(dados / "anterior" / ANTIGO), "antiga");

    // Nothing left: the failure for a missing copy, and the kept copy is not touched.
    auto de_novo = desinstalar(estado, emissor, "legendas");
    ASSERT_FALSE(de_novo);
    EXPECT_EQ(de_novo.error().mensagem, traduzir("a extensão não está instalada nesta pasta"));
    EXPECT_EQ(de_novo.error().codigo, std::nullopt);
    // A failed uninstall must not clear the kept place first, or running the command twice would
    // destroy the only copy left to roll back to.
    EXPECT_EQ(marca(anterior), "instalada");

    // Roll back: the kept copy is current again; only this bundle's watch records go.
    registrar_conferencia({"legendas", BUNDLE, "2.0.0", std::nullopt, 1, 0, false});
    // Another product's record, present to show that the rollback filters by bundle: of the two
    // records only this one remains.
    registrar_conferencia({"cortes", "com.quintaver.cortes", "1.0.0", std::nullopt, 2, 0, false});
    ASSERT_EQ(descrever(voltar_versao(estado, emissor, "legendas")), "null");
    EXPECT_EQ(marca(usuario / BUNDLE), "instalada");
    // Nothing was installed when the rollback ran, so no replaced copy takes the kept place and it
    // ends up empty.
    EXPECT_FALSE(existe(anterior));
    const auto conferencias = ler_conferencias();
    ASSERT_EQ(conferencias.size(), 1u);
    EXPECT_EQ(conferencias[0].bundle, "com.quintaver.cortes");

    // Nothing kept any more.
    auto sem = voltar_versao(estado, emissor, "legendas");
    ASSERT_FALSE(sem);
    EXPECT_EQ(sem.error().mensagem, traduzir("não há versão anterior guardada"));
    EXPECT_EQ(marca(usuario / BUNDLE), "instalada");
}

// The older kept copy goes only once the watch record has stopped naming it: while the record cannot be
// changed (it cannot be read, or its write fails) the uninstall is refused and nothing moves.
TEST_F(Retirar, DesinstalarSoltaACopiaGuardadaDoRegistroAntes) {
    const fs::path anterior = dados / "anterior" / BUNDLE;
    criar_copia(usuario / BUNDLE, BUNDLE, "instalada", false, "2.0.0");
    criar_copia(anterior, BUNDLE, "mais velha", false, "1.0.0");
    // The fourth field names the kept version, so this record describes the disk exactly: 2.0.0
    // installed and 1.0.0 kept.
    ASSERT_TRUE(registrar_conferencia({"legendas", BUNDLE, "2.0.0", "1.0.0", 1, 0, false}));
    ASSERT_TRUE(registrar_conferencia({"cortes", "com.quintaver.cortes", "1.0.0", "0.9.0", 2, 0, false}));
    // The raw text is kept so that the comparison after each failure covers the whole file,
    // including the other product's record.
    const std::string antes = testes::ler_arquivo(caminho_conferir());
    const std::error_code eio = std::make_error_code(std::errc::io_error);
    for (const auto operacao : {plataforma::OperacaoArquivo::ler, plataforma::OperacaoArquivo::gravar}) {
        // The hook sees each file operation with its path; returning an error makes that operation
        // fail, and an empty error_code lets it proceed. Matching on the stem ignores the file
        // extension, and the parent check limits it to the data folder.
        plataforma::definir_gancho_arquivo([&](plataforma::OperacaoArquivo feita, const fs::path& caminho) {
            const bool conferir = caminho.parent_path() == dados && caminho.stem() == "conferir";
            return feita == operacao && conferir ? eio : std::error_code();
        });
        auto r = desinstalar(estado, emissor, "legendas");
        // Cleared before any assertion: a failing ASSERT leaves the test at once, and the hook
        // refers to local variables. The checks below also read the very file it blocks.
        plataforma::definir_gancho_arquivo({});
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().mensagem.find(eio.message()), std::string::npos) << r.error().mensagem;
        EXPECT_EQ(marca(usuario / BUNDLE), "instalada");
        EXPECT_EQ(marca(anterior), "mais velha");
        EXPECT_EQ(testes::ler_arquivo(caminho_conferir()), antes);
    }

    // The same uninstall succeeds once the hook is gone, which shows that the refusals came from
    // the record and left nothing behind that blocks a later attempt.
    ASSERT_EQ(descrever(desinstalar(estado, emissor, "legendas")), "null");
    EXPECT_EQ(marca(anterior), "instalada");
    const auto conferencias = ler_conferencias();
    ASSERT_EQ(conferencias.size(), 1u);
    EXPECT_EQ(conferencias[0].anterior, "0.9.0");  // another product's record is left as it was
}

// Uninstall, roll back and an update over the current copy change the watch record before they move a
// copy: when it cannot be written they are refused and nothing moves, with or without a kept copy, so the
// record never outlives or misnames its copy.
TEST_F(Retirar, SemGravarORegistroDesinstalarEVoltarNaoMexem) {
    const fs::path anterior = dados / "anterior" / BUNDLE;
    const std::error_code cheio = std::make_error_code(std::errc::no_space_on_device);
    enum class Comando { desinstalar, voltar, atualizar };
    struct Caso {
        const char* nome;
        Comando comando;
        bool guardada;
    };
    // A rollback without a kept copy is left out because it would be refused for having nothing to
    // restore, before the record matters. The update has work to do, since the installed 2.0.0 is
    // older than the site's 2.3.1.
    for (const Caso caso :
         {Caso{"uninstall", Comando::desinstalar, false},
          Caso{"uninstall, kept copy", Comando::desinstalar, true}, Caso{"roll back", Comando::voltar, true},
          Caso{"update", Comando::atualizar, true}}) {
        // Each case starts from empty folders, because the extensions and data folders are shared
        // by all passes of the loop.
        fs::remove_all(usuario);
        fs::remove_all(dados);
        criar_copia(usuario / BUNDLE, BUNDLE, "instalada", false, "2.0.0");
        if (caso.guardada) criar_copia(anterior, BUNDLE, "guardada", false, "1.0.0");
        // The record must agree with the disk: it names 1.0.0 as the kept version only when that
        // copy was created above.
        ASSERT_TRUE(registrar_conferencia({"legendas", BUNDLE, "2.0.0",
                                           caso.guardada ? std::optional<std::string>("1.0.0") : std::nullopt,
                                           1, 0, false}));
        const std::string antes = testes::ler_arquivo(caminho_conferir());
        plataforma::definir_gancho_arquivo([&](plataforma::OperacaoArquivo feita, const fs::path& caminho) {
            const bool conferir = caminho.parent_path() == dados && caminho.stem() == "conferir";
            // Only writing fails here. Reading the record still works, so each command gets as far
            // as trying to change it.
            return feita == plataforma::OperacaoArquivo::gravar && conferir ? cheio : std::error_code();
        });
        auto r = caso.comando == Comando::voltar      ? voltar_versao(estado, emissor, "legendas")
                 : caso.comando == Comando::atualizar ? instalar(estado, emissor, "legendas")
                                                      : desinstalar(estado, emissor, "legendas");
        plataforma::definir_gancho_arquivo({});
        ASSERT_FALSE(r) << caso.nome;
        EXPECT_NE(r.error().mensagem.find(cheio.message()), std::string::npos) << r.error().mensagem;
        EXPECT_EQ(marca(usuario / BUNDLE), "instalada") << caso.nome;
        // An empty string stands for no kept copy on both sides, so this also catches a kept copy
        // that appears where there was none.
        EXPECT_EQ(existe(anterior) ? marca(anterior) : "", caso.guardada ? "guardada" : "") << caso.nome;
        EXPECT_EQ(testes::ler_arquivo(caminho_conferir()), antes) << caso.nome;
    }
}

TEST_F(Retirar, DesinstalarSoComPastaAntiga) {
    criar_copia(usuario / ANTIGO, ANTIGO, "antiga");
    // The older bundle alone is enough for success; the error for a missing extension comes only
    // when neither folder is there.
    ASSERT_EQ(descrever(desinstalar(estado, emissor, "legendas")), "null");
    EXPECT_FALSE(existe(usuario / ANTIGO));
    EXPECT_EQ(marca(dados / "anterior" / ANTIGO), "antiga");
    EXPECT_FALSE(existe(dados / "anterior" / BUNDLE));
}

TEST_F(Retirar, DesinstalarNaoMexeEmLink) {
    const fs::path dev = raiz.caminho() / "dev";
    criar_copia(dev, BUNDLE, "dev");
    fs::create_directories(usuario);
    fs::create_directory_symlink(dev, usuario / BUNDLE);
    auto r = desinstalar(estado, emissor, "legendas");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensagem,
              traduzir_com("{nome} é um link (instalação de desenvolvimento); o app não mexe nela",
                           {{"nome", BUNDLE}}));
    // Both ends are checked: the link is still a link, and the folder it points to has kept its
    // content.
    EXPECT_TRUE(plataforma::eh_link(usuario / BUNDLE));
    EXPECT_EQ(marca(dev), "dev");
    EXPECT_FALSE(existe(dados / "anterior" / BUNDLE));
}

TEST_F(Retirar, VoltarComATravaDoPainelNaoMexeEmNada) {
    criar_copia(usuario / BUNDLE, BUNDLE, "instalada");
    criar_copia(dados / "anterior" / BUNDLE, BUNDLE, "guardada");
    registrar_conferencia({"legendas", BUNDLE, "2.0.0", std::nullopt, 1, 0, false});
    // The panel's updater (a live process: this one) holds the folder's lock.
    testes::gravar_arquivo(caminho_trava(BUNDLE),
                           serializar_dono_trava({plataforma::id_processo(), core::agora_ms(), "painel"}));
    // The lock file just written names this process, which is alive, and the current time, so the
    // lock has to be respected.
    auto r = voltar_versao(estado, emissor, "legendas");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensagem,
              traduzir("A atualização automática do painel está trocando esta extensão agora."));
    EXPECT_EQ(r.error().codigo, std::nullopt);
    EXPECT_EQ(marca(usuario / BUNDLE), "instalada");
    EXPECT_EQ(marca(dados / "anterior" / BUNDLE), "guardada");
    // A successful rollback drops this bundle's record, so finding it still there shows the lock
    // is checked before the record is changed.
    EXPECT_EQ(ler_conferencias().size(), 1u);
}

// ---- migrar ---------------------------------------------------------------------------------------------

TEST_F(Retirar, MigrarSemNadaDeFora) {
    // A signed own copy and nothing else.
    criar_copia(usuario / BUNDLE, BUNDLE, "propria", true);
    auto r = migrar_com_status(0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensagem, traduzir("Não há instalação feita por fora do app para migrar."));
    // The recorded step would have answered success, so an empty list shows that migrar refused
    // before reaching it.
    EXPECT_TRUE(elevacoes.empty());
    EXPECT_EQ(marca(usuario / BUNDLE), "propria");

    // A development link as the own copy.
    fs::remove_all(usuario / BUNDLE);
    criar_copia(raiz.caminho() / "dev", BUNDLE, "dev");
    // The link now stands where the own copy would be. It decides the outcome although
    // "legendas-velha" could otherwise be migrated, and that copy must stay as well.
    fs::create_directory_symlink(raiz.caminho() / "dev", usuario / BUNDLE);
    criar_copia(usuario / "legendas-velha", BUNDLE, "externa");
    auto link = migrar_com_status(0);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().mensagem,
              traduzir("Esta extensão é uma instalação de desenvolvimento (link); o app não mexe nela."));
    EXPECT_EQ(marca(usuario / "legendas-velha"), "externa");
    EXPECT_TRUE(emissor.fases().empty());
}

TEST_F(Retirar, MigrarCopiasDoUsuarioEParaTodosPeloExecutavelReal) {
    criar_copia(usuario / "legendas-velha", BUNDLE, "externa");
    criar_copia(comum / BUNDLE, BUNDLE, "comum");
    auto r = migrar(estado, emissor, "legendas", executavel_real);
    ASSERT_TRUE(r) << r.error().mensagem;
    EXPECT_EQ(*r, VERSAO_SITE);

    const auto propria = ler_extensao_instalada(usuario / BUNDLE, LOCAL_USUARIO);
    ASSERT_TRUE(propria);
    EXPECT_TRUE(propria->assinada);
    EXPECT_EQ(propria->versao, VERSAO_SITE);
    EXPECT_FALSE(existe(usuario / "legendas-velha"));
    // Outside copies go to "externas" under their folder names, apart from "anterior", which holds
    // the version a rollback would restore.
    EXPECT_EQ(marca(dados / "externas" / "legendas-velha"), "externa");
    EXPECT_FALSE(existe(comum / BUNDLE));
    EXPECT_EQ(marca(comum.parent_path() / "quintaver-anterior" / BUNDLE), "comum");
    // Guards the next line: with fewer than two phases, size() - 2 would wrap around to a huge
    // index.
    ASSERT_GE(emissor.fases().size(), 2u);
    // The permission phase comes just before the end, so the new version is already installed when
    // the administrator step is asked for.
    EXPECT_EQ(emissor.fases()[emissor.fases().size() - 2], "permissao");
    EXPECT_EQ(emissor.fases().back(), "pronto");

    // Everything taken over: nothing more to migrate.
    auto de_novo = migrar(estado, emissor, "legendas", executavel_real);
    ASSERT_FALSE(de_novo);
    EXPECT_EQ(de_novo.error().mensagem, traduzir("Não há instalação feita por fora do app para migrar."));
}

TEST_F(Retirar, MigrarComPassoElevadoQueFalha) {
    criar_copia(comum / BUNDLE, BUNDLE, "comum");
    // Status 12 has no text of its own, so the generic sentence with the code is built first and
    // then placed inside the message that says the install itself succeeded.
    auto r = migrar_com_status(12);
    ASSERT_FALSE(r);
    const auto e =
        traduzir_com("O passo de administrador terminou com o código {codigo}.", {{"codigo", "12"}});
    EXPECT_EQ(
        r.error().mensagem,
        traduzir_com(
            "A versão {versao} foi instalada pelo app, mas a cópia para todos os usuários continua: {e}",
            {{"versao", VERSAO_SITE}, {"e", e}}));
    EXPECT_EQ(r.error().codigo, std::nullopt);
    ASSERT_EQ(elevacoes.size(), 1u);
    EXPECT_EQ(elevacoes[0], (std::vector<std::string>{"--extensao-retirar-comum", BUNDLE}));
    // The new version stays installed; the all-users copy stays where it was.
    EXPECT_EQ(ler_extensao_instalada(usuario / BUNDLE, LOCAL_USUARIO)->versao, VERSAO_SITE);
    EXPECT_EQ(marca(comum / BUNDLE), "comum");
    // The run stops in the permission phase and does not report "pronto", although the new version
    // is in place.
    EXPECT_EQ(emissor.fases().back(), "permissao");

    // Run again: the own copy is signed and current, so nothing is downloaded; only the elevated step runs.
    emissor.eventos.clear();
    const auto pacotes_antes = site->pedidos("/pacotes/legendas-" + VERSAO_SITE + ".zxp");
    auto de_novo = migrar_com_status(0);
    ASSERT_TRUE(de_novo) << de_novo.error().mensagem;
    EXPECT_EQ(*de_novo, VERSAO_SITE);
    EXPECT_EQ(site->pedidos("/pacotes/legendas-" + VERSAO_SITE + ".zxp"), pacotes_antes);
    // The list was not cleared between the runs, so 2 means one elevated step from the failed run
    // and one from this one.
    EXPECT_EQ(elevacoes.size(), 2u);
    // The whole list is compared, so any download or install phase between "conferindo" and
    // "permissao" would fail the test.
    EXPECT_EQ(emissor.fases(), (std::vector<std::string>{"conferindo", "permissao", "pronto"}));
}

TEST_F(Retirar, MigrarSubstituiCopiaPropriaSemAssinatura) {
    // Unsigned own copy already at the latest version: the full install runs anyway.
    criar_copia(usuario / BUNDLE, BUNDLE, "sem assinatura", false, VERSAO_SITE);
    auto r = migrar_com_status(0);
    ASSERT_TRUE(r) << r.error().mensagem;
    EXPECT_EQ(*r, VERSAO_SITE);
    EXPECT_TRUE(ler_extensao_instalada(usuario / BUNDLE, LOCAL_USUARIO)->assinada);
    // The unsigned copy was in the app's own folder, so it is kept as the previous version and not
    // among the outside copies.
    EXPECT_EQ(marca(dados / "anterior" / BUNDLE), "sem assinatura");
    // There is no all-users copy in this test, so the administrator step is not asked for at all.
    EXPECT_TRUE(elevacoes.empty());
    EXPECT_EQ(emissor.fases().back(), "pronto");
}

}  // namespace
}  // namespace quintaver::extensions
