// The session file: its stored form, load, save and deletion.

#include <gtest/gtest.h>

#include <thread>

#include "apoio/ambiente.h"
#include "apoio/servidor_teste.h"
#include "core/sessao.h"
#include "plataforma/plataforma.h"
#include "site/api.h"

namespace quintaver::core {
namespace {

namespace fs = std::filesystem;

// A fixed clock makes expiry times exact: Max-Age=60 counted from here ends at 08:01:00Z.
constexpr std::int64_t AGORA = 1'800'000'000;  // 2027-01-15T08:00:00Z

// Protects the text as a real save would, so that loading gets past the protection and reaches the
// parser. It returns void because ASSERT_TRUE needs that; a failed assertion ends only this
// helper, not the calling test.
void gravar_protegido(const fs::path& caminho, std::string_view texto) {
    auto p = plataforma::proteger_dados({reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size()});
    ASSERT_TRUE(p);
    testes::gravar_arquivo(caminho, std::string_view(reinterpret_cast<const char*>(p->data()), p->size()));
}

std::string sessao_de(const site::ArmazemCookies& a) {
    return texto_sessao(a.listar());
}

TEST(Sessao, FormaGuardada) {
    site::ArmazemCookies a;
    // Without a Path attribute the path comes from the request, cut at its last slash:
    // "/api/app/auth/poll" becomes "/api/app/auth", stored with false. The next cookie names its
    // path, which is stored with true. In the same way, a missing Domain gives HostOnly and a
    // given one gives Suffix.
    a.guardar("localhost", "/api/app/auth/poll", true, "sid=abc; Secure; HttpOnly; SameSite=Lax", AGORA);
    a.guardar("localhost", "/", true, "pref=1; Domain=localhost; Path=/api; Max-Age=60", AGORA);
    // The attributes are written in a fixed order, not as received: sid arrived with Secure first
    // and is stored with it last. The list does not follow insertion order either, since pref was
    // added second.
    EXPECT_EQ(sessao_de(a),
              "[\n"
              "  {\n"
              "    \"raw_cookie\": \"pref=1; Path=/api; Domain=localhost; Max-Age=60\",\n"
              "    \"path\": [\n"
              "      \"/api\",\n"
              "      true\n"
              "    ],\n"
              "    \"domain\": {\n"
              "      \"Suffix\": \"localhost\"\n"
              "    },\n"
              "    \"expires\": {\n"
              "      \"AtUtc\": \"2027-01-15T08:01:00Z\"\n"
              "    }\n"
              "  },\n"
              "  {\n"
              "    \"raw_cookie\": \"sid=abc; HttpOnly; SameSite=Lax; Secure\",\n"
              "    \"path\": [\n"
              "      \"/api/app/auth\",\n"
              "      false\n"
              "    ],\n"
              "    \"domain\": {\n"
              "      \"HostOnly\": \"localhost\"\n"
              "    },\n"
              "    \"expires\": \"SessionEnd\"\n"
              "  }\n"
              "]\n");
    EXPECT_EQ(texto_sessao({}), "[]\n");
}

TEST(Sessao, LeituraDoTexto) {
    // Besides the expiry cases, this text has an unknown member ("novo") and a trailing space, and
    // both are accepted. The expiry of b, 09:00:00.5+01:00, is 08:00:00.5Z; the half second does
    // not keep it alive, because a cookie ending in the current second already counts as expired.
    const std::string bom = R"([
      {"raw_cookie": "a=1; Max-Age=1", "path": ["/", false], "domain": {"HostOnly": "site.com"}, "expires": {"AtUtc": "2027-01-15T08:00:01Z"}, "novo": 1},
      {"raw_cookie": "b=2", "path": ["/x", true], "domain": "NotPresent", "expires": {"AtUtc": "2027-01-15T09:00:00.5+01:00"}},
      {"raw_cookie": "c=3", "path": ["/", true], "domain": "Empty", "expires": "SessionEnd"},
      {"raw_cookie": "d=4", "path": ["/", true], "domain": {"Suffix": "site.com"}, "expires": {"AtUtc": "2027-01-15T07:59:59Z"}},
      {"raw_cookie": "a=9", "path": ["/", false], "domain": {"HostOnly": "site.com"}, "expires": "SessionEnd"}
    ] )";
    auto lidos = ler_texto_sessao(bom, AGORA);
    ASSERT_TRUE(lidos);
    // b ends exactly now and d before: both dropped; the later a replaces the earlier once in the store.
    ASSERT_EQ(lidos->size(), 3u);
    site::ArmazemCookies a;
    a.preencher(*lidos);
    auto lista = a.listar();
    ASSERT_EQ(lista.size(), 2u);
    EXPECT_EQ(lista[0].nome, "c");
    // A cookie with an empty domain stays in the list, yet the header built for site.com below
    // leaves it out.
    EXPECT_EQ(lista[0].tipo_dominio, base::TipoDominioCookie::vazio);
    EXPECT_EQ(lista[1].valor, "9");
    // The replacement takes over the expiry too: the first a had a date, the later one ends with
    // the session.
    EXPECT_FALSE(lista[1].expira);
    EXPECT_EQ(a.cabecalho("site.com", "/", true, AGORA), "a=9");  // Max-Age in the text is not counted again

