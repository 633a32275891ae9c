// The extension list: entries from the catalog and from own copies on disk, and the whole command against
// the local stand-in of the vendor's site.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "apoio/ambiente.h"
#include "apoio/emissor.h"
#include "apoio/estado_no_site.h"
#include "apoio/site_simulado.h"
#include "core/dados.h"
#include "core/i18n.h"
#include "extensions/local.h"
#include "site/api.h"
#include "site/cliente.h"
#include "site/estado.h"

namespace quintaver::extensions {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Builds one copy on disk in memory, with no file behind it. The folder name falls back to the
// bundle id, so copia("com.quintaver.a") is a copy in its proper folder, and passing pasta makes a
// renamed one.
ExtensaoInstalada copia(std::string bundle, std::string local = "usuario", std::string pasta = "",
                        std::optional<std::string> versao = "1.0.0", bool link = false) {
    ExtensaoInstalada e;
    // This must read bundle before the next line moves it away; in the other order the fallback
    // folder name would come from a moved-from string.
    e.pasta = pasta.empty() ? bundle : pasta;
    e.bundle = std::move(bundle);
    e.local = std::move(local);
    e.caminho = "/x/" + e.pasta;
    e.versao = std::move(versao);
    e.link = link;
    return e;
}

// Makes a catalog record with only the fields that decide matching and order. With no bundle
// given, slug "a" yields "com.quintaver.a", which is the id the copies in these tests are matched
// on.
site::ExtensaoCatalogo registro(std::string slug, std::string nome, std::string bundle = "",
                                std::vector<std::string> antigos = {}) {
    site::ExtensaoCatalogo r;
    // Uses slug before it is moved into the record below, so these two assignments cannot be
    // swapped.
    r.bundle = bundle.empty() ? "com.quintaver." + slug : bundle;
    r.slug = std::move(slug);
    r.nome = std::move(nome);
    r.antigos = std::move(antigos);
    return r;
}

std::vector<std::string> slugs_de(const std::vector<ItemExtensao>& itens) {
    std::vector<std::string> s;
    for (const auto& i : itens) s.push_back(i.slug);
    return s;
}

// Returns a reference into the caller's vector, so the vector has to outlive it. A missing slug
// throws, which ends the test as a failure instead of reading a wrong entry.
const ItemExtensao& achar(const std::vector<ItemExtensao>& itens, std::string_view slug) {
    for (const auto& i : itens)
        if (i.slug == slug) return i;
    throw std::runtime_error("sem " + std::string(slug));
}

TEST(Lista, RegraDaPaginaDoProduto) {
    // 121 characters counting the slash, so that substr(0, 120) below is the longest page accepted
    // and the full string is the first one refused.
    const std::string longa = "/" + std::string(120, 'a');
    struct Caso {
        std::string pagina;
        bool mantida;
    };
    // A page is kept only as a path from the site root. Two leading slashes would name another
    // host when resolved as a URL; spaces, backslashes, a missing leading slash and the empty
    // string are refused too, while a lone slash passes.
    const Caso casos[] = {{"/produtos/x", true},        {"//produtos/x", false}, {"/produtos x", false},
                          {"/produtos\\x", false},      {"produtos/x", false},   {"", false},
                          {longa.substr(0, 120), true}, {longa, false},          {"/", true}};
    // A kept page must come back unchanged, and a refused one as nullopt rather than as an empty
    // string.
    for (const auto& c : casos)
        EXPECT_EQ(pagina_permitida(c.pagina), c.mantida ? std::optional(c.pagina) : std::nullopt) << c.pagina;
}

TEST(Lista, CatalogoRepetidoOuInvalido) {
    // Order matters here: the first record claims both slug "a" and, through the default, bundle
    // "com.quintaver.a". The second then collides on the slug and the third on the bundle,
    // although each is valid taken alone.
    const std::vector<site::ExtensaoCatalogo> catalogo = {
        registro("a", "A"),
        registro("a", "A outra", "com.quintaver.outra"),  // same slug
        registro("b", "B", "com.quintaver.a"),            // same bundle id
        registro("c", "C", "", {"com.quintaver.C"}),      // invalid old bundle id: not listed
        registro("D", "D"),                               // invalid slug
    };
    // Matches the bundle of the refused record "c", to show that dropping a record does not hide a
    // copy that is really on disk.
    const std::vector<ExtensaoInstalada> copias = {copia("com.quintaver.c")};
    auto itens = montar_entradas(catalogo, copias);
    ASSERT_EQ(slugs_de(itens), (std::vector<std::string>{"a", "c"}));
    // The first of two records with the same slug wins, so the name is "A" and not "A outra".
    EXPECT_EQ(itens[0].nome, "A");
    // The copy of the refused record is listed as an unknown copy, named after its slug.
    EXPECT_EQ(itens[1].nome, "c");
    EXPECT_EQ(itens[1].resumo, std::nullopt);
    EXPECT_TRUE(itens[1].hosts.empty());
    ASSERT_TRUE(itens[1].instalada);
    EXPECT_EQ(itens[1].instalada->bundle, "com.quintaver.c");
}

TEST(Lista, CopiasQueOCatalogoNaoConhece) {
    struct Caso {
        std::string nome;
        std::vector<site::ExtensaoCatalogo> catalogo;
        std::vector<ExtensaoInstalada> copias;
        std::vector<std::string> slugs;
    };
    // An unknown copy gets its slug by stripping the "com.quintaver." prefix, repeatedly if
    // needed, so "com.quintaver.com.quintaver.x" gives "x". What remains must be a valid slug, or
    // the copy is left out, as with "Abc" and "a_b". The id ending in "kvanta" is special: it
    // becomes "kvanta-free" unless the catalog already has the slug "kvanta". In no case may a
    // copy add a second entry with a slug already listed.
    const Caso casos[] = {
        {"kvanta livre", {}, {copia("com.quintaver.kvanta")}, {"kvanta-free"}},
        {"kvanta-free ja existe",
         {registro("kvanta-free", "K")},
         {copia("com.quintaver.kvanta")},
         {"kvanta-free"}},
        {"kvanta com outro bundle",
         {registro("kvanta", "K", "com.quintaver.kv")},
         {copia("com.quintaver.kvanta")},
         {"kvanta"}},
        {"prefixo repetido", {}, {copia("com.quintaver.com.quintaver.x")}, {"x"}},
        {"maiusculas e sublinhado", {}, {copia("com.quintaver.Abc"), copia("com.quintaver.a_b")}, {}},
        {"bundle antigo de uma entrada",
         {registro("a", "A", "", {"com.quintaver.velho"})},
         {copia("com.quintaver.velho")},
         {"a"}},
        {"duas copias do mesmo bundle",
         {},
         {copia("com.quintaver.y"), copia("com.quintaver.y", "comum")},
         {"y"}},
        {"slug de uma entrada", {registro("z", "Z", "com.quintaver.zz")}, {copia("com.quintaver.z")}, {"z"}},
        {"nada", {}, {}, {}},
    };
    for (const auto& c : casos) {
        auto itens = montar_entradas(c.catalogo, c.copias);
        EXPECT_EQ(slugs_de(itens), c.slugs) << c.nome;
    }
    // A name carried by the copy itself takes precedence over the slug, which would have given "p"
    // here.
    auto nomeada = copia("com.quintaver.p");
    nomeada.nome = "Painel";
    auto itens = montar_entradas({}, std::vector{nomeada});
    ASSERT_EQ(itens.size(), 1u);
    EXPECT_EQ(itens[0].nome, "Painel");
    // With no catalog record to say otherwise, a copy found on this machine counts as one that
    // runs on this system.
    EXPECT_TRUE(itens[0].neste_sistema);
}

TEST(Lista, CopiaGerenciadaOutrasEAntigas) {
    const std::vector<site::ExtensaoCatalogo> catalogo = {registro("a", "A", "", {"com.quintaver.a.velho"}),
                                                          registro("b", "B"), registro("c", "C")};
    // The copies are ordered so that taking the first match would be wrong: for both "a" and "b" a
    // less suitable per-user copy comes before the one that should be chosen.
    const std::vector<ExtensaoInstalada> copias = {
        // a: a per-user copy under another folder name, the proper one, an all-users copy, an old id
        copia("com.quintaver.a", "usuario", "minha-a"),
        copia("com.quintaver.a"),
        copia("com.quintaver.a.velho"),
        copia("com.quintaver.a", "comum"),
        // b: only a per-user link under another name, and a per-user copy under another name
        copia("com.quintaver.b", "usuario", "b-copia"),
        copia("com.quintaver.b", "usuario", "b-dev", std::nullopt, true),
        // c: only an all-users copy
        copia("com.quintaver.c", "comum"),
    };
    auto itens = montar_entradas(catalogo, copias);
    const auto& a = achar(itens, "a");
    ASSERT_TRUE(a.instalada);
    // Among per-user copies, the one whose folder is named after the bundle id becomes the
    // installed one, even though "minha-a" was found first.
    EXPECT_EQ(a.instalada->pasta, "com.quintaver.a");
    // Copies not chosen keep the order in which they were found. The one with the old bundle id is
    // not among them: it goes to antigas, since it belongs to the entry only through the record's
    // list of old ids.
    ASSERT_EQ(a.outras.size(), 2u);
    EXPECT_EQ(a.outras[0].pasta, "minha-a");
    EXPECT_EQ(a.outras[1].local, "comum");
    ASSERT_EQ(a.antigas.size(), 1u);
    EXPECT_EQ(a.antigas[0].bundle, "com.quintaver.a.velho");

    const auto& b = achar(itens, "b");
    ASSERT_TRUE(b.instalada);
    // With no properly named folder, a link is preferred to a plain copy, even when it comes later
    // and has no version.
    EXPECT_EQ(b.instalada->pasta, "b-dev");
    ASSERT_EQ(b.outras.size(), 1u);
    EXPECT_EQ(b.outras[0].pasta, "b-copia");

    const auto& c = achar(itens, "c");
    // An all-users copy is not promoted to the installed one, even when it is the only copy; it is
    // still reported in outras.
    EXPECT_FALSE(c.instalada);
    EXPECT_EQ(c.outras.size(), 1u);
}

TEST(Lista, OrdemPeloNomeEmMinusculas) {
    // The first name is "Éclair" in UTF-8. The literal is split because "c" is a hex digit, and
    // written in one piece it would be read as part of the \x89 escape.
    const std::vector<site::ExtensaoCatalogo> catalogo = {registro("e",
                                                                   "\xC3\x89"
                                                                   "clair"),
                                                          registro("b", "beta"), registro("a", "Alpha"),
                                                          registro("z", "zeta"), registro("a2", "ALPHA")};
    auto itens = montar_entradas(catalogo, {});
    // "Alpha" and "ALPHA" are equal once lowercased and come out as a, then a2. Accents are not
    // folded: the first byte of "É" is 0xC3, above "z" (0x7A), so "Éclair" goes last and not next
    // to "e".
    EXPECT_EQ(slugs_de(itens), (std::vector<std::string>{"a", "a2", "b", "z", "e"}));
}

TEST(Lista, JsonNaOrdemDasChaves) {
    ItemExtensao item;
    item.slug = "a";
    item.nome = "A";
    item.bundle = "com.quintaver.a";
    item.outras = {copia("com.quintaver.a", "comum")};
    // The initializer gives the notes before the date, while the JSON checked below writes
    // publishedAt before notes; the second item has no date, to cover the null case.
    item.mudancas = {{"1.1", "stable", "notas", 17}, {"1.0", "stable", "velhas", std::nullopt}};
    // Filled in on purpose: the key list below has no "antigos", so the old bundle ids stay out of
    // the JSON.
    item.antigos = {"com.quintaver.antigo"};
    Json j = serializar_item(item);
    // Json is an ordered_json, which iterates in insertion order, so this checks the order in
    // which the serializer writes the keys and not just their presence.
    std::vector<std::string> chaves;
    for (auto it = j.begin(); it != j.end(); ++it) chaves.push_back(it.key());
    EXPECT_EQ(chaves, (std::vector<std::string>{"slug", "nome", "bundle", "instalada", "outras", "antigas",
                                                "resumo", "hosts", "pagina", "ultima", "atualizacao",
                                                "mudancas", "aviso", "nesteSistema", "semSuporteAqui"}));
    EXPECT_EQ(j["mudancas"].dump(),
              R"([{"version":"1.1","channel":"stable","publishedAt":17,"notes":"notas"},)"
              R"({"version":"1.0","channel":"stable","publishedAt":null,"notes":"velhas"}])");
    EXPECT_TRUE(j["instalada"].is_null());
    EXPECT_EQ(j["outras"][0]["local"], "comum");

    Json vazio;
    // An empty history must still produce the key with an empty array, so that a reader can loop
    // over it without testing for null.
    escrever_mudancas(vazio, {});
    EXPECT_EQ(vazio.dump(), R"({"mudancas":[]})");

    ListaExtensoes lista;
    lista.hosts_abertos = {"AfterFX.exe"};
    EXPECT_EQ(
        serializar_lista(lista).dump(),
        R"({"logado":false,"offline":false,"itens":[],"hostsAbertos":["AfterFX.exe"],"semCatalogo":false})");
}

// ---- Against the stand-in site -------------------------------------------------------------------

class ListaNoSite : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim.ativo()) << sim.erro_inicio();
        ligar(sim.base());
        estado.caminho_sessao = pasta.caminho() / "sessao.bin";
    }
    void ligar(const std::string& endereco) { testes::ligar_ao_site(estado, endereco); }
    // Opens a session on the site and puts its cookie straight into the client's jar, without
    // going through a login. Call it before listing; the ASSERT leaves only this helper, not the
    // test that called it.
    void entrar() {
        const std::string valor = sim.criar_sessao();
        ASSERT_FALSE(valor.empty());
        estado.cookies->guardar("localhost", "/", true,
                                std::string(testes::SiteSimulado::NOME_COOKIE) + "=" + valor + "; Path=/");
    }
    // An own extension copy in the per-user (or all-users) folder.
    void instalar(const std::string& bundle, std::optional<std::string> versao, const std::string& nome = "",
                  bool comum = false, std::string pasta_nome = "") {
        const fs::path base = comum ? pasta_comum.caminho() : pasta_usuario.caminho();
        const fs::path destino =
            base / "Adobe" / "CEP" / "extensions" / (pasta_nome.empty() ? bundle : pasta_nome);
        // The smallest manifest these tests need: one element, closed when the file is written. A
        // missing name or version leaves its attribute out entirely, which differs from an empty
        // value.
        std::string manifesto = "<ExtensionManifest ExtensionBundleId=\"" + bundle + "\"";
        if (!nome.empty()) manifesto += " ExtensionBundleName=\"" + nome + "\"";
        if (versao) manifesto += " ExtensionBundleVersion=\"" + *versao + "\"";
        testes::gravar_arquivo(destino / "CSXS" / "manifest.xml", manifesto + "/>");
    }
    // On failure this records the error message and returns a null Json instead of stopping.
    // Subscripting a const null by key then throws, so the test still fails and does not go on
    // with made-up data.
    Json listar_json() {
        auto r = listar(estado, emissor);
        EXPECT_TRUE(r) << (r ? "" : r.error().mensagem);
        return r ? *r : Json();
    }
    // Returns a reference into lista, or to a shared null when the slug is absent. When lista is a
    // temporary, the result has to be copied within the same statement.
    static const Json& item(const Json& lista, std::string_view slug) {
        for (const auto& i : lista["itens"])
            if (i["slug"] == slug) return i;
        static const Json nada;
        return nada;
    }

    testes::SiteSimulado sim;
    // Declared before the two variables below because their initializers read these paths. Members
    // are destroyed in reverse order, so the variables also go before the folders they point to.
    testes::PastaTemporaria pasta, pasta_usuario, pasta_comum;
    testes::VariavelTemporaria appdata{"APPDATA", pasta_usuario.caminho().string()};
    testes::VariavelTemporaria comum{"CommonProgramFiles(x86)", pasta_comum.caminho().string()};
    site::Estado estado;
    testes::EmissorGravador emissor;
};

