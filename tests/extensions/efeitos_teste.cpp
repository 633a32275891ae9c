// Effect rules, installed state, the effect list and the effect commands, against the local stand-in of
// the vendor's site (effects "brilho": Brilho/QuintaverBrilho.aex at 1.2.0, and "tremor":
// Tremor/QuintaverTremor.aex,QuintaverTremorRuido.aex at 3.0.5).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apoio/ambiente.h"
#include "apoio/estado_no_site.h"
#include "apoio/processo_teste.h"
#include "apoio/site_simulado.h"
#include "core/dados.h"
#include "core/fila.h"
#include "core/i18n.h"
#include "extensions/falhas_arquivo.h"
#include "extensions/local.h"
#include "plataforma/plataforma.h"
#include "site/api.h"
#include "site/cliente.h"
#include "site/estado.h"

namespace quintaver::extensions {
namespace {

namespace fs = std::filesystem;
using core::traduzir;
using core::traduzir_com;
using Json = nlohmann::ordered_json;

// File names of the two effects the simulated site offers. The tests plant them in the effect
// folders and expect them in the installer's arguments. Tremor has two, so planting just one makes
// an incomplete install.
const std::string BRILHO = "QuintaverBrilho.aex";
const std::string TREMOR = "QuintaverTremor.aex";
const std::string TREMOR_RUIDO = "QuintaverTremorRuido.aex";

// Builds a catalogue entry from the three fields the rules are tried on. The display name is a
// fixed filler, since no case here depends on it.
site::EfeitoCatalogo efeito(std::string slug, std::string pasta, std::vector<std::string> arquivos) {
    site::EfeitoCatalogo e;
    e.slug = std::move(slug);
    e.nome = "Nome";
    e.pasta = std::move(pasta);
    e.arquivos = std::move(arquivos);
    return e;
}

using testes::existe;

TEST(EfeitosRegras, NomeDePlugin) {
    // Length is counted without the extension: 60 characters pass, 61 fail, and none at all fails
    // too. The extension must be lower case and end the name. A space, hyphen, underscore,
    // accented letter or path separator is enough to refuse it.
    const std::pair<std::string, bool> casos[] = {
        {"Blur.aex", true},
        {"a.aex", true},
        {std::string(60, 'x') + ".aex", true},
        {std::string(61, 'x') + ".aex", false},
        {".aex", false},
        {"Effect.AEX", false},
        {"Blur.aex.novo", false},
        {"Bl ur.aex", false},
        {"Blur-1.aex", false},
        {"Blur_1.aex", false},
        {"Blür.aex", false},
        {"sub/Blur.aex", false},
    };
    for (const auto& [nome, valido] : casos) EXPECT_EQ(nome_aex_valido(nome), valido) << nome;
}

TEST(EfeitosRegras, ValidarEfeito) {
    // Each of these names passes by itself, so the refusal below comes from the list as a whole
    // and not from one bad name.
    const std::vector<std::string> dezessete(17, "A.aex");
    struct Caso {
        site::EfeitoCatalogo efeito;
        // Nothing here means the effect must be accepted; otherwise it is the complete text
        // expected.
        std::optional<std::string> erro;
    };
    // Each refused case breaks one field of an otherwise good effect, so the text shows which rule
    // fired. Expected texts go through the same translation functions as the code under test, so
    // the cases do not depend on the active language.
    const std::vector<Caso> casos = {
        {efeito("blur", "Blur", {"Blur.aex", "Blur2.aex"}), std::nullopt},
        {efeito("Blur", "Blur", {"Blur.aex"}),
         traduzir_com("efeito com slug inválido: {slug}", {{"slug", "Blur"}})},
        {efeito("", "Blur", {"Blur.aex"}), traduzir_com("efeito com slug inválido: {slug}", {{"slug", ""}})},
        {efeito("blur", "Blur2", {"Blur.aex"}),
         traduzir_com("efeito {slug} com pasta inválida", {{"slug", "blur"}})},
        {efeito("blur", "", {"Blur.aex"}),
         traduzir_com("efeito {slug} com pasta inválida", {{"slug", "blur"}})},
        {efeito("blur", std::string(41, 'a'), {"Blur.aex"}),
         traduzir_com("efeito {slug} com pasta inválida", {{"slug", "blur"}})},
        {efeito("blur", "Blur", {}),
         traduzir_com("efeito {slug} com lista de arquivos inválida", {{"slug", "blur"}})},
        {efeito("blur", "Blur", dezessete),
         traduzir_com("efeito {slug} com lista de arquivos inválida", {{"slug", "blur"}})},
        {efeito("blur", "Blur", {"Blur.aex", "Effect.AEX"}),
         traduzir_com("efeito {slug} com lista de arquivos inválida", {{"slug", "blur"}})},
    };
    for (const auto& caso : casos) {
        const auto r = validar_efeito(caso.efeito);
        // The text "ok" stands in for an effect that was wrongly accepted, so the test fails on a
        // plain text comparison and never reads the error of a successful result.
        if (caso.erro)
            EXPECT_EQ(r ? std::string("ok") : r.error().texto, *caso.erro);
        else
            EXPECT_TRUE(r) << r.error().texto;
    }
}

// Points ProgramW6432 into a temporary folder, so that the effects folder resolves inside it and
// the tests never touch the plug-ins of the machine they run on.
class ComPastaDeProgramas : public ::testing::Test {
  protected:
    ComPastaDeProgramas() : programas_("ProgramW6432", (pasta_.caminho() / "pf").string()) {}
    static fs::path pasta(const std::string& nome) { return pasta_efeitos() / nome; }

