// The extension folder's lock file, the swap with the kept copy, and folder moves.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "apoio/ambiente.h"
#include "apoio/gravador_arquivo.h"
#include "apoio/processo_teste.h"
#include "core/dados.h"
#include "core/i18n.h"
#include "extensions/conferir.h"
#include "extensions/local.h"
#include "extensions/pastas.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {
namespace {

namespace fs = std::filesystem;

const std::string OCUPADA = "A atualização automática do painel está trocando esta extensão agora.";

// A copy of an extension whose marker file tells the copies apart.
void criar_copia(const fs::path& pasta, const std::string& versao) {
    testes::gravar_arquivo(pasta / "CSXS" / "manifest.xml",
                           "<ExtensionManifest ExtensionBundleId=\"" + pasta.filename().string() +
                               "\" ExtensionBundleVersion=\"" + versao + "\"/>");
    testes::gravar_arquivo(pasta / "versao.txt", versao);
}
std::string versao_de(const fs::path& pasta) {
    return testes::ler_arquivo(pasta / "versao.txt");
}

// A process id that no running process has: a child that has ended and been reaped.
std::uint32_t pid_encerrado() {
    pid_t pid = testes::iniciar("/bin/true", {"true"});
    testes::esperar(pid);
    return static_cast<std::uint32_t>(pid);
}

class PastasExtensao : public ::testing::Test {
  protected:
    void SetUp() override { fs::remove_all(pasta_travas()); }
    void TearDown() override {
        fs::remove_all(pasta_travas());
        fs::remove_all(core::pasta_dados());
        if (auto usuario = pasta_extensoes_usuario()) fs::remove_all(*usuario);
    }
    testes::PastaTemporaria raiz;
};

TEST(DonoTrava, FormatoELeitura) {
    EXPECT_EQ(serializar_dono_trava({12, 1700000000123, "app"}),
              R"({"pid":12,"at":1700000000123,"by":"app"})");

    struct Caso {
        std::string texto;
        bool legivel;
    };
    const Caso casos[] = {
        {R"({"pid":7,"at":5,"by":"painel"})", true},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{\"pid\":7,\"at\":5,\"by\":\"x\",\"outra\":1}", true},
        {R"({"pid":7,"at":5})", false},                      // no `by`
        {R"({"pid":"7","at":5,"by":"app"})", false},         // pid not a number
        {R"({"pid":4294967296,"at":5,"by":"app"})", false},  // past 32 bits
        {R"({"pid":-1,"at":5,"by":"app"})", false},
        {R"({"pid":7,"at":5.5,"by":"app"})", false},
        {R"([1])", false},
        {"", false},
    };
    for (const auto& caso : casos)
        EXPECT_EQ(ler_dono_trava(caso.texto).has_value(), caso.legivel) << caso.texto;
    auto dono = ler_dono_trava(R"({"by":"painel","at":-3,"pid":9})");
    ASSERT_TRUE(dono);
    EXPECT_EQ(dono->pid, 9u);
    EXPECT_EQ(dono->at, -3);
    EXPECT_EQ(dono->by, "painel");
}

TEST(DonoTrava, RegrasDeTravaVelha) {
    const std::uint32_t eu = plataforma::id_processo();
    const std::int64_t agora = 10'000'000'000;
    EXPECT_FALSE(trava_velha(DonoTrava{eu, agora - 1'799'999, "app"}, agora));
    EXPECT_TRUE(trava_velha(DonoTrava{eu, agora - 1'800'000, "app"}, agora));
    EXPECT_FALSE(trava_velha(DonoTrava{eu, agora + 60'000'000, "painel"}, agora));  // in the future
    EXPECT_TRUE(trava_velha(DonoTrava{pid_encerrado(), agora, "app"}, agora));      // owner ended, fresh
    EXPECT_TRUE(trava_velha(std::nullopt, agora));
}

TEST_F(PastasExtensao, TravaTomadaRecusadaESolta) {
    auto trava = travar_pasta("com.quintaver.x");
    ASSERT_TRUE(trava) << trava.error().texto;
    EXPECT_EQ(trava->arquivo, pasta_travas() / "com.quintaver.x.lock");
    auto dono = ler_dono_trava(testes::ler_arquivo(trava->arquivo));
    ASSERT_TRUE(dono);
    EXPECT_EQ(dono->pid, plataforma::id_processo());
    EXPECT_EQ(dono->by, "app");

    // Held by this very process still counts as live.
    auto segunda = travar_pasta("com.quintaver.x");
    ASSERT_FALSE(segunda);
    EXPECT_EQ(segunda.error().texto, core::traduzir(OCUPADA));
    EXPECT_TRUE(travar_pasta("com.quintaver.y"));

    soltar_trava(*trava);
    EXPECT_FALSE(fs::exists(trava->arquivo));
    soltar_trava(*trava);  // already gone: ignored
}

TEST_F(PastasExtensao, TravaVelhaETomada) {
    const fs::path arquivo = caminho_trava("com.quintaver.x");
    const std::int64_t agora = core::agora_ms();
    const std::string velhas[] = {
        "lixo",
        serializar_dono_trava({pid_encerrado(), agora, "painel"}),
        serializar_dono_trava({plataforma::id_processo(), agora - 1'900'000, "painel"}),
    };
    for (const auto& conteudo : velhas) {
        testes::gravar_arquivo(arquivo, conteudo);
        auto trava = travar_pasta("com.quintaver.x");
        ASSERT_TRUE(trava) << conteudo << ": " << trava.error().texto;
        EXPECT_EQ(ler_dono_trava(testes::ler_arquivo(arquivo))->by, "app");
        soltar_trava(*trava);
    }
}

TEST_F(PastasExtensao, TravaDeOutroProcessoVivo) {
    pid_t pid = testes::iniciar("/bin/sleep", {"sleep", "30"});
    ASSERT_GT(pid, 0);
    testes::gravar_arquivo(
        caminho_trava("com.quintaver.x"),
        serializar_dono_trava({static_cast<std::uint32_t>(pid), core::agora_ms(), "painel"}));
    auto trava = travar_pasta("com.quintaver.x");
    ::kill(pid, SIGKILL);
    testes::esperar(pid);
    ASSERT_FALSE(trava);
    EXPECT_EQ(trava.error().texto, core::traduzir(OCUPADA));
    // Now the owner has ended: taken over.
    EXPECT_TRUE(travar_pasta("com.quintaver.x"));
}

// A lock file that cannot be made is a failure with the system's reason: the folder is not taken as
// free, and nothing is left that would keep the next operation out.
TEST_F(PastasExtensao, TravaQueNaoSeCriaEFalha) {
    const std::error_code cheio = std::make_error_code(std::errc::no_space_on_device);
    plataforma::definir_gancho_arquivo([&](plataforma::OperacaoArquivo operacao, const fs::path& caminho) {
        return operacao == plataforma::OperacaoArquivo::criar_arquivo && caminho.extension() == ".lock"
                   ? cheio
                   : std::error_code();
    });
    auto trava = travar_pasta("com.quintaver.x");
    plataforma::definir_gancho_arquivo({});
    ASSERT_FALSE(trava);
    EXPECT_NE(trava.error().texto.find(cheio.message()), std::string::npos) << trava.error().texto;
    EXPECT_FALSE(fs::exists(caminho_trava("com.quintaver.x")));
    auto depois = travar_pasta("com.quintaver.x");
    ASSERT_TRUE(depois) << depois.error().texto;
    soltar_trava(*depois);
}

// A check of the kept copy that fails is that failure, with the system's reason, and nothing moves; it
// is never read as "no kept copy".
TEST_F(PastasExtensao, ExameQueFalhaNaoEhAusencia) {
    const fs::path usuario = *pasta_extensoes_usuario();
    const auto caminhos = caminhos_item(core::pasta_dados(), "com.quintaver.a", "");
    criar_copia(usuario / "com.quintaver.a", "2.0.0");
    criar_copia(caminhos.anterior, "1.0.0");
    const std::error_code negado = std::make_error_code(std::errc::permission_denied);
    plataforma::definir_gancho_arquivo([&](plataforma::OperacaoArquivo operacao, const fs::path& caminho) {
        return operacao == plataforma::OperacaoArquivo::examinar && caminho == caminhos.anterior
                   ? negado
                   : std::error_code();
    });
    auto voltou = voltar_anterior("com.quintaver.a");
    auto guardada = guardar_em_anterior(usuario / "com.quintaver.a", caminhos.anterior);
    plataforma::definir_gancho_arquivo({});
    ASSERT_FALSE(voltou);
    EXPECT_NE(voltou.error().texto.find(negado.message()), std::string::npos) << voltou.error().texto;
    ASSERT_FALSE(guardada);
    EXPECT_NE(guardada.error().texto.find(negado.message()), std::string::npos) << guardada.error().texto;
    EXPECT_EQ(versao_de(usuario / "com.quintaver.a"), "2.0.0");
    EXPECT_EQ(versao_de(caminhos.anterior), "1.0.0");
}

// A release that fails is tried again; one that keeps failing leaves this process's lock file behind,
// and this process's next operation takes it back instead of taking it for the panel's. A lock that an
// operation of this process holds, or the panel's under any live process id, stays live.
TEST_F(PastasExtensao, TravaQueNaoSaiuETomadaDeVolta) {
    const std::error_code eio = std::make_error_code(std::errc::io_error);
    auto trava = travar_pasta("com.quintaver.x");
    ASSERT_TRUE(trava) << trava.error().texto;
    int falhas = 1;
    auto falhar_remocoes = [&](plataforma::OperacaoArquivo operacao, const fs::path& caminho) {
        const bool alvo = operacao == plataforma::OperacaoArquivo::remover && caminho == trava->arquivo;
        return alvo && falhas-- > 0 ? eio : std::error_code();
    };
    plataforma::definir_gancho_arquivo(falhar_remocoes);
    soltar_trava(*trava);
    EXPECT_FALSE(fs::exists(trava->arquivo)) << "the release was not tried again";

    trava = travar_pasta("com.quintaver.x");
    ASSERT_TRUE(trava) << trava.error().texto;
    falhas = 1000;
    soltar_trava(*trava);
    plataforma::definir_gancho_arquivo({});
    ASSERT_TRUE(fs::exists(trava->arquivo));
    auto de_volta = travar_pasta("com.quintaver.x");
    ASSERT_TRUE(de_volta) << de_volta.error().texto;
    auto segunda = travar_pasta("com.quintaver.x");
    ASSERT_FALSE(segunda);
    EXPECT_EQ(segunda.error().texto, core::traduzir(OCUPADA));
    soltar_trava(*de_volta);
    EXPECT_FALSE(fs::exists(de_volta->arquivo));

    // The same from a whole roll back: the next one is not refused.
    const fs::path usuario = *pasta_extensoes_usuario();
    const auto caminhos = caminhos_item(core::pasta_dados(), "com.quintaver.a", "");
    criar_copia(usuario / "com.quintaver.a", "2.0.0");
    criar_copia(caminhos.anterior, "1.0.0");
    plataforma::definir_gancho_arquivo([&](plataforma::OperacaoArquivo operacao, const fs::path& caminho) {
        return operacao == plataforma::OperacaoArquivo::remover && caminho == caminho_trava("com.quintaver.a")
                   ? eio
                   : std::error_code();
    });
    ASSERT_TRUE(voltar_anterior("com.quintaver.a"));
    plataforma::definir_gancho_arquivo({});
    ASSERT_TRUE(fs::exists(caminho_trava("com.quintaver.a")));
    auto de_novo = voltar_anterior("com.quintaver.a");
    ASSERT_TRUE(de_novo) << de_novo.error().texto;
    EXPECT_EQ(versao_de(usuario / "com.quintaver.a"), "2.0.0");
    EXPECT_FALSE(fs::exists(caminho_trava("com.quintaver.a")));
}

TEST_F(PastasExtensao, ConferirDestino) {
    const fs::path base = raiz.caminho();
    fs::create_directories(base / "com.quintaver.real");
    fs::create_directory_symlink(base / "com.quintaver.real", base / "com.quintaver.link");
    EXPECT_TRUE(conferir_destino(base / "com.quintaver.nova"));
    EXPECT_TRUE(conferir_destino(base / "com.quintaver.real"));
    for (std::string nome : {"Com.Quintaver.x", "com.QUINTAVER.x", "com.quintave", "outra", ""}) {
        auto r = conferir_destino(nome.empty() ? base / "" : base / nome);
        ASSERT_FALSE(r) << nome;
        EXPECT_EQ(r.error().texto,
                  core::traduzir_com("{nome} não é uma extensão Quintaver", {{"nome", nome}}));
    }
    auto link = conferir_destino(base / "com.quintaver.link");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().texto,
              core::traduzir_com("{nome} é um link (instalação de desenvolvimento); o app não mexe nela",
                                 {{"nome", "com.quintaver.link"}}));
}

