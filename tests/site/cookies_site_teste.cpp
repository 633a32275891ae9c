// What a site's answers can leave in the cookie store, against a real HTTPS server and across a
// restart: whatever one answer sets, the next start's requests still go through, so the account (and
// "Sair") stays within reach.

#include <gtest/gtest.h>

#include <mutex>

#include "apoio/ambiente.h"
#include "apoio/emissor.h"
#include "apoio/servidor_teste.h"
#include "core/i18n.h"
#include "core/sessao.h"
#include "plataforma/plataforma.h"
#include "site/cliente.h"
#include "site/comandos.h"

namespace quintaver::site {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view UM_ANO = "; Max-Age=31536000; Path=/";

class CookiesDoSite : public ::testing::Test {
  protected:
    void SetUp() override {
        // Signed in while the session cookie comes along; the first answer after `definir` is an
        // account answer carrying those cookies. The server itself refuses a header line over 8 KiB.
        s.rotas().Get("/api/account/overview", [this](const httplib::Request& q, httplib::Response& r) {
            std::lock_guard t(m);
            const std::string cookie = q.get_header_value("Cookie");
            maior_cabecalho = std::max(maior_cabecalho, cookie.size());
            bool conta = cookie.find("sid=ok") != std::string::npos || !a_definir.empty();
            for (const auto& c : a_definir) r.set_header("Set-Cookie", c);
            a_definir.clear();
            r.status = conta ? 200 : 401;
            r.set_content(R"({"email":"ana@exemplo.com"})", "application/json");
        });
        s.rotas().Post("/api/auth/logout", [](auto&, httplib::Response& r) { r.status = 204; });
        // About 420 KB of Set-Cookie headers: more than the HTTP library takes in one answer.
        s.rotas().Get("/api/app/catalogo", [](auto&, httplib::Response& r) {
            for (int i = 0; i < 10000; ++i)
                r.set_header("Set-Cookie", "c" + std::to_string(i) + "=0123456789abcdef; Path=/");
            r.set_content("{}", "application/json");
        });
        s.iniciar();
        caminho = pasta.caminho() / "Quintaver" / "App" / "sessao.bin";
    }

    // What start-up does: the session file into a fresh store shared by the two clients.
    std::unique_ptr<site::Estado> iniciar_programa() {
        auto estado = std::make_unique<site::Estado>();
        estado->caminho_sessao = caminho;
        estado->cookies = core::carregar_sessao_de(caminho);
        estado->cliente_site = s.cliente(estado->cookies, true);
        estado->cliente_site_sem_redirecionar = s.cliente(estado->cookies, false);
        return estado;
    }
    void definir(std::vector<std::string> cookies) {
        std::lock_guard t(m);
        a_definir = std::move(cookies);
    }

    testes::ServidorTeste s;
    testes::PastaTemporaria pasta;
    testes::EmissorGravador emissor;
    fs::path caminho;
    std::mutex m;
    std::vector<std::string> a_definir;
    std::size_t maior_cabecalho = 0;
};

// `n` cookies of 16-byte values under names of 15 bytes: about 34 bytes each in a Cookie header.
std::vector<std::string> lixo(int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) {
        char nome[32];
        std::snprintf(nome, sizeof nome, "lixo-sessao-%03d", i);
        v.push_back(std::string(nome) + "=0123456789abcdef" + std::string(UM_ANO));
    }
    return v;
}

TEST_F(CookiesDoSite, RespostaComCookiesDemaisNaoTrancaOUsuarioForaDepoisDeReiniciar) {
    const std::string sessao = "sid=ok; Secure; HttpOnly" + std::string(UM_ANO);
    struct Caso {
        const char* nome;
        std::vector<std::string> cookies;
    };
    std::vector<Caso> casos = {
        {"300 cookies", lixo(300)},
        {"um cookie de 90 KB", {"grande=" + std::string(90 * 1024, 'g') + std::string(UM_ANO)}}};
    for (auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        caso.cookies.push_back(sessao);
        {
            auto antes = iniciar_programa();
            definir(caso.cookies);
            auto r = inicio(*antes, emissor);  // the account answer: its cookies are saved
            ASSERT_TRUE(r);
            ASSERT_EQ((*r)["email"], "ana@exemplo.com");
            ASSERT_TRUE(fs::exists(caminho));
        }
        auto depois = iniciar_programa();
        EXPECT_LE(depois->cookies->listar().size(), base::MAXIMO_COOKIES_POR_DOMINIO);
        auto r = inicio(*depois, emissor);
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)["offline"], false);
        EXPECT_EQ((*r)["email"], "ana@exemplo.com");  // the request went through, still signed in
        EXPECT_LE(maior_cabecalho, base::MAXIMO_CABECALHO_COOKIE);
        ASSERT_TRUE(sair(*depois, emissor));
        EXPECT_FALSE(fs::exists(caminho));
    }
}

TEST_F(CookiesDoSite, SessaoGuardadaAntesDosLimitesCarregaDentroDeles) {
    // The file as a program without the caps left it: 300 small cookies, one of 90 KB, the session.
    std::vector<base::Cookie> guardados;
    auto cookie = [](std::string nome, std::string valor) {
        base::Cookie c;
        c.nome = std::move(nome);
        c.valor = std::move(valor);
        c.atributo_caminho = "/";
        c.caminho_do_atributo = true;
        c.tipo_dominio = base::TipoDominioCookie::so_host;
        c.dominio = "127.0.0.1";
        return c;
    };
    for (int i = 0; i < 300; ++i)
        guardados.push_back(cookie("lixo-sessao-" + std::to_string(i), "0123456789abcdef"));
    guardados.push_back(cookie("grande", std::string(90 * 1024, 'g')));
    guardados.push_back(cookie("sid", "ok"));
    const std::string texto = core::texto_sessao(guardados);
    auto protegido =
        plataforma::proteger_dados({reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size()});
    ASSERT_TRUE(protegido);
    testes::gravar_arquivo(
        caminho, std::string_view(reinterpret_cast<const char*>(protegido->data()), protegido->size()));

    auto estado = iniciar_programa();
    EXPECT_EQ(estado->cookies->listar().size(), base::MAXIMO_COOKIES_POR_DOMINIO);
    auto r = inicio(*estado, emissor);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["email"], "ana@exemplo.com");
    EXPECT_LE(maior_cabecalho, base::MAXIMO_CABECALHO_COOKIE);
}

TEST_F(CookiesDoSite, RespostaRecusadaPeloTamanhoDosCabecalhosGuardaSoOQueCabe) {
    auto cookies = std::make_shared<base::ArmazemCookies>();
    auto catalogo = buscar_catalogo(*s.cliente(cookies));
    ASSERT_FALSE(catalogo);
    EXPECT_EQ(catalogo.error().mensagem,
              core::traduzir_com("Sem conexão com o site ({e}).",
                                 {{"e", core::traduzir("resposta grande demais")}}));
    EXPECT_EQ(catalogo.error().codigo, "network");
    EXPECT_LE(cookies->listar().size(), base::MAXIMO_COOKIES_POR_DOMINIO);
    std::size_t bytes = 0;
    for (const auto& c : cookies->listar()) bytes += c.texto_set_cookie().size();
    EXPECT_LE(bytes, base::MAXIMO_COOKIES_POR_DOMINIO * base::MAXIMO_BYTES_COOKIE);
}

}  // namespace
}  // namespace quintaver::site