    // Must stay declared before programas_: the constructor reads this path to build the
    // variable's value, and members are destroyed in reverse order, so the variable goes before
    // the folder does.
    testes::PastaTemporaria pasta_;
    testes::VariavelTemporaria programas_;
};

TEST_F(ComPastaDeProgramas, PastaDosEfeitosSobProgramW6432) {
    EXPECT_EQ(pasta_efeitos(),
              pasta_.caminho() / "pf" / "Adobe" / "Common" / "Plug-ins" / "7.0" / "MediaCore" / "Quintaver");
}

// Walks one folder through its states in order: nothing there, only a version file, two of three
// plug-ins with various version texts, then all three with no version file. Plug-in files decide
// whether the effect is installed; the version is read separately and may be absent.
TEST_F(ComPastaDeProgramas, EfeitoInstalado) {
    const auto tres = efeito("blur", "Blur", {"A.aex", "B.aex", "C.aex"});
    EXPECT_FALSE(efeito_instalado(tres));
    testes::gravar_arquivo(pasta("Blur") / "versao.txt", "1.2.0");
    EXPECT_FALSE(efeito_instalado(tres)) << "versao.txt alone is not an installed effect";

    testes::gravar_arquivo(pasta("Blur") / "A.aex", "a");
    testes::gravar_arquivo(pasta("Blur") / "C.aex", "c");
    const std::pair<std::string, std::optional<std::string>> versoes[] = {
        {"1.2.0\n", "1.2.0"},     {"\u00a0 1.2.0\r\n", "1.2.0"}, {"v1.2.0", std::nullopt},
        {"", std::nullopt},       {"1.2.0-beta", std::nullopt},  {std::string(21, '1'), std::nullopt},
        {"1.\xff", std::nullopt},
    };
    for (const auto& [conteudo, versao] : versoes) {
        testes::gravar_arquivo(pasta("Blur") / "versao.txt", conteudo);
        const auto instalado = efeito_instalado(tres);
        ASSERT_TRUE(instalado);
        EXPECT_EQ(instalado->versao, versao) << conteudo;
        // B.aex is still missing, so the effect is incomplete in every round whatever the version
        // text says.
        EXPECT_FALSE(instalado->completo);
        EXPECT_EQ(instalado->caminho, pasta("Blur").string());
    }
    // Completeness depends on the plug-ins and not on the version file: with all three present and
    // versao.txt gone, the effect is complete with an unknown version.
    fs::remove(pasta("Blur") / "versao.txt");
    testes::gravar_arquivo(pasta("Blur") / "B.aex", "b");
    const auto completo = efeito_instalado(tres);
    EXPECT_TRUE(completo->completo);
    EXPECT_EQ(completo->versao, std::nullopt);
    // Comparing the dumped text also fixes the order of the keys, which ordered_json keeps as
    // inserted, and requires an unknown version to appear as null instead of being left out.
    EXPECT_EQ(serializar_efeito_instalado(*completo).dump(),
              Json({{"versao", nullptr}, {"completo", true}, {"caminho", pasta("Blur").string()}}).dump());
}

// A change of the folder under way (its record is there) is not a whole version: the effect shows as
// installed and incomplete, even with every file taken away, so a repair is offered.
TEST_F(ComPastaDeProgramas, EfeitoEmTrocaEstaIncompleto) {
    const auto dois = efeito("blur", "Blur", {"A.aex", "B.aex"});
    testes::gravar_arquivo(pasta("Blur") / "A.aex", "a");
    testes::gravar_arquivo(pasta("Blur") / "B.aex", "b");
    testes::gravar_arquivo(pasta("Blur") / "versao.txt", "2.0");
    // An empty object is enough here: the presence of the record marks the change as under way.
    // Both plug-ins and a good version are in place, so nothing else could make the effect
    // incomplete.
    testes::gravar_arquivo(pasta("Blur") / "troca.json", "{}");
    auto instalado = efeito_instalado(dois);
    ASSERT_TRUE(instalado);
    EXPECT_EQ(instalado->versao, "2.0");
    EXPECT_FALSE(instalado->completo);

    // With the plug-ins gone only the record keeps the effect listed, because versao.txt alone
    // does not count. Once the record goes as well, the effect is no longer installed.
    fs::remove(pasta("Blur") / "A.aex");
    fs::remove(pasta("Blur") / "B.aex");
    instalado = efeito_instalado(dois);
    ASSERT_TRUE(instalado);
    EXPECT_FALSE(instalado->completo);
    fs::remove(pasta("Blur") / "troca.json");
    EXPECT_FALSE(efeito_instalado(dois));
}

// Records the "progresso" events as "slug:fase"; an optional hook runs on each.
class Gravador : public core::Emissor {
  public:
    // Always answers success, so recording never interrupts the command that emits. Events with
    // another name are ignored.
    Resultado<void> emitir(std::string_view evento, const nlohmann::ordered_json& payload) override {
        if (evento != "progresso") return {};
        const std::string fase = payload["fase"].get<std::string>();
        if (fase == "baixando") {
            ultimo_baixando_sem_total = payload["total"].is_null();
            // A download may report progress any number of times, which would make the recorded
            // sequence unpredictable. A repeat is dropped only when the last entry is the same
            // slug's "baixando", and the hook does not run for it.
            if (!eventos.empty() && eventos.back() == payload["slug"].get<std::string>() + ":baixando")
                return {};
        } else {
            // Outside the download there are no byte counts to report, so these phases must carry
            // 0 and null. A mismatch fails whichever test is running at that moment.
            EXPECT_EQ(payload["recebidos"], 0);
            EXPECT_TRUE(payload["total"].is_null());
        }
        eventos.push_back(payload["slug"].get<std::string>() + ":" + fase);
        // Runs synchronously inside the command, which lets a test change the surroundings between
        // two of its steps. The argument refers to an element of eventos, so a hook must not alter
        // that vector while using it.
        if (gancho) gancho(eventos.back());
        return {};
    }
    std::vector<std::string> eventos;  // consecutive "baixando" of one slug recorded once
    bool ultimo_baixando_sem_total = false;
    std::function<void(const std::string&)> gancho;
};

// Gives each test its own simulated site, application state and event recorder on top of the
// temporary program folder. Elevated runs are replaced by the executors below, so no permission
// prompt is involved.
class Efeitos : public ComPastaDeProgramas {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a site that did not start
        // shows its own reason and not a string of unrelated failures.
        ASSERT_TRUE(sim.ativo()) << sim.erro_inicio();
        testes::ligar_ao_site(estado, sim.base());
        // Keeps the session file inside the temporary folder, away from any session of the person
        // running the tests.
        estado.caminho_sessao = pasta_.caminho() / "sessao.bin";
    }