TEST_F(ListaNoSite, SemConexaoNaoLeAsPastas) {
    // This copy is on disk, so the empty item list expected below can only mean that the folders
    // were not read.
    instalar("com.quintaver.cortes", "1.0.0");
    ligar("https://localhost:1");  // nothing listens there
    const Json j = listar_json();
    EXPECT_EQ(j["logado"], false);
    EXPECT_EQ(j["offline"], true);
    EXPECT_EQ(j["itens"], Json::array());
    EXPECT_TRUE(j["hostsAbertos"].is_array());
    EXPECT_EQ(j["semCatalogo"], true);
}

TEST_F(ListaNoSite, ContaComErroDoSite) {
    ASSERT_TRUE(
        sim.responder("/api/account/overview", 503, R"({"error":"Manutencao","code":"maintenance"})"));
    // The direct call supplies the expected message, so the test does not repeat its wording.
    // Unlike having no connection, which gives a list marked offline, an error answered by the
    // site fails the whole command.
    auto esperado = site::buscar_conta(*estado.cliente_site);
    ASSERT_FALSE(esperado);
    auto r = listar(estado, emissor);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().codigo, "maintenance");
    EXPECT_EQ(r.error().mensagem, esperado.error().mensagem);
}

TEST_F(ListaNoSite, ForaDaContaListaTudo) {
    instalar("com.quintaver.legendas", "2.0.0", "Legendas");         // update due
    instalar("com.quintaver.legendas.classico", "1.0", "Classico");  // old copy to migrate
    instalar("com.quintaver.cortes", "1.10.0");                      // newer than the latest (1.8.0)
    instalar("com.quintaver.cortes", "1.0.0", "", true);             // all-users copy
    instalar("com.quintaver.paleta", std::nullopt);                  // no version
    instalar("com.quintaver.desconhecida", "0.1", "Desconhecida");   // the site does not know it

    const Json j = listar_json();
    EXPECT_EQ(j["logado"], false);
    EXPECT_EQ(j["offline"], false);
    EXPECT_EQ(j["semCatalogo"], false);
    EXPECT_FALSE(fs::exists(estado.caminho_sessao));
    // Four entries from the catalog plus the unknown copy. The "classico" copy adds none, because
    // it is attached to legendas as an old one.
    ASSERT_EQ(j["itens"].size(), 5u);

    const Json& legendas = item(j, "legendas");
    EXPECT_EQ(legendas["instalada"]["versao"], "2.0.0");
    EXPECT_EQ(legendas["ultima"], "2.3.1");
    EXPECT_EQ(legendas["atualizacao"], true);
    ASSERT_EQ(legendas["mudancas"].size(), 2u);
    EXPECT_EQ(legendas["mudancas"][0]["version"], "2.3.1");
    EXPECT_EQ(legendas["mudancas"][0]["publishedAt"], 1796000000000);
    EXPECT_EQ(legendas["antigas"].size(), 1u);
    EXPECT_EQ(legendas["antigas"][0]["bundle"], "com.quintaver.legendas.classico");
    EXPECT_EQ(legendas["pagina"], "/produtos/legendas");
    EXPECT_TRUE(legendas["aviso"].is_null());

    const Json& cortes = item(j, "cortes");
    EXPECT_EQ(cortes["ultima"], "1.8.0");
    // Versions are compared by number, part by part: 1.10.0 is newer than 1.8.0 because 10 > 8,
    // while a text comparison would put it lower and offer a downgrade.
    EXPECT_EQ(cortes["atualizacao"], false);
    EXPECT_EQ(cortes["outras"].size(), 1u);
    EXPECT_EQ(cortes["outras"][0]["local"], "comum");

    const Json& paleta = item(j, "paleta");
    EXPECT_TRUE(paleta["instalada"].is_object());
    EXPECT_EQ(paleta["ultima"], "0.9.4");
    // Without an installed version there is nothing to compare, so no update is offered although
    // the latest version is known.
    EXPECT_EQ(paleta["atualizacao"], false);

    const Json& roteiro = item(j, "roteiro");  // runs on the other system only
    EXPECT_EQ(roteiro["nesteSistema"], false);
    EXPECT_EQ(roteiro["semSuporteAqui"], false);
    EXPECT_TRUE(roteiro["instalada"].is_null());

    const Json& desconhecida = item(j, "desconhecida");
    EXPECT_EQ(desconhecida["nome"], "Desconhecida");
    EXPECT_TRUE(desconhecida["resumo"].is_null());
    EXPECT_TRUE(desconhecida["ultima"].is_null());
    EXPECT_EQ(desconhecida["aviso"],
              core::traduzir("Atualização pelo app ainda não disponível para esta extensão."));
    EXPECT_EQ(desconhecida["nesteSistema"], true);
}