TEST_F(PastasExtensao, TrocaSemCopiaAtualMantemAnteriorAntiga) {
    const fs::path nova = raiz.caminho() / "nova", destino = raiz.caminho() / "ext" / "com.quintaver.a",
                   anterior = raiz.caminho() / "anterior" / "com.quintaver.a";
    criar_copia(nova, "2.0.0");
    criar_copia(anterior, "0.5.0");
    ASSERT_TRUE(trocar_versao(nova, destino, anterior));
    EXPECT_EQ(versao_de(destino), "2.0.0");
    EXPECT_EQ(versao_de(anterior), "0.5.0");
    EXPECT_FALSE(fs::exists(nova));
}

TEST_F(PastasExtensao, TrocaGuardaACopiaAtual) {
    const fs::path nova = raiz.caminho() / "nova", destino = raiz.caminho() / "ext" / "com.quintaver.a",
                   anterior = raiz.caminho() / "anterior" / "com.quintaver.a";
    criar_copia(nova, "2.0.0");
    criar_copia(destino, "1.0.0");
    criar_copia(anterior, "0.5.0");
    testes::gravar_arquivo(anterior / "so-na-antiga.txt", "x");
    ASSERT_TRUE(trocar_versao(nova, destino, anterior));
    EXPECT_EQ(versao_de(destino), "2.0.0");
    EXPECT_EQ(versao_de(anterior), "1.0.0");
    EXPECT_FALSE(fs::exists(anterior / "so-na-antiga.txt"));
}