    // A failed listing is recorded as a test failure and becomes a null value, over which a loop
    // does nothing.
    Json listar() {
        auto r = listar_efeitos(estado, gravador);
        EXPECT_TRUE(r) << (r ? "" : r.error().mensagem);
        return r ? *r : Json();
    }
    // Returns a reference into the given list, so the list must outlive it. Callers that pass a
    // temporary, as in item(listar(), "tremor"), copy the result or use it up within the same
    // expression.
    static const Json& item(const Json& lista, std::string_view slug) {
        for (const auto& i : lista)
            if (i["slug"] == slug) return i;
        static const Json vazio;
        ADD_FAILURE() << "sem " << slug;
        return vazio;
    }

    // The elevated installer run inside this process.
    ExecutorElevado no_processo() {
        // Calls the same entry points as the elevated process would, so packages are really
        // unpacked and files really change in the temporary folder. The program name is put in
        // front because those functions take a whole command line, while the executor receives
        // only what follows it.
        return [this](const std::vector<std::string>& argumentos) -> Resultado<std::uint32_t> {
            ++execucoes;
            ultimos_argumentos = argumentos;
            std::vector<std::string> todos{"quintaver"};
            todos.insert(todos.end(), argumentos.begin(), argumentos.end());
            // The first argument chooses the mode, and anything but the install option is run as a
            // removal.
            const int status = argumentos.at(0) == "--efeito-instalar" ? executar_modo_efeito_instalar(todos)
                                                                       : executar_modo_efeito_remover(todos);
            return static_cast<std::uint32_t>(status);
        };
    }
    // Answers with a fixed status or failure and touches nothing on disk, for tests about how the
    // command reads the answer. It still counts the run and keeps the arguments.
    ExecutorElevado responde(Resultado<std::uint32_t> resposta) {
        return [this, resposta](const std::vector<std::string>& argumentos) {
            ++execucoes;
            ultimos_argumentos = argumentos;
            return resposta;
        };
    }
    // A downloads folder that does not exist counts as empty, since a command refused early may
    // never have created it.
    static bool downloads_vazio() {
        std::error_code ec;
        const fs::path pasta = core::pasta_dados() / "downloads";
        return !fs::exists(pasta, ec) || fs::is_empty(pasta, ec);
    }

