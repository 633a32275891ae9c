// The login, logout and start-screen commands against a real HTTPS server.

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "apoio/ambiente.h"
#include "apoio/emissor.h"
#include "apoio/servidor_teste.h"
#include "core/eventos.h"
#include "core/i18n.h"
#include "core/versao.h"
#include "site/comandos.h"

namespace quintaver::site {
namespace {

namespace fs = std::filesystem;

// Runs the login, logout and start-screen commands against a local HTTPS server whose answers a
// test sets beforehand through pedido, consulta and conta. A test then calls a command with estado
// and checks the reply, the pending login, the session file and the cookie store. The handlers do
// not run on the test's thread, so they and the three setters lock m around the shared statuses
// and bodies; saidas is atomic because the logout handler takes no lock.
class Comandos : public ::testing::Test {
  protected:
    void SetUp() override {
        s.rotas().Post("/api/app/auth/start", [this](auto&, httplib::Response& r) {
            std::lock_guard t(m);
            r.status = status_inicio;
            r.set_content(corpo_inicio, "application/json");
        });
        s.rotas().Post("/api/app/auth/poll", [this](const httplib::Request& q, httplib::Response& r) {
            std::lock_guard t(m);
            consultas.push_back(q.body);
            r.status = status_consulta;
            r.set_content(corpo_consulta, "application/json");
        });
        s.rotas().Get("/api/account/overview", [this](auto&, httplib::Response& r) {
            std::lock_guard t(m);
            r.status = status_conta;
            // The cookie goes out whatever the status, so a missing session file after a 401 is
            // down to how inicio treats the answer, not to a lack of cookies.
            r.set_header("Set-Cookie", "sid=1; Secure; HttpOnly");
            r.set_content(corpo_conta, "application/json");
        });
        s.rotas().Post("/api/auth/logout", [this](auto&, httplib::Response& r) {
            ++saidas;
            r.status = 204;
        });
        s.iniciar();
        // Both clients get this one store, so a cookie received through either is there for the
        // other.
        estado.cookies = std::make_shared<ArmazemCookies>();
        estado.cliente_site = s.cliente(estado.cookies, true);
        estado.cliente_site_sem_redirecionar = s.cliente(estado.cookies, false);
        estado.caminho_sessao = pasta.caminho() / "Quintaver" / "App" / "sessao.bin";
    }
    // intervalo and expira are text pasted into the JSON without quotes, which lets a test send
    // numbers such as -1 or the largest 64-bit value. verify and id land inside quotes unescaped,
    // so they must not hold quotes or backslashes. The secret follows from the id: "r2" gives
    // "p-r2".
    void pedido(std::string verify, std::string intervalo = "5", std::string expira = "600",
                std::string id = "r1") {
        std::lock_guard t(m);
        status_inicio = 200;
        corpo_inicio = R"({"requestId":")" + id + R"(","pollSecret":"p-)" + id +
                       R"(","userCode":"ABCD-1234","verifyPath":")" + verify + R"(","expiresIn":)" + expira +
                       R"(,"interval":)" + intervalo + "}";
    }
    void consulta(int status, std::string corpo) {
        std::lock_guard t(m);
        status_consulta = status;
        corpo_consulta = std::move(corpo);
    }
    void conta(int status, std::string corpo) {
        std::lock_guard t(m);
        status_conta = status;
        corpo_conta = std::move(corpo);
    }
    // Leaves the pending login in place, for the checks that must not touch it.
    std::optional<PedidoLogin> pendente() {
        const auto pendente = estado.login_pendente.ler();
        if (!pendente) return std::nullopt;
        return *pendente;
    }

    testes::ServidorTeste s;
    testes::PastaTemporaria pasta;
    site::Estado estado;
    testes::EmissorGravador emissor;
    std::mutex m;
    // Until a test says otherwise, polling answers 202 (still pending) and the account answers 401
    // (signed out).
    int status_inicio = 200, status_consulta = 202, status_conta = 401;
    std::string corpo_inicio, corpo_consulta, corpo_conta;
    std::vector<std::string> consultas;
    std::atomic<int> saidas{0};
};