// Each commit is forced to the disk before the next step relies on it: the new copy's rename into place
// before the replaced copy moves, and the replaced copy's move into the kept place before the older kept
// copy goes. A power cut after the answer keeps what it reported.
TEST_F(PastasExtensao, TrocaForcaCadaRenomeacaoQueConfirmaAoDisco) {
    const fs::path nova = raiz.caminho() / "staging" / "com.quintaver.a",
                   destino = raiz.caminho() / "ext" / "com.quintaver.a",
                   anterior = raiz.caminho() / "anterior" / "com.quintaver.a";
    criar_copia(nova, "2.0.0");
    criar_copia(destino, "1.0.0");
    criar_copia(anterior, "0.5.0");
    testes::GravadorArquivo gravador;
    ASSERT_TRUE(trocar_versao(nova, destino, anterior));
    using enum plataforma::OperacaoArquivo;
    using Passo = testes::GravadorArquivo::Passo;
    const auto proxima_mudanca = [&](std::size_t depois) {
        const auto passos = gravador.passos();
        for (std::size_t i = depois + 1; i < passos.size(); ++i)
            if (passos[i].operacao == renomear || passos[i].operacao == remover) return i;
        return passos.size();
    };
    const auto confirma = gravador.achar(Passo{renomear, nova});
    ASSERT_TRUE(confirma);
    const auto forcada = gravador.achar(Passo{sincronizar_pasta, destino.parent_path()}, *confirma);
    ASSERT_TRUE(forcada) << "the swap's rename is never flushed";
    EXPECT_LT(*forcada, proxima_mudanca(*confirma));
    const auto guarda =
        gravador.achar(Passo{renomear, destino.parent_path() / ".quintaver-temp" / "com.quintaver.a.atual"});
    ASSERT_TRUE(guarda);
    const auto guardada = gravador.achar(Passo{sincronizar_pasta, anterior.parent_path()}, *guarda);
    ASSERT_TRUE(guardada) << "the kept copy's move is never flushed";
    EXPECT_LT(*guardada, proxima_mudanca(*guarda));
    EXPECT_EQ(versao_de(anterior), "1.0.0");
}