    // Declared before estado, so it is destroyed after it: the state and its site client are gone
    // before the server they talk to.
    testes::SiteSimulado sim;
    site::Estado estado;
    Gravador gravador;
    std::atomic<int> execucoes{0};
    std::vector<std::string> ultimos_argumentos;
};

TEST_F(Efeitos, ListaComOEstadoDeCadaEfeito) {
    Json lista = listar();
    ASSERT_EQ(lista.size(), 2u);
    EXPECT_EQ(lista[0]["slug"], "brilho");
    EXPECT_EQ(lista[1]["slug"], "tremor");
    // The keys are compared in order, so adding, renaming or moving one in the answer has to be
    // matched here.
    std::vector<std::string> chaves;
    for (const auto& [chave, valor] : lista[0].items()) chaves.push_back(chave);
    EXPECT_EQ(chaves, (std::vector<std::string>{"slug", "nome", "resumo", "instalada", "ultima",
                                                "atualizacao", "mudancas", "aviso", "nesteSistema"}));
    EXPECT_TRUE(lista[0]["instalada"].is_null());
    EXPECT_EQ(lista[0]["ultima"], "1.2.0");
    // An effect that is not installed has no update pending, even though a published version is
    // known.
    EXPECT_EQ(lista[0]["atualizacao"], false);
    EXPECT_TRUE(lista[0]["aviso"].is_null());
    EXPECT_EQ(lista[0]["nesteSistema"], true);
    ASSERT_EQ(lista[0]["mudancas"].size(), 1u);
    EXPECT_EQ(lista[0]["mudancas"][0]["version"], "1.2.0");
    EXPECT_EQ(lista[0]["mudancas"][0]["publishedAt"], 1795500000000);
    EXPECT_EQ(lista[1]["mudancas"], Json::array());

    // brilho: a version text the app did not write; tremor: one of its two files missing.
    testes::gravar_arquivo(pasta("Brilho") / BRILHO, "x");
    testes::gravar_arquivo(pasta("Brilho") / "versao.txt", "v1.2.0");
    testes::gravar_arquivo(pasta("Tremor") / TREMOR, "x");
    testes::gravar_arquivo(pasta("Tremor") / "versao.txt", "3.0.5\n");
    lista = listar();
    const Json& brilho = item(lista, "brilho");
    EXPECT_EQ(brilho["instalada"]["versao"], nullptr);
    // The text "v1.2.0" is not accepted as a version, so it is not compared with the published
    // 1.2.0. The unknown version itself makes the update available, which is how the app takes
    // over an effect it did not install.
    EXPECT_EQ(brilho["atualizacao"], true);
    EXPECT_EQ(brilho["aviso"],
              traduzir("Instalado sem o app: a versão é desconhecida. Atualize para o app acompanhar."));
    const Json& tremor = item(lista, "tremor");
    EXPECT_EQ(tremor["instalada"]["versao"], "3.0.5");
    EXPECT_EQ(tremor["instalada"]["completo"], false);
    EXPECT_EQ(tremor["instalada"]["caminho"], pasta("Tremor").string());
    // The installed version equals the published 3.0.5, so only the missing second file makes the
    // update available: reinstalling is the repair.
    EXPECT_EQ(tremor["atualizacao"], true);
    EXPECT_EQ(tremor["aviso"], traduzir("Faltam arquivos deste efeito. Atualize para reinstalar."));

    // Complete and current: nothing to do.
    testes::gravar_arquivo(pasta("Tremor") / TREMOR_RUIDO, "x");
    const Json atual = item(listar(), "tremor");
    EXPECT_EQ(atual["atualizacao"], false);
    EXPECT_TRUE(atual["aviso"].is_null());
}

TEST_F(Efeitos, ListaQuandoOSiteFalhaOuNaoAssina) {
    // One of two files and an old version: left to itself this effect would be offered an update
    // and a missing-files warning, which shows below which site answers take precedence over that.
    testes::gravar_arquivo(pasta("Tremor") / TREMOR, "x");
    testes::gravar_arquivo(pasta("Tremor") / "versao.txt", "1.0.0");

    ASSERT_TRUE(sim.responder("/api/v1/updates", 500, R"({"error":"Falhou","code":"internal"})"));
    // Asks the site directly to learn the message its failure produces, so the list is checked
    // against that and not against a copied text.
    const auto falha_site = site::buscar_info_update(*estado.cliente_site, "brilho", std::nullopt);
    ASSERT_FALSE(falha_site);
    // A failed version check does not fail the list. Each effect carries the site's message, and
    // no update is offered, not even for the incomplete tremor.
    for (const auto& i : listar()) {
        EXPECT_EQ(i["aviso"], falha_site.error().mensagem);
        EXPECT_TRUE(i["ultima"].is_null());
        EXPECT_EQ(i["atualizacao"], false);
    }

    // Replaces the earlier answer for the same path. It names a version but has no manifest; the
    // list shows that version and goes back to the missing-files warning.
    ASSERT_TRUE(sim.responder("/api/v1/updates", 200, R"({"latest":"9.9.9"})"));
    const Json tremor = item(listar(), "tremor");
    EXPECT_EQ(tremor["ultima"], "9.9.9");
    EXPECT_EQ(tremor["atualizacao"], true);
    EXPECT_EQ(tremor["aviso"], traduzir("Faltam arquivos deste efeito. Atualize para reinstalar."));

    ASSERT_TRUE(sim.responder("/api/v1/updates", 200, R"({})"));
    EXPECT_EQ(item(listar(), "brilho")["aviso"], traduzir("Ainda não há versão publicada."));

    const std::string manifesto = "eyJ4IjoxfQ==";
    const std::string assinatura = "AAAA";
    ASSERT_TRUE(sim.responder("/api/v1/updates", 200,
                              R"({"latest":"9.9.9","manifest":")" + manifesto + R"(","manifestSignature":")" +
                                  assinatura + R"("})"));
    // Runs the verification directly on the same pair to obtain the reason the list must quote.
    const auto recusa = site::verificar_manifesto(manifesto, assinatura, "tremor", core::agora_ms());
    ASSERT_FALSE(recusa);
    const Json recusado = item(listar(), "tremor");
    EXPECT_EQ(recusado["aviso"],
              traduzir_com("Versão recusada por segurança: {e}.", {{"e", recusa.error().texto}}));
    // With the manifest refused, the 9.9.9 sent beside it is not shown either, and the refusal
    // replaces the missing-files warning.
    EXPECT_TRUE(recusado["ultima"].is_null());
    EXPECT_EQ(recusado["mudancas"], Json::array());
    EXPECT_EQ(recusado["atualizacao"], false);

    // Without the catalogue there are no effects to list, so here the whole command fails and
    // passes on the site's code, unlike a failed version check.
    ASSERT_TRUE(sim.responder("/api/app/catalogo", 503, R"({"error":"Manutencao","code":"maintenance"})"));
    auto sem_catalogo = listar_efeitos(estado, gravador);
    ASSERT_FALSE(sem_catalogo);
    EXPECT_EQ(sem_catalogo.error().codigo, "maintenance");
}