TEST_F(Comandos, LoginIniciarLimites) {
    struct Caso {
        std::string intervalo, expira;
        std::uint64_t intervalo_esperado, expira_esperado;
    };
    // The interval is held between 2 and 10 and the expiry is capped at 900 with no lower limit:
    // "1" becomes 2, "11" becomes 10, "901" becomes 900, and an expiry of "0" stays 0. The last
    // row is the largest unsigned 64-bit number, which must be clamped too and not read as
    // negative or as an error.
    for (const auto& c : std::vector<Caso>{{"0", "3600", 2, 900},
                                           {"1", "0", 2, 0},
                                           {"2", "900", 2, 900},
                                           {"3", "901", 3, 900},
                                           {"10", "1", 10, 1},
                                           {"11", "5", 10, 5},
                                           {"18446744073709551615", "18446744073709551615", 10, 900}}) {
        pedido("/app/autorizar?c=XY", c.intervalo, c.expira);
        auto r = login_site_iniciar(estado, emissor);
        ASSERT_TRUE(r) << r.error().mensagem;
        EXPECT_EQ((*r)["intervalo"], c.intervalo_esperado) << c.intervalo;
        EXPECT_EQ((*r)["expiraEm"], c.expira_esperado) << c.expira;
        EXPECT_EQ((*r)["codigo"], "ABCD-1234");
    }
    // Nothing after "c=" is the shortest path still accepted. The returned url gets the server
    // address and the language code in front, while the pending login keeps the path as the site
    // sent it.
    pedido("/app/autorizar?c=");
    auto exato = login_site_iniciar(estado, emissor);
    ASSERT_TRUE(exato);
    EXPECT_EQ((*exato)["url"], s.endereco() + "/" + std::string(core::codigo_idioma()) + "/app/autorizar?c=");
    ASSERT_TRUE(pendente());
    EXPECT_EQ(pendente()->verify_path, "/app/autorizar?c=");
}

TEST_F(Comandos, LoginIniciarRecusas) {
    // A good login goes in first, so that every refusal below can be seen to leave it pending.
    pedido("/app/autorizar?c=1", "5", "600", "antigo");
    ASSERT_TRUE(login_site_iniciar(estado, emissor));
    // These miss the expected start "/app/autorizar?c=" by letter case, by lacking "c=", by naming
    // another host and by being empty. The refusal carries a translated message and no code,
    // unlike the network and site errors further down.
    for (std::string ruim :
         {"/App/autorizar?c=x", "/app/autorizar?", "https://outro/app/autorizar?c=1", ""}) {
        pedido(ruim, "5", "600", "novo");
        auto r = login_site_iniciar(estado, emissor);
        ASSERT_FALSE(r) << ruim;
        EXPECT_EQ(r.error().mensagem, core::traduzir("O site respondeu um endereço inesperado."));
        EXPECT_FALSE(r.error().codigo);
        EXPECT_EQ(pendente()->request_id, "antigo");
    }
    // A negative interval is not raised to 2: the whole answer is refused as a "network" error.
    pedido("/app/autorizar?c=1", "-1");
    auto negativo = login_site_iniciar(estado, emissor);
    ASSERT_FALSE(negativo);
    EXPECT_EQ(negativo.error().codigo, "network");
    {
        // Set by hand because pedido would put the status back to 200. The code in the site's body
        // is expected to reach the caller unchanged.
        std::lock_guard t(m);
        status_inicio = 429;
        corpo_inicio = R"({"code":"rate_limited","error":"Calma"})";
    }
    auto limitado = login_site_iniciar(estado, emissor);
    ASSERT_FALSE(limitado);
    EXPECT_EQ(limitado.error().codigo, "rate_limited");
    EXPECT_EQ(pendente()->request_id, "antigo");
}

TEST_F(Comandos, LoginConsultar) {
    // Nothing pending: "expirado" without asking the site.
    EXPECT_EQ(*login_site_consultar(estado, emissor), nlohmann::ordered_json({{"estado", "expirado"}}));
    pedido("/app/autorizar?c=1", "5", "600", "r1");
    ASSERT_TRUE(login_site_iniciar(estado, emissor));
    estado.login_pendente.trocar(nullptr);  // what login_site_cancelar does
    EXPECT_EQ(*login_site_consultar(estado, emissor), nlohmann::ordered_json({{"estado", "expirado"}}));
    // Two calls have been made by now and neither reached the poll route.
    EXPECT_TRUE(consultas.empty());

    // corpo_inicio still holds the answer for r1, so this starts the same login again without
    // another pedido.
    ASSERT_TRUE(login_site_iniciar(estado, emissor));
    consulta(202, "");
    EXPECT_EQ(*login_site_consultar(estado, emissor), nlohmann::ordered_json({{"estado", "pendente"}}));
    pedido("/app/autorizar?c=1", "5", "600", "r2");  // a new login replaces the pending one
    ASSERT_TRUE(login_site_iniciar(estado, emissor));
    EXPECT_EQ(*login_site_consultar(estado, emissor), nlohmann::ordered_json({{"estado", "pendente"}}));
    // The bodies are compared as raw text, so the key order counts. The second poll must carry
    // r2's id and secret, which shows that the newer login took the place of r1.
    ASSERT_EQ(consultas.size(), 2u);
    EXPECT_EQ(consultas[0], R"({"pollSecret":"p-r1","requestId":"r1"})");
    EXPECT_EQ(consultas[1], R"({"pollSecret":"p-r2","requestId":"r2"})");

    // Neither an unreadable 200 nor a 503 ends the login: both return an error and leave it
    // pending, so a later poll can still succeed. The 503 body has a code but no message, and the
    // code alone is enough.
    consulta(200, "não é json");
    auto ruim = login_site_consultar(estado, emissor);
    ASSERT_FALSE(ruim);
    EXPECT_EQ(ruim.error().codigo, "network");
    consulta(503, R"({"code":"manutencao"})");
    auto fora = login_site_consultar(estado, emissor);
    ASSERT_FALSE(fora);
    EXPECT_EQ(fora.error().codigo, "manutencao");
    ASSERT_TRUE(pendente());

    consulta(200, R"({"email":null})");
    // Checked just before the approval, so the file found afterwards must come from that call.
    // Approval also clears the pending login, and a null email is reported as an empty string.
    EXPECT_FALSE(fs::exists(estado.caminho_sessao));
    EXPECT_EQ(*login_site_consultar(estado, emissor),
              nlohmann::ordered_json({{"estado", "aprovado"}, {"email", ""}}));
    EXPECT_FALSE(pendente());
    EXPECT_TRUE(fs::exists(estado.caminho_sessao));

    ASSERT_TRUE(login_site_iniciar(estado, emissor));
    // A 410 is a normal "expirado" reply, not an error, and it drops the pending login.
    consulta(410, "");
    EXPECT_EQ(*login_site_consultar(estado, emissor), nlohmann::ordered_json({{"estado", "expirado"}}));
    EXPECT_FALSE(pendente());
}