// A replaced copy that is not whole (what a power cut leaves of one whose files never reached the disk) is
// never kept in place of a whole kept copy: it goes instead, in the swap and in the recovery of one.
TEST_F(PastasExtensao, CopiaQueNaoEstaInteiraNuncaSubstituiAGuardada) {
    const fs::path nova = raiz.caminho() / "staging" / "com.quintaver.a",
                   destino = raiz.caminho() / "ext" / "com.quintaver.a",
                   anterior = raiz.caminho() / "anterior" / "com.quintaver.a";
    const fs::path manifesto = fs::path("CSXS") / "manifest.xml";
    struct Caso {
        const char* nome;
        std::optional<std::string> manifesto;  // nothing: no manifest
    };
    const Caso casos[] = {{"missing", std::nullopt},
                          {"empty", ""},
                          {"not XML", "ExtensionBundleVersion=1.0.0"},
                          {"not UTF-8", "<ExtensionManifest ExtensionBundleVersion=\"1.0.0\xFF\"/>"}};
    for (const auto& caso : casos) {
        fs::remove_all(raiz.caminho());
        criar_copia(nova, "2.0.0");
        criar_copia(destino, "1.0.0");
        criar_copia(anterior, "0.5.0");
        fs::remove(destino / manifesto);
        if (caso.manifesto) testes::gravar_arquivo(destino / manifesto, *caso.manifesto);
        ASSERT_TRUE(trocar_versao(nova, destino, anterior)) << caso.nome;
        EXPECT_EQ(versao_de(destino), "2.0.0") << caso.nome;
        EXPECT_EQ(versao_de(anterior), "0.5.0") << caso.nome;
        EXPECT_FALSE(fs::exists(destino.parent_path() / ".quintaver-temp")) << caso.nome;
        EXPECT_FALSE(fs::exists(anterior.parent_path() / ".quintaver-temp")) << caso.nome;
    }

    // Killed with the older kept copy aside and a copy of the broken one already in the kept place: the
    // recovery puts the older one back.
    fs::remove_all(raiz.caminho());
    criar_copia(destino, "2.0.0");
    const fs::path atual = destino.parent_path() / ".quintaver-temp" / "com.quintaver.a.atual";
    criar_copia(atual, "1.0.0");
    testes::gravar_arquivo(atual / manifesto, "");
    fs::create_directories(anterior.parent_path());
    fs::copy(atual, anterior, fs::copy_options::recursive);
    criar_copia(anterior.parent_path() / ".quintaver-temp" / "com.quintaver.a.velha", "0.5.0");
    auto r = recuperar_troca(destino, anterior);
    ASSERT_TRUE(r) << r.error().texto;
    EXPECT_EQ(*r, Recuperacao::concluida);
    EXPECT_EQ(versao_de(destino), "2.0.0");
    EXPECT_EQ(versao_de(anterior), "0.5.0");
    EXPECT_TRUE(testes::ler_arquivo(anterior / manifesto).size() > 0);
    EXPECT_FALSE(fs::exists(destino.parent_path() / ".quintaver-temp"));
    EXPECT_FALSE(fs::exists(anterior.parent_path() / ".quintaver-temp"));
}