TEST_F(Efeitos, InstalaVariosNumaSoExecucao) {
    // Leaves an older tremor in place, so the same run covers a fresh install and a replacement.
    testes::gravar_arquivo(pasta("Tremor") / TREMOR, "antigo");
    testes::gravar_arquivo(pasta("Tremor") / "versao.txt", "1.0.0");
    auto r = instalar_efeitos(estado, gravador, {"brilho", "nao-existe", "tremor"}, no_processo());
    ASSERT_TRUE(r) << r.error().mensagem;
    // The unknown slug was second in the request but comes first in the answer: it is refused
    // before anything is prepared, and the effects that reach the installer follow in request
    // order. It does not stop the others.
    const Json esperado = Json::array({
        Json({{"slug", "nao-existe"}, {"versao", nullptr}, {"erro", traduzir("Efeito desconhecido.")}}),
        Json({{"slug", "brilho"}, {"versao", "1.2.0"}, {"erro", nullptr}}),
        Json({{"slug", "tremor"}, {"versao", "3.0.5"}, {"erro", nullptr}}),
    });
    EXPECT_EQ(r->dump(), esperado.dump());
    EXPECT_EQ(execucoes, 1);
    // Each effect is checked and downloaded in full before the next one starts. Permission is then
    // announced for all of them together, because a single elevated run serves them all, and
    // "pronto" comes after that run. The unknown slug emits nothing.
    EXPECT_EQ(
        gravador.eventos,
        (std::vector<std::string>{"brilho:conferindo", "brilho:baixando", "brilho:baixado",
                                  "tremor:conferindo", "tremor:baixando", "tremor:baixado",
                                  "brilho:permissao", "tremor:permissao", "brilho:pronto", "tremor:pronto"}));
    // One option plus five arguments per effect: 1 + 2 x 5 = 11. Brilho takes positions 1 to 5 and
    // tremor 6 to 10, each group starting with the package path and ending with the file names
    // joined by commas.
    ASSERT_EQ(ultimos_argumentos.size(), 11u);
    EXPECT_EQ(ultimos_argumentos[0], "--efeito-instalar");
    EXPECT_EQ(fs::path(ultimos_argumentos[1]).filename(), "brilho-1.2.0.zip");
    EXPECT_EQ(ultimos_argumentos[3], "Brilho");
    EXPECT_EQ(ultimos_argumentos[10], TREMOR + "," + TREMOR_RUIDO);

    EXPECT_EQ(testes::ler_arquivo(pasta("Tremor") / "versao.txt"), "3.0.5");
    EXPECT_NE(testes::ler_arquivo(pasta("Tremor") / TREMOR), "antigo");
    EXPECT_TRUE(existe(pasta("Brilho") / BRILHO));
    EXPECT_TRUE(downloads_vazio()) << "the packages never outlive the command";
    const Json lista = listar();
    for (const auto& i : lista) EXPECT_EQ(i["atualizacao"], false) << i.dump();

    auto remocao = desinstalar_efeito(estado, gravador, "tremor", no_processo());
    ASSERT_TRUE(remocao) << remocao.error().mensagem;
    EXPECT_TRUE(remocao->is_null());
    EXPECT_EQ(ultimos_argumentos,
              (std::vector<std::string>{"--efeito-remover", "Tremor", TREMOR + "," + TREMOR_RUIDO}));
    EXPECT_FALSE(existe(pasta("Tremor")));
    EXPECT_EQ(desinstalar_efeito(estado, gravador, "tremor", no_processo()).error().mensagem,
              traduzir("Este efeito não está instalado."));
}

TEST_F(Efeitos, StatusDoInstaladorViramResultados) {
    const std::string anterior = traduzir("Não instalado: o anterior falhou.");
    struct Caso {
        Resultado<std::uint32_t> resposta;
        std::vector<std::optional<std::string>> erros;  // per prepared effect; nothing: installed
    };
    // In 215 the hundreds name the effect and the rest the reason: the second failed with 15, so
    // the first stays installed. A plain 12 falls on the first, and the second is not attempted.
    // 1115 fits neither of the two effects, so the whole number is reported. 0xC0000005 must be
    // printed as the unsigned 3221225477, not as a negative number. A failure of the executor
    // itself gives its text to the first effect.
    const std::vector<Caso> casos = {
        {0u, {std::nullopt, std::nullopt}},
        {215u,
         {std::nullopt,
          traduzir("Um arquivo do efeito está em uso. Feche o Premiere e o After Effects e tente de novo.")}},
        {12u, {traduzir("O pacote não tem os arquivos esperados. Nada foi instalado."), anterior}},
        {1115u,
         {traduzir_com("O instalador terminou com o código {codigo}.", {{"codigo", "1115"}}), anterior}},
        {0xC0000005u,
         {traduzir_com("O instalador terminou com o código {codigo}.", {{"codigo", "3221225477"}}),
          anterior}},
        {falha(traduzir("A permissão de administrador foi recusada. Nada foi alterado.")),
         {traduzir("A permissão de administrador foi recusada. Nada foi alterado."), anterior}},
    };
    for (const auto& caso : casos) {
        // The recorder lives for the whole test, so events of the previous case must go before
        // this one is checked.
        gravador.eventos.clear();
        auto r = instalar_efeitos(estado, gravador, {"brilho", "tremor"}, responde(caso.resposta));
        // The command succeeds even when no effect was installed; failures are reported per effect
        // inside the result.
        ASSERT_TRUE(r);
        ASSERT_EQ(r->size(), 2u);
        std::vector<std::string> prontos;
        for (std::size_t i = 0; i < 2; ++i) {
            const Json& res = (*r)[i];
            if (caso.erros[i]) {
                EXPECT_EQ(res["erro"], *caso.erros[i]) << i;
                EXPECT_TRUE(res["versao"].is_null());
            } else {
                EXPECT_TRUE(res["erro"].is_null()) << res.dump();
                EXPECT_EQ(res["versao"], i == 0 ? "1.2.0" : "3.0.5");
                prontos.push_back(res["slug"].get<std::string>() + ":pronto");
            }
        }
        // Takes as many events from the end as there are installed effects, which must be exactly
        // their "pronto" events in request order. For 215 that is "brilho:pronto" alone.
        std::vector<std::string> fim(gravador.eventos.end() - static_cast<long>(prontos.size()),
                                     gravador.eventos.end());
        EXPECT_EQ(fim, prontos);
        EXPECT_TRUE(downloads_vazio());
    }
    EXPECT_EQ(mensagem_do_instalador(0), "ok");
    EXPECT_EQ(mensagem_do_instalador(14),
              traduzir("A pasta do efeito é um link (instalação de desenvolvimento); o app não mexe nela."));
    EXPECT_EQ(
        mensagem_do_instalador(16),
        traduzir("Outra instalação deste efeito está em andamento. Espere ela terminar e tente de novo."));
}