TEST_F(ListaNoSite, NaContaSalvaASessao) {
    entrar();
    const Json j = listar_json();
    EXPECT_EQ(j["logado"], true);
    EXPECT_EQ(j["itens"].size(), 4u);
    EXPECT_TRUE(fs::exists(estado.caminho_sessao));
    // One status request for each catalog entry, although nothing is installed and one of the
    // entries does not run on this system.
    EXPECT_EQ(sim.pedidos("/api/v1/updates"), 4u);
}

TEST_F(ListaNoSite, StatusPedidosTodosDeUmaVez) {
    // The site answers none of the four until all four have arrived (requests made one after another
    // would get its error), and requests in flight together need a connection each.
    ASSERT_TRUE(sim.reter("/api/v1/updates", 4));
    const Json juntos = listar_json();
    // A lower bound, since the other requests of the listing may open connections as well.
    EXPECT_GE(sim.contadores()["conexoes"].get<int>(), 4);
    // Removes the hold before the second listing, whose entries must equal the first: how the
    // answers are timed must not affect the result.
    ASSERT_TRUE(sim.reter("/api/v1/updates", 0));
    const Json um_a_um = listar_json();
    EXPECT_EQ(juntos["itens"].size(), 4u);
    EXPECT_EQ(juntos["itens"], um_a_um["itens"]);
}