TEST_F(PastasExtensao, TrocaQueFalhaDevolveACopiaAtual) {
    const fs::path destino = raiz.caminho() / "ext" / "com.quintaver.a",
                   anterior = raiz.caminho() / "anterior" / "com.quintaver.a";
    const fs::path sumida = raiz.caminho() / "sumida";
    criar_copia(destino, "1.0.0");
    auto r = trocar_versao(sumida, destino, anterior);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().texto.starts_with(core::traduzir_com("instalar a versão nova: {e}", {{"e", ""}})))
        << r.error().texto;
    EXPECT_EQ(versao_de(destino), "1.0.0");
    EXPECT_FALSE(fs::exists(anterior));

    // Never into a folder that is not one of the maker's, nor a link.
    criar_copia(raiz.caminho() / "nova", "2.0.0");
    EXPECT_FALSE(
        trocar_versao(raiz.caminho() / "nova", raiz.caminho() / "ext" / "Com.Quintaver.a", anterior));
    EXPECT_FALSE(fs::exists(raiz.caminho() / "ext" / "Com.Quintaver.a"));
}

TEST_F(PastasExtensao, MoverEntreVolumesCopiaEApaga) {
    const fs::path outro_volume = "/dev/shm";
    if (!fs::is_directory(outro_volume) || ::access(outro_volume.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no second volume";
    // A name no other test run shares: as root, runs in process namespaces of their own share process ids.
    std::string modelo = (outro_volume / "qv-teste-XXXXXX").string();
    ASSERT_NE(::mkdtemp(modelo.data()), nullptr);
    const fs::path origem = modelo;
    criar_copia(origem, "3.0.0");
    testes::gravar_arquivo(origem / "sub" / "fundo" / "a.bin", std::string(5000, 'a'));
    fs::create_symlink("versao.txt", origem / "atalho");
    const fs::path destino = raiz.caminho() / "destino";
    std::vector<testes::GravadorArquivo::Passo> passos;
    Resultado<void> r;
    {
        testes::GravadorArquivo gravador;
        r = mover_pasta(origem, destino);
        passos = gravador.passos();
    }
    const bool sobrou = fs::exists(origem);
    fs::remove_all(origem);
    ASSERT_TRUE(r) << r.error().texto;
    EXPECT_FALSE(sobrou);
    // The copy's files reach the disk before the rename that publishes it, and that rename before the
    // source goes.
    using enum plataforma::OperacaoArquivo;
    std::vector<plataforma::OperacaoArquivo> ordem;
    fs::path copiando;
    for (const auto& passo : passos) {
        if (passo.operacao == sincronizar && copiando.empty()) copiando = passo.caminho;
        const bool da_copia = !copiando.empty() && passo.caminho == copiando;
        const bool da_pasta = passo.operacao == sincronizar_pasta && passo.caminho == destino.parent_path();
        const bool da_origem = !copiando.empty() && passo.operacao == renomear && passo.caminho == origem;
        if (da_copia || da_pasta || da_origem) ordem.push_back(passo.operacao);
    }
    EXPECT_EQ(ordem,
              (std::vector<plataforma::OperacaoArquivo>{sincronizar, renomear, sincronizar_pasta, renomear}));
    EXPECT_EQ(versao_de(destino), "3.0.0");
    EXPECT_EQ(testes::ler_arquivo(destino / "sub" / "fundo" / "a.bin"), std::string(5000, 'a'));
    // A link inside is copied as a file, with the content it points to.
    EXPECT_FALSE(fs::is_symlink(destino / "atalho"));
    EXPECT_EQ(testes::ler_arquivo(destino / "atalho"), "3.0.0");
}

TEST_F(PastasExtensao, CopiarPastaFalhaAoLer) {
    auto r = copiar_pasta(raiz.caminho() / "nao-existe", raiz.caminho() / "d");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().texto.starts_with(core::traduzir_com(
        "ler {pasta}: {e}", {{"pasta", (raiz.caminho() / "nao-existe").string()}, {"e", ""}})));
}

TEST_F(PastasExtensao, VoltarAnteriorTrocaAsDuasCopias) {
    const fs::path usuario = *pasta_extensoes_usuario();
    const auto caminhos = caminhos_item(core::pasta_dados(), "com.quintaver.a", "");

    auto sem = voltar_anterior("com.quintaver.a");
    ASSERT_FALSE(sem);
    EXPECT_EQ(sem.error().texto, core::traduzir("não há versão anterior guardada"));
    EXPECT_FALSE(fs::exists(pasta_travas()));  // no lock taken

    criar_copia(usuario / "com.quintaver.a", "2.0.0");
    criar_copia(caminhos.anterior, "1.0.0");
    fs::create_directories(caminhos.staging / "resto");
    ASSERT_TRUE(voltar_anterior("com.quintaver.a"));
    EXPECT_EQ(versao_de(usuario / "com.quintaver.a"), "1.0.0");
    EXPECT_EQ(versao_de(caminhos.anterior), "2.0.0");
    EXPECT_FALSE(fs::exists(caminho_trava("com.quintaver.a")));
    ASSERT_TRUE(voltar_anterior("com.quintaver.a"));
    EXPECT_EQ(versao_de(usuario / "com.quintaver.a"), "2.0.0");
    EXPECT_EQ(versao_de(caminhos.anterior), "1.0.0");

    // Held by the panel: refused, nothing moved, the panel's lock left alone.
    testes::gravar_arquivo(caminho_trava("com.quintaver.a"),
                           serializar_dono_trava({plataforma::id_processo(), core::agora_ms(), "painel"}));
    auto ocupada = voltar_anterior("com.quintaver.a");
    ASSERT_FALSE(ocupada);
    EXPECT_EQ(ocupada.error().texto, core::traduzir(OCUPADA));
    EXPECT_EQ(versao_de(usuario / "com.quintaver.a"), "2.0.0");
    EXPECT_TRUE(fs::exists(caminho_trava("com.quintaver.a")));
}

// A roll back to a kept copy that is not whole is refused, and nothing moves: not the copies, not the
// watch record.
TEST_F(PastasExtensao, VoltarAnteriorRecusaCopiaGuardadaQueNaoEstaInteira) {
    const fs::path usuario = *pasta_extensoes_usuario();
    const auto caminhos = caminhos_item(core::pasta_dados(), "com.quintaver.a", "");
    criar_copia(usuario / "com.quintaver.a", "2.0.0");
    criar_copia(caminhos.anterior, "1.0.0");
    testes::gravar_arquivo(caminhos.anterior / "CSXS" / "manifest.xml", "");
    ASSERT_TRUE(registrar_conferencia({"a", "com.quintaver.a", "2.0.0", "1.0.0", 5, 0, false}));
    auto r = voltar_anterior("com.quintaver.a");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto,
              core::traduzir("A versão anterior guardada está incompleta (o manifesto dela não "
                             "pode ser lido); nada foi mudado."));
    EXPECT_EQ(versao_de(usuario / "com.quintaver.a"), "2.0.0");
    EXPECT_EQ(versao_de(caminhos.anterior), "1.0.0");
    EXPECT_EQ(ler_conferencias().size(), 1u);
    EXPECT_FALSE(fs::exists(caminho_trava("com.quintaver.a")));
}