TEST_F(Efeitos, RecusasDoPedidoInteiro) {
    const std::vector<std::string> dezessete(17, "brilho");
    // No slugs, too long a list, and one malformed slug beside a good one. A malformed slug
    // ("Tremor", with a capital) refuses the whole request, while a well-formed but unknown one
    // only gets an error in its own entry.
    for (const auto& slugs : std::vector<std::vector<std::string>>{{}, dezessete, {"brilho", "Tremor"}}) {
        auto r = instalar_efeitos(estado, gravador, slugs, no_processo());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().mensagem, traduzir("Efeito inválido."));
        EXPECT_EQ(r.error().codigo, std::nullopt);
    }
    EXPECT_EQ(desinstalar_efeito(estado, gravador, "", no_processo()).error().mensagem,
              traduzir("Efeito inválido."));
    {
        // Holds the operation lock until the end of the block, as another command in progress
        // would. Both commands give up at once instead of waiting.
        auto posse = estado.trava_operacao.tentar();
        auto ocupado = instalar_efeitos(estado, gravador, {"brilho"}, no_processo());
        EXPECT_EQ(ocupado.error().mensagem, traduzir("Outra operação está em andamento."));
        EXPECT_EQ(ocupado.error().codigo, std::nullopt);
        EXPECT_EQ(desinstalar_efeito(estado, gravador, "brilho", no_processo()).error().mensagem,
                  traduzir("Outra operação está em andamento."));
    }
    {
        // A process with the name of After Effects, alive only within this block. The refusal
        // carries a code, unlike the invalid and busy ones, so a caller can tell it apart without
        // reading the text.
        testes::ProcessoFalso after("AfterFX.exe");
        ASSERT_TRUE(after.ok());
        EXPECT_EQ(instalar_efeitos(estado, gravador, {"brilho"}, no_processo()).error().codigo,
                  "host_aberto");
        EXPECT_EQ(desinstalar_efeito(estado, gravador, "brilho", no_processo()).error().codigo,
                  "host_aberto");
    }
    // A removal concerns a single effect, so an unknown slug fails the command itself and not an
    // entry in a list.
    EXPECT_EQ(desinstalar_efeito(estado, gravador, "nao-existe", no_processo()).error().mensagem,
              traduzir("Efeito desconhecido."));
    ASSERT_TRUE(sim.responder("/api/app/catalogo", 503, R"({"error":"Manutencao","code":"maintenance"})"));
    EXPECT_EQ(instalar_efeitos(estado, gravador, {"brilho"}, no_processo()).error().codigo, "maintenance");
    // Checked once for all the refusals above: each one came before the first progress event and
    // before any elevated run.
    EXPECT_EQ(execucoes, 0);
    EXPECT_TRUE(gravador.eventos.empty());
}

TEST_F(Efeitos, FalhasNaPreparacaoNaoPedemPermissao) {
    // Matters in the second round, once the version check answers again: these bytes do not match
    // the digest in the signed manifest.
    ASSERT_TRUE(sim.responder("/pacotes/brilho-1.2.0.zip", 200, "outros bytes"));
    ASSERT_TRUE(sim.responder("/api/v1/updates", 500, R"({"error":"x","code":"y"})"));
    auto r = instalar_efeitos(estado, gravador, {"brilho", "tremor"}, no_processo());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_FALSE((*r)[0]["erro"].is_null());
    EXPECT_FALSE((*r)[1]["erro"].is_null());
    EXPECT_EQ(execucoes, 0);
    for (const auto& e : gravador.eventos) EXPECT_EQ(e.find(":permissao"), std::string::npos) << e;

    // Clears only the version answer; the wrong package for brilho stays in place.
    ASSERT_TRUE(sim.limpar("/api/v1/updates"));
    r = instalar_efeitos(estado, gravador, {"brilho", "tremor"}, no_processo());
    ASSERT_TRUE(r) << r.error().mensagem;
    EXPECT_EQ((*r)[0]["slug"], "brilho");
    EXPECT_EQ(
        (*r)[0]["erro"],
        traduzir("O arquivo baixado não confere com a versão assinada. Nada foi instalado; tente de novo."));
    // A failure while preparing one effect does not hold back the next, unlike a failure inside
    // the installer. Tremor goes alone into the single elevated run.
    EXPECT_EQ((*r)[1]["versao"], "3.0.5");
    EXPECT_EQ(execucoes, 1);
    EXPECT_TRUE(downloads_vazio());
}

// The bytes matched the signed digest as they arrived; what the check then reads from disk is no
// archive. It is refused before any elevated run, and goes.
TEST_F(Efeitos, PacoteQueNaoEZipERecusado) {
    // Swaps the content just as the downloaded .part file is about to get its final name, after
    // the digest was computed from the arriving bytes. The empty error code lets the rename go
    // ahead.
    plataforma::definir_gancho_arquivo([](plataforma::OperacaoArquivo operacao, const fs::path& caminho) {
        if (operacao == plataforma::OperacaoArquivo::renomear && caminho.filename() == "brilho-1.2.0.part")
            testes::gravar_arquivo(caminho, "isto não é zip");
        return std::error_code();
    });
    auto r = instalar_efeitos(estado, gravador, {"brilho"}, no_processo());
    // The hook is global to the process, so it is removed before the first assertion that could
    // leave the test early and pass it on to the next one.
    plataforma::definir_gancho_arquivo({});
    ASSERT_TRUE(r) << r.error().mensagem;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0]["erro"],
              traduzir_com("Pacote recusado: {err}.", {{"err", traduzir("o pacote não é um zip válido")}}));
    EXPECT_EQ(execucoes, 0);
    EXPECT_TRUE(downloads_vazio());
}