    // Complete except for expires, so each text built from it is refused for what is appended.
    const std::string cookie = R"("raw_cookie": "a=1", "path": ["/", false], "domain": {"HostOnly": "s"})";
    // One malformed entry refuses the whole text, whereas an expired one is merely dropped.
    // Repeated keys, extra keys inside AtUtc, a different letter case and a path without its flag
    // all count as malformed. The 09:00:00Z date lies after AGORA, so that case fails because of
    // "x" and not through expiry.
    for (
        const std::string& ruim : std::vector<std::string>{
            "{}", std::string("[1]"), std::string("[] x"), std::string(""),
            "[{" + cookie + "}]",  // no expires
            "[{" + cookie + R"(, "expires": "SessionEnd", "expires": "SessionEnd"}])",
            "[{" + cookie + R"(, "expires": {"AtUtc": "amanhã"}}])",
            "[{" + cookie + R"(, "expires": {"AtUtc": "2027-01-15T09:00:00Z", "x": 1}}])",
            "[{" + cookie + R"(, "expires": "sessionend"}])",
            R"([{"raw_cookie": "semigual", "path": ["/", false], "domain": "Empty", "expires": "SessionEnd"}])",
            R"([{"raw_cookie": "a=1", "path": ["/"], "domain": "Empty", "expires": "SessionEnd"}])",
            R"([{"raw_cookie": "a=1", "path": ["/", false], "domain": {"Host": "s"}, "expires": "SessionEnd"}])"}) {
        EXPECT_FALSE(ler_texto_sessao(ruim, AGORA)) << ruim;
    }
}

TEST(Sessao, SalvarECarregar) {
    testes::PastaTemporaria pasta;
    fs::path arquivo = pasta.caminho() / "Quintaver" / "App" / "sessao.bin";
    site::ArmazemCookies a;
    // The real clock is used here, because carregar_sessao_de takes no time argument.
    a.guardar("localhost", "/", true, "sessao=1; Secure", base::agora_segundos());
    a.guardar("localhost", "/", true, "lembrar=2; Max-Age=86400; Path=/", base::agora_segundos());
    // Received ten seconds ago with a life of one second, so it ended nine seconds before the
    // save.
    a.guardar("localhost", "/", true, "velho=3; Max-Age=1; Path=/", base::agora_segundos() - 10);

    salvar_sessao(arquivo, a);  // creates the folders
    ASSERT_TRUE(fs::exists(arquivo));
    EXPECT_EQ(testes::ler_arquivo(arquivo).find("sessao=1"), std::string::npos);  // protected, not plain
    auto lido = carregar_sessao_de(arquivo);
    ASSERT_EQ(lido->listar().size(), 2u);  // the expired one was saved but is not loaded
    // The cookie without an expiry is restored as well, not only the one with Max-Age.
    EXPECT_EQ(lido->cabecalho("localhost", "/", true), "lembrar=2; sessao=1");

    apagar_sessao(arquivo);
    EXPECT_FALSE(fs::exists(arquivo));
    apagar_sessao(arquivo);  // no file: nothing happens
    EXPECT_TRUE(carregar_sessao_de(arquivo)->listar().empty());
}

TEST(Sessao, ArquivoEstranhoDaArmazemVazio) {
    testes::PastaTemporaria pasta;
    fs::path arquivo = pasta.caminho() / "sessao.bin";
    site::ArmazemCookies a;
    a.guardar("localhost", "/", true, "sessao=1", AGORA);

    // Protected under another user's key.
    {
        testes::PastaTemporaria outra;
        testes::VariavelTemporaria dados("XDG_DATA_HOME", outra.caminho().string());
        salvar_sessao(arquivo, a);
        // Loading works while the other key is in force, which shows that the file itself is good;
        // the empty result after this block comes from the change of key.
        EXPECT_EQ(carregar_sessao_de(arquivo)->listar().size(), 1u);
    }
    EXPECT_TRUE(carregar_sessao_de(arquivo)->listar().empty());

    // Saved again under the outer key, so that the missing last five bytes are the only thing
    // wrong with the file.
    salvar_sessao(arquivo, a);
    std::string inteiro = testes::ler_arquivo(arquivo);
    testes::gravar_arquivo(arquivo, inteiro.substr(0, inteiro.size() - 5));
    EXPECT_TRUE(carregar_sessao_de(arquivo)->listar().empty());

    // From here on the protection opens correctly and the content decides: an object instead of an
    // array, a byte that is not UTF-8, and a valid empty list all give an empty store.
    gravar_protegido(arquivo, R"({"raw_cookie": "a=1"})");
    EXPECT_TRUE(carregar_sessao_de(arquivo)->listar().empty());
    gravar_protegido(arquivo, "[\"\xff\"]");
    EXPECT_TRUE(carregar_sessao_de(arquivo)->listar().empty());
    gravar_protegido(arquivo, " [] \n");
    EXPECT_TRUE(carregar_sessao_de(arquivo)->listar().empty());
}