// A kept copy that an interrupted change left under a temporary name is found: the roll back settles the
// change before it looks for the kept copy.
TEST_F(PastasExtensao, VoltarAnteriorAssentaAntesDeProcurarAGuardada) {
    const fs::path usuario = *pasta_extensoes_usuario();
    const auto caminhos = caminhos_item(core::pasta_dados(), "com.quintaver.a", "");
    // A swap that committed and then failed to move the replaced copy to its kept place.
    criar_copia(usuario / "com.quintaver.a", "1.0.0");
    criar_copia(usuario / ".quintaver-temp" / "com.quintaver.a.atual", "2.0.0");
    auto r = voltar_anterior("com.quintaver.a");
    ASSERT_TRUE(r) << r.error().texto;
    EXPECT_EQ(versao_de(usuario / "com.quintaver.a"), "2.0.0");
    EXPECT_EQ(versao_de(caminhos.anterior), "1.0.0");
    EXPECT_FALSE(fs::exists(usuario / ".quintaver-temp"));
}

// What the start settles before anything lists the extensions: each interrupted change, whichever folder
// its work is in, and what interrupted installs left in the data folder. Other files stay.
TEST_F(PastasExtensao, InicioAssentaCadaTrocaInterrompida) {
    const fs::path usuario = *pasta_extensoes_usuario(), dados = core::pasta_dados();
    const auto a = caminhos_item(dados, "com.quintaver.a", ""),
               b = caminhos_item(dados, "com.quintaver.b", "");
    // a: a roll back killed between its two renames: no copy where the hosts load it.
    criar_copia(usuario / ".quintaver-temp" / "com.quintaver.a.atual", "2.0.0");
    criar_copia(dados / "anterior" / ".quintaver-temp" / "com.quintaver.a.voltando", "1.0.0");
    // b: a swap that committed; the replaced copy is stranded and a deletion stopped halfway.
    criar_copia(usuario / "com.quintaver.b", "3.0.0");
    criar_copia(usuario / ".quintaver-temp" / "com.quintaver.b.atual", "2.0.0");
    criar_copia(dados / "anterior" / ".quintaver-temp" / "com.quintaver.b.velha.apagando-1-1", "1.0.0");
    ASSERT_TRUE(registrar_conferencia({"b", "com.quintaver.b", "3.0.0", "1.0.0", 5, 0, false}));
    ASSERT_TRUE(registrar_conferencia({"c", "com.quintaver.c", "1.0.0", std::nullopt, 6, 0, false}));
    // An install's staging folder and packages, and files that are not an install's.
    criar_copia(b.staging, "4.0.0");
    for (const char* nome : {"com.quintaver.b-4.0.0.zxp", "com.quintaver.b-4.0.0.part", "efeito-1.0.0.zip",
                             "QuintaverApp-9.9.9-setup.exe"})
        testes::gravar_arquivo(dados / "downloads" / nome, "x");

    recuperar_extensoes();
    EXPECT_EQ(versao_de(usuario / "com.quintaver.a"), "2.0.0");
    EXPECT_EQ(versao_de(a.anterior), "1.0.0");
    EXPECT_EQ(versao_de(usuario / "com.quintaver.b"), "3.0.0");
    EXPECT_EQ(versao_de(b.anterior), "2.0.0");
    EXPECT_FALSE(fs::exists(usuario / ".quintaver-temp"));
    EXPECT_FALSE(fs::exists(dados / "anterior" / ".quintaver-temp"));
    EXPECT_FALSE(fs::exists(dados / "staging"));
    std::vector<std::string> downloads;
    for (const auto& e : fs::directory_iterator(dados / "downloads"))
        downloads.push_back(e.path().filename().string());
    std::sort(downloads.begin(), downloads.end());
    EXPECT_EQ(downloads, (std::vector<std::string>{"QuintaverApp-9.9.9-setup.exe", "efeito-1.0.0.zip"}));
    // The record names the kept copy now there; another product's record, with no copy, is not touched.
    const auto registros = ler_conferencias();
    ASSERT_EQ(registros.size(), 2u);
    EXPECT_EQ(registros[0].anterior, "2.0.0");
    EXPECT_EQ(registros[1].bundle, "com.quintaver.c");
    EXPECT_FALSE(fs::exists(caminho_trava("com.quintaver.a")));
}