TEST_F(Efeitos, HostAbertoDuranteODownloadImpedeAExecucao) {
    // Declared outside the hook so that the process stays alive after the hook returns, through
    // the rest of the command.
    std::unique_ptr<testes::ProcessoFalso> premiere;
    // Starts Premiere after the check at the beginning of the command has passed, while tremor has
    // yet to be downloaded. Only a second check, made just before the elevated run, can notice it.
    gravador.gancho = [&](const std::string& evento) {
        if (evento == "brilho:baixado")
            premiere = std::make_unique<testes::ProcessoFalso>("Adobe Premiere Pro.exe");
    };
    auto r = instalar_efeitos(estado, gravador, {"brilho", "tremor"}, no_processo());
    ASSERT_TRUE(r);
    ASSERT_TRUE(premiere && premiere->ok());
    EXPECT_EQ(execucoes, 0);
    EXPECT_EQ((*r)[0]["erro"], recusar_hosts_abertos({"Adobe Premiere Pro.exe"}).error().mensagem);
    EXPECT_EQ((*r)[1]["erro"], traduzir("Não instalado: o anterior falhou."));
    // Permission had already been announced for both effects when the second check refused, so
    // these events appear although the installer never ran.
    EXPECT_EQ(std::count(gravador.eventos.begin(), gravador.eventos.end(), "brilho:permissao"), 1);
    EXPECT_EQ(std::count(gravador.eventos.begin(), gravador.eventos.end(), "tremor:permissao"), 1);
    EXPECT_TRUE(downloads_vazio());
}

TEST_F(Efeitos, DesinstalarComStatusDoInstalador) {
    testes::gravar_arquivo(pasta("Brilho") / BRILHO, "x");
    auto link = desinstalar_efeito(estado, gravador, "brilho", responde(14u));
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().mensagem,
              traduzir("A pasta do efeito é um link (instalação de desenvolvimento); o app não mexe nela."));
    EXPECT_EQ(link.error().codigo, std::nullopt);
    // When the executor fails without giving a status, its own text reaches the caller unchanged.
    auto recusada = desinstalar_efeito(estado, gravador, "brilho", responde(falha("recusada")));
    EXPECT_EQ(recusada.error().mensagem, "recusada");
    EXPECT_TRUE(existe(pasta("Brilho") / BRILHO));
}

// versao.txt that cannot be read (a folder in its place) leaves the effect without a version; the list
// still answers. Nothing can put a file over the folder, so the install and the removal fail and change
// nothing.
TEST_F(Efeitos, VersaoIlegivelNaoDerrubaOsComandos) {
    testes::gravar_arquivo(pasta("Tremor") / TREMOR, "x");
    // Puts a folder where the version file belongs, so it can be neither read as text nor replaced
    // by a file.
    fs::create_directories(pasta("Tremor") / "versao.txt");
    const Json tremor = item(listar(), "tremor");
    EXPECT_TRUE(tremor["instalada"]["versao"].is_null());
    EXPECT_EQ(tremor["atualizacao"], true);
    // The second plug-in is missing as well, yet the unknown version is what the warning reports:
    // it takes precedence over missing files.
    EXPECT_EQ(tremor["aviso"],
              traduzir("Instalado sem o app: a versão é desconhecida. Atualize para o app acompanhar."));

    auto instalado = instalar_efeitos(estado, gravador, {"tremor"}, no_processo());
    ASSERT_TRUE(instalado) << instalado.error().mensagem;
    ASSERT_EQ(instalado->size(), 1u);
    EXPECT_EQ((*instalado)[0]["erro"], traduzir("Não foi possível gravar na pasta de plug-ins da Adobe."));
    // The file that could have been written is absent too: a failed install leaves no part of the
    // new version behind.
    EXPECT_FALSE(existe(pasta("Tremor") / TREMOR_RUIDO));

    auto removido = desinstalar_efeito(estado, gravador, "tremor", no_processo());
    ASSERT_FALSE(removido);
    EXPECT_EQ(removido.error().mensagem, traduzir("Não foi possível gravar na pasta de plug-ins da Adobe."));
    EXPECT_EQ(testes::ler_arquivo(pasta("Tremor") / TREMOR), "x");
}

TEST_F(Efeitos, PacoteIlegivelNoSegundoGrupoMantemOPrimeiroInstalado) {
    // Position 6 is the package of the second group, after the option and the five arguments of
    // the first. The swap happens when the elevated run begins, so the command's own check has
    // passed, and then the real installer mode runs with the same arguments.
    auto executor = [this](const std::vector<std::string>& argumentos) -> Resultado<std::uint32_t> {
        // The second package becomes unreadable after it was checked: a folder in its place.
        const fs::path segundo = argumentos.at(6);
        fs::remove(segundo);
        fs::create_directories(segundo);
        return no_processo()(argumentos);
    };
    auto r = instalar_efeitos(estado, gravador, {"brilho", "tremor"}, executor);
    ASSERT_TRUE(r) << r.error().mensagem;
    const Json esperado = Json::array({
        Json({{"slug", "brilho"}, {"versao", "1.2.0"}, {"erro", nullptr}}),
        Json({{"slug", "tremor"},
              {"versao", nullptr},
              {"erro", traduzir("O pacote não tem os arquivos esperados. Nada foi instalado.")}}),
    });
    EXPECT_EQ(r->dump(), esperado.dump());
    EXPECT_EQ(std::count(gravador.eventos.begin(), gravador.eventos.end(), "brilho:pronto"), 1);
    EXPECT_EQ(std::count(gravador.eventos.begin(), gravador.eventos.end(), "tremor:pronto"), 0);
    EXPECT_EQ(testes::ler_arquivo(pasta("Brilho") / "versao.txt"), "1.2.0");
    // The second effect fails before its folder is left on disk, while the first, already
    // committed, is not undone.
    EXPECT_FALSE(existe(pasta("Tremor")));
    EXPECT_TRUE(downloads_vazio());
}