// A file saved before control characters were refused: those cookies are dropped, the others stay.
TEST(Sessao, CookieComCaractereDeControleCaiAoCarregar) {
    testes::PastaTemporaria pasta;
    fs::path arquivo = pasta.caminho() / "sessao.bin";
    gravar_protegido(arquivo, R"([
      {"raw_cookie": "sessao=abc\rdef", "path": ["/", true], "domain": {"HostOnly": "localhost"}, "expires": "SessionEnd"},
      {"raw_cookie": "outro=\u0001", "path": ["/", true], "domain": {"HostOnly": "localhost"}, "expires": "SessionEnd"},
      {"raw_cookie": "bom=1", "path": ["/", true], "domain": {"HostOnly": "localhost"}, "expires": "SessionEnd"}
    ])");
    auto lido = carregar_sessao_de(arquivo);
    EXPECT_EQ(lido->listar().size(), 1u);
    EXPECT_EQ(lido->cabecalho("localhost", "/", true), "bom=1");
}

TEST(Sessao, SalvamentosSimultaneosDeixamUmArquivoInteiro) {
    testes::PastaTemporaria pasta;
    fs::path arquivo = pasta.caminho() / "sessao.bin";
    std::vector<std::unique_ptr<site::ArmazemCookies>> armazens;
    std::vector<std::string> textos;
    // Store i holds i * 20 + 1 cookies, from 1 to 141, each with its own letter as value. The
    // texts therefore differ in length and content, and a mixture of two saves would equal none of
    // them. No store is empty, so an unreadable file, which loads as an empty store, would not
    // match either.
    for (int i = 0; i < 8; ++i) {
        armazens.push_back(std::make_unique<site::ArmazemCookies>());
        for (int j = 0; j <= i * 20; ++j)
            armazens.back()->guardar("localhost", "/", true,
                                     "c" + std::to_string(j) + "=" + std::string(40, 'a' + i), AGORA);
        textos.push_back(sessao_de(*armazens.back()));
    }
    std::vector<std::thread> fios;
    for (int i = 0; i < 8; ++i)
        fios.emplace_back([&, i] {
            // Eight threads make 120 saves to one path, each reading only its own store.
            for (int k = 0; k < 15; ++k) salvar_sessao(arquivo, *armazens[i]);
        });
    for (auto& f : fios) f.join();

    auto lido = carregar_sessao_de(arquivo);
    // Any of the saves may be the last, but the file must be exactly one of them.
    EXPECT_NE(std::find(textos.begin(), textos.end(), sessao_de(*lido)), textos.end());
    // The session file is the only entry left in the folder, so a save may leave no helper file
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(pasta.caminho()), fs::directory_iterator()), 1);
}

TEST(Sessao, Caminho) {
    std::string appdata = (testes::raiz_temporaria() / "appdata").string();
    {
        testes::VariavelTemporaria v("APPDATA", appdata);
        EXPECT_EQ(caminho_sessao(), fs::path(appdata) / "Quintaver" / "App" / "sessao.bin");
        // The loaded session also carries the path that belongs to it.
        EXPECT_EQ(carregar_sessao().caminho, caminho_sessao());
    }
    testes::VariavelTemporaria sem("APPDATA", nullptr);
    // Without APPDATA the same subfolders are placed under the platform's temporary folder.
    EXPECT_EQ(caminho_sessao(), plataforma::pasta_temporaria() / "Quintaver" / "App" / "sessao.bin");
}

TEST(Sessao, CookieDeSessaoSobreviveAoReinicio) {
    testes::ServidorTeste s;
    std::string recebido;
    // The reply is an error, yet its cookie has to be kept; the login result is ignored for that
    // reason.
    s.rotas().Post("/api/app/auth/start", [](auto&, httplib::Response& r) {
        r.set_header("Set-Cookie", "sid=xyz; Path=/; HttpOnly; Secure");
        r.status = 500;
    });
    // Records the Cookie header that arrives. The 401 still counts as an answer, since
    // buscar_conta is expected to succeed below.
    s.rotas().Get("/api/account/overview", [&](const httplib::Request& q, httplib::Response& r) {
        recebido = q.get_header_value("Cookie");
        r.status = 401;
    });
    s.iniciar();
    testes::PastaTemporaria pasta;
    fs::path arquivo = pasta.caminho() / "sessao.bin";
    {
        // This store is gone when the block ends, so the second client can get the cookie only
        // from the file.
        auto cookies = std::make_shared<site::ArmazemCookies>();
        (void)site::iniciar_login(*s.cliente(cookies));
        salvar_sessao(arquivo, *cookies);
    }
    auto cookies = carregar_sessao_de(arquivo);
    ASSERT_TRUE(site::buscar_conta(*s.cliente(cookies)));
    // Only the name and value are sent back; Path, HttpOnly and Secure stay with the client.
    EXPECT_EQ(recebido, "sid=xyz");
}

}  // namespace
}  // namespace quintaver::core