TEST_F(PastasExtensao, RetirarAntigasPassaPorLinksEAusentes) {
    const fs::path pasta = raiz.caminho() / "ext";
    criar_copia(pasta / "com.quintaver.velha", "1.0.0");
    criar_copia(raiz.caminho() / "dev", "9.9.9");
    fs::create_directories(pasta);
    fs::create_directory_symlink(raiz.caminho() / "dev", pasta / "com.quintaver.link");
    const std::vector<std::string> nomes{"com.quintaver.link", "com.quintaver.ausente",
                                         "com.quintaver.velha"};
    EXPECT_TRUE(retirar_antigas(pasta, nomes).empty());
    EXPECT_FALSE(fs::exists(pasta / "com.quintaver.velha"));
    EXPECT_EQ(versao_de(core::pasta_dados() / "anterior" / "com.quintaver.velha"), "1.0.0");
    EXPECT_TRUE(fs::is_symlink(pasta / "com.quintaver.link"));
    EXPECT_EQ(versao_de(raiz.caminho() / "dev"), "9.9.9");

    // A folder outside the maker's names is reported, not moved.
    criar_copia(pasta / "outra", "1.0.0");
    auto falhas = retirar_antigas(pasta, std::vector<std::string>{"outra"});
    ASSERT_EQ(falhas.size(), 1u);
    EXPECT_EQ(falhas[0],
              "outra: " + core::traduzir_com("{nome} não é uma extensão Quintaver", {{"nome", "outra"}}));
    EXPECT_TRUE(fs::exists(pasta / "outra"));
}

TEST(CaminhosItem, NomesNaPastaDeDados) {
    auto c = caminhos_item("/dados", "com.quintaver.a", "1.2.3");
    EXPECT_EQ(c.download, fs::path("/dados/downloads/com.quintaver.a-1.2.3.zxp"));
    EXPECT_EQ(c.staging, fs::path("/dados/staging/com.quintaver.a"));
    EXPECT_EQ(c.anterior, fs::path("/dados/anterior/com.quintaver.a"));
}

}  // namespace
}  // namespace quintaver::extensions