// What an install killed in its commit left behind: the next install or the removal clears it.
TEST_F(Efeitos, RestosDeUmaInstalacaoMortaSaoLimpos) {
    const std::string anterior = "QuintaverTremorRuido.aex.anterior";
    for (const bool remover : {false, true}) {
        SCOPED_TRACE(remover ? "remove" : "install");
        // Both rounds start from the same leftovers, whatever the previous round did to the
        // folder.
        fs::remove_all(pasta_efeitos());
        // The state of a commit cut between two files: the first plug-in is already new, the old
        // second one is set aside as .anterior, its replacement still waits as .novo, and
        // versao.txt still names the old version.
        testes::gravar_arquivo(pasta("Tremor") / TREMOR, "novo");
        testes::gravar_arquivo(pasta("Tremor") / anterior, "velho");
        testes::gravar_arquivo(pasta("Tremor") / (TREMOR_RUIDO + ".novo"), "novo");
        testes::gravar_arquivo(pasta("Tremor") / "versao.txt", "1.0.0");
        if (remover) {
            auto r = desinstalar_efeito(estado, gravador, "tremor", no_processo());
            ASSERT_TRUE(r) << r.error().mensagem;
            EXPECT_FALSE(existe(pasta("Tremor")));
        } else {
            auto r = instalar_efeitos(estado, gravador, {"tremor"}, no_processo());
            ASSERT_TRUE(r) << r.error().mensagem;
            EXPECT_EQ((*r)[0]["versao"], "3.0.5");
            std::vector<std::string> nomes;
            for (const auto& e : fs::directory_iterator(pasta("Tremor")))
                nomes.push_back(e.path().filename().string());
            // Directory iteration has no defined order. Comparing the complete sorted list shows
            // that both leftovers are gone, not just that the expected files exist.
            std::sort(nomes.begin(), nomes.end());
            EXPECT_EQ(nomes, (std::vector<std::string>{TREMOR, TREMOR_RUIDO, "versao.txt"}));
        }
    }
}

// A removal done but for the deletion of a kept copy answers success; the effect shows as not installed,
// and the next elevated run for it deletes the leftover.
TEST_F(Efeitos, RemocaoFeitaComCopiaGuardadaQueNaoSai) {
    ASSERT_TRUE(instalar_efeitos(estado, gravador, {"tremor"}, no_processo()));
    const std::string anterior = TREMOR + ".anterior";
    {
        // Makes deleting the kept copy fail with EACCES for as long as this object lives. The
        // block ends before the later steps, which need deletion to work again.
        testes::RegrasArquivo regras(*testes::RegrasArquivo::ler("falhar:remover:/" + anterior + ":EACCES"));
        auto r = desinstalar_efeito(estado, gravador, "tremor", no_processo());
        ASSERT_TRUE(r) << r.error().mensagem;
    }
    // A kept copy does not have a plug-in's name, so it does not make the effect count as
    // installed. A second removal is therefore refused as not installed, and it is the next
    // install that clears the copy.
    EXPECT_TRUE(item(listar(), "tremor")["instalada"].is_null());
    EXPECT_TRUE(existe(pasta("Tremor") / anterior));
    EXPECT_EQ(desinstalar_efeito(estado, gravador, "tremor", no_processo()).error().mensagem,
              traduzir("Este efeito não está instalado."));

    auto r = instalar_efeitos(estado, gravador, {"tremor"}, no_processo());
    ASSERT_TRUE(r) << r.error().mensagem;
    EXPECT_EQ((*r)[0]["versao"], "3.0.5");
    EXPECT_FALSE(existe(pasta("Tremor") / anterior));
}

TEST_F(Efeitos, LinkAcimaDaPastaDosEfeitosERecusado) {
    const std::string texto_link =
        traduzir("A pasta do efeito é um link (instalação de desenvolvimento); o app não mexe nela.");
    // The folder above the one that holds the effects. The link goes here, and not on an effect's
    // own folder, to show that parent folders are checked too.
    const fs::path media_core = pasta_efeitos().parent_path();
    const fs::path fora = pasta_.caminho() / "fora";
    // Seen through the link, this file sits where tremor's plug-in belongs, so the removal gets
    // past the "not installed" refusal and reaches the link check.
    testes::gravar_arquivo(fora / "Quintaver" / "Tremor" / TREMOR, "x");
    // Creates only the folders above MediaCore, because the link has to take the place of
    // MediaCore itself.
    fs::create_directories(media_core.parent_path());
    fs::create_directory_symlink(fora, media_core);

    auto r = instalar_efeitos(estado, gravador, {"brilho"}, no_processo());
    ASSERT_TRUE(r) << r.error().mensagem;
    EXPECT_EQ((*r)[0]["erro"], texto_link);
    auto remocao = desinstalar_efeito(estado, gravador, "tremor", no_processo());
    ASSERT_FALSE(remocao);
    EXPECT_EQ(remocao.error().mensagem, texto_link);
    // Neither command may act through the link: the file outside survives the removal, and the
    // install creates no folder there.
    EXPECT_TRUE(existe(fora / "Quintaver" / "Tremor" / TREMOR));
    EXPECT_FALSE(existe(fora / "Quintaver" / "Brilho"));
}

}  // namespace
}  // namespace quintaver::extensions