TEST_F(ListaNoSite, SemCatalogoMostraAsCopias) {
    // A failing catalog, unlike a failing account request, does not fail the command: the list is
    // built from the copies alone and marked with semCatalogo.
    ASSERT_TRUE(sim.responder("/api/app/catalogo", 500, R"({"error":"x","code":"y"})"));
    instalar("com.quintaver.legendas", "2.0.0", "Legendas Locais");
    instalar("com.quintaver.cortes", "1.0.0", "Cortes Locais");
    const Json j = listar_json();
    EXPECT_EQ(j["semCatalogo"], true);
    ASSERT_EQ(j["itens"].size(), 2u);
    // The names come from the manifests and are sorted, so Cortes comes first although it was
    // installed second.
    EXPECT_EQ(j["itens"][0]["nome"], "Cortes Locais");
    EXPECT_EQ(j["itens"][1]["nome"], "Legendas Locais");
    // Their update information still comes.
    EXPECT_EQ(j["itens"][1]["ultima"], "2.3.1");
}

TEST_F(ListaNoSite, InformacaoDeVersaoSemAssinaturaOuRecusada) {
    instalar("com.quintaver.cortes", "1.0");
    {
        // The reply is set for the path, so every extension gets it until the next block replaces
        // it. A latest version without a signed manifest is shown, but no update is offered, even
        // though 2.0 is above the installed 1.0.
        ASSERT_TRUE(sim.responder("/api/v1/updates", 200, R"({"latest":"2.0"})"));
        // Must be a copy: the list is a temporary that dies at the end of this statement, and a
        // reference into it would dangle.
        const Json c = item(listar_json(), "cortes");
        EXPECT_EQ(c["ultima"], "2.0");
        EXPECT_EQ(c["atualizacao"], false);
        EXPECT_EQ(c["mudancas"], Json::array());
        EXPECT_TRUE(c["aviso"].is_null());
    }
    {
        ASSERT_TRUE(sim.responder("/api/v1/updates", 200, R"({})"));
        const Json c = item(listar_json(), "cortes");
        EXPECT_TRUE(c["ultima"].is_null());
        EXPECT_EQ(c["aviso"], core::traduzir("Ainda não há versão publicada."));
    }
    {
        const std::string manifesto = "eyJwcm9kdWN0IjoiY29ydGVzIn0=";
        const std::string assinatura = "AAAA";
        ASSERT_TRUE(sim.responder("/api/v1/updates", 200,
                                  R"({"latest":"9.0","manifest":")" + manifesto +
                                      R"(","manifestSignature":")" + assinatura + R"("})"));
        // Asks the verifier directly for its reason, so that the notice can be compared with the
        // same text. A refused manifest also discards the plain "latest" field, so 9.0 must not
        // appear anywhere in the entry.
        auto recusa = site::verificar_manifesto(manifesto, assinatura, "cortes", core::agora_ms());
        ASSERT_FALSE(recusa);
        const Json c = item(listar_json(), "cortes");
        EXPECT_TRUE(c["ultima"].is_null());
        EXPECT_EQ(c["atualizacao"], false);
        EXPECT_EQ(c["mudancas"], Json::array());
        EXPECT_EQ(c["aviso"],
                  core::traduzir_com("Versão recusada por segurança: {e}.", {{"e", recusa.error().texto}}));
    }
    {
        ASSERT_TRUE(sim.responder("/api/v1/updates", 500, R"({"error":"Falhou","code":"internal"})"));
        auto esperado = site::buscar_info_update(*estado.cliente_site, "cortes", "1.0");
        ASSERT_FALSE(esperado);
        const Json j = listar_json();
        EXPECT_EQ(item(j, "cortes")["aviso"], esperado.error().mensagem);
        // The error stays in the notice of each entry; a failed status request neither removes
        // entries nor fails the listing.
        EXPECT_EQ(j["itens"].size(), 4u);
    }
}

}  // namespace
}  // namespace quintaver::extensions