TEST_F(Comandos, Inicio) {
    // Compares the whole object, and ordered_json also compares key order. A failed ASSERT_TRUE
    // leaves only this lambda, so the steps after it still run.
    auto inicio_ok = [&](nlohmann::ordered_json email, bool offline) {
        auto r = inicio(estado, emissor);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, nlohmann::ordered_json({{"versaoApp", core::VERSAO},
                                              {"site", s.endereco()},
                                              {"email", email},
                                              {"offline", offline}}));
    };
    conta(401, "");
    inicio_ok(nullptr, false);
    EXPECT_FALSE(fs::exists(estado.caminho_sessao));
    // A 500 with a JSON body means the site was reached, so offline stays false; the 200 with HTML
    // below counts as offline and saves no session.
    conta(500, R"({"error":"x"})");
    inicio_ok(nullptr, false);
    conta(200, "<html>");
    inicio_ok(nullptr, true);
    EXPECT_FALSE(fs::exists(estado.caminho_sessao));
    // A readable 200 saves the session even when the email is null.
    conta(200, R"({"email":null})");
    inicio_ok(nullptr, false);
    EXPECT_TRUE(fs::exists(estado.caminho_sessao));
    conta(200, R"({"email":"ana@exemplo.com"})");
    inicio_ok("ana@exemplo.com", false);

    // Port 1 on the local machine stands for a site that cannot be reached. The command must still
    // succeed, with offline true and the address taken from the client in use, not from the test
    // server.
    auto longe = criar_cliente_site(estado.cookies, true, "https://127.0.0.1:1", "");
    ASSERT_TRUE(longe);
    estado.cliente_site = *longe;
    auto r = inicio(estado, emissor);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["offline"], true);
    EXPECT_EQ((*r)["site"], "https://127.0.0.1:1");
}

TEST_F(Comandos, Sair) {
    // An account answer without an email is enough to fill both the store and the file, giving
    // sair something to remove.
    conta(200, "{}");
    ASSERT_TRUE(inicio(estado, emissor));
    ASSERT_TRUE(fs::exists(estado.caminho_sessao));
    ASSERT_FALSE(estado.cookies->listar().empty());
    auto r = sair(estado, emissor);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(saidas, 1);
    EXPECT_TRUE(estado.cookies->listar().empty());
    EXPECT_FALSE(fs::exists(estado.caminho_sessao));

    // Without a network and without a file it still answers null.
    estado.cookies->guardar("127.0.0.1", "/", true, "sid=2");
    estado.cliente_site = *criar_cliente_site(estado.cookies, true, "https://127.0.0.1:1", "");
    auto offline = sair(estado, emissor);
    ASSERT_TRUE(offline);
    EXPECT_TRUE(offline->is_null());
    EXPECT_TRUE(estado.cookies->listar().empty());
}

TEST(Progresso, Carga) {
    testes::EmissorGravador e;
    emitir_progresso(e, "cortes", "baixando", 1024, 4096);
    emitir_progresso(e, "quintaver-app", "baixando", 10, std::nullopt);
    emitir_progresso(e, "cortes", "pronto", 0, std::nullopt);
    ASSERT_EQ(e.eventos.size(), 3u);
    EXPECT_EQ(e.eventos[0].first, "progresso");
    EXPECT_EQ(e.eventos[0].second,
              nlohmann::ordered_json(
                  {{"slug", "cortes"}, {"fase", "baixando"}, {"recebidos", 1024}, {"total", 4096}}));
    // This has to come before the next line: operator[] on a non-const JSON object inserts a null
    // for a missing key, so the null check alone would pass even if "total" had been left out.
    EXPECT_TRUE(e.eventos[1].second.contains("total"));
    EXPECT_TRUE(e.eventos[1].second["total"].is_null());
    EXPECT_EQ(e.eventos[2].second["recebidos"], 0);
}

}  // namespace
}  // namespace quintaver::site
