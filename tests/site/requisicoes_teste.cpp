// The site requests against a real HTTPS server on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "apoio/servidor_teste.h"
#include "base/json_estrito.h"
#include "core/i18n.h"
#include "core/versao.h"
#include "site/api.h"
#include "site/cliente.h"

namespace quintaver::site {
namespace {

using testes::CorpoGotejado;
using testes::ServidorTeste;

// Sends the site's requests from real clients to a local HTTPS server and checks the values or the
// FalhaSite they give. A test registers its routes, calls iniciar, and then takes a client from
// the server with a cookie store and, optionally, redirects turned off. A transfer that fails or a
// successful answer that cannot be decoded becomes the code "network" with status 0, while a
// refusal by the site keeps its HTTP status. Routes run on the server's side, so what they share
// with the test is atomic, locked, or read after the answer has arrived.
std::string rede(std::string_view e) {
    return core::traduzir_com("Sem conexão com o site ({e}).", {{"e", e}});
}

// A 200 whose body cannot be used is reported like a lost connection: the status becomes 0, not
// 200.
void esperar_rede_indecifravel(const FalhaSite& f) {
    EXPECT_EQ(f.mensagem, rede("error decoding response body"));
    EXPECT_EQ(f.codigo, "network");
    EXPECT_EQ(f.status, 0);
}

// Sends the body as given, even if it is not JSON. The content type stays the same, so the body
// alone makes the difference.
void json(httplib::Response& r, int status, const std::string& corpo) {
    r.status = status;
    r.set_content(corpo, "application/json");
}

// Five ways for a 200 to be unusable: an empty body, an array in place of an object, a number out
// of range, a missing field, and text after the closing brace.
TEST(SiteRequisicoes, CorpoVazioOuDeOutraFormaEhFalhaDeRede) {
    ServidorTeste s;
    s.rotas().Get("/api/app/catalogo", [](auto&, auto& r) { json(r, 200, ""); });
    s.rotas().Get("/api/v1/updates", [](auto&, auto& r) { json(r, 200, "[]"); });
    // The fields are present and of the right type. The interval of -1 alone makes the answer
    // unusable.
    s.rotas().Post("/api/app/auth/start", [](auto&, auto& r) {
        json(
            r, 200,
            R"({"requestId":"r","pollSecret":"p","userCode":"c","verifyPath":"/app/autorizar?c=1","expiresIn":60,"interval":-1})");
    });
    s.rotas().Post("/api/v1/updates/download", [](auto&, auto& r) { json(r, 200, "{}"); });
    s.rotas().Get("/api/account/overview", [](auto&, auto& r) { json(r, 200, R"({"email":"a"} x)"); });
    s.iniciar();
    auto c = s.cliente(std::make_shared<ArmazemCookies>());

    auto catalogo = buscar_catalogo(*c);
    ASSERT_FALSE(catalogo);
    esperar_rede_indecifravel(catalogo.error());
    auto info = buscar_info_update(*c, "x", std::nullopt);
    ASSERT_FALSE(info);
    esperar_rede_indecifravel(info.error());
    auto login = iniciar_login(*c);
    ASSERT_FALSE(login);
    esperar_rede_indecifravel(login.error());
    auto download = buscar_download_versao(*c, "x", "1.0");
    ASSERT_FALSE(download);
    esperar_rede_indecifravel(download.error());
    auto conta = buscar_conta(*c);
    ASSERT_FALSE(conta);
    esperar_rede_indecifravel(conta.error());
}

TEST(SiteRequisicoes, FalhaDoSiteNosDoisIdiomas) {
    struct Caso {
        std::string nome;
        int status;
        std::string corpo;
        std::string pt;  // message for a Portuguese interface
        // Empty when the answer has no code, when it is null, or when the record as a whole could
        // not be read.
        std::optional<std::string> codigo;
    };
    // An error field that is present gives the message even when empty, so the 500 row expects "".
    // A key given twice or a value of the wrong type voids the whole record, and the code is lost
    // with it. A null counts as absent. A code without an error is kept beside the general
    // message.
    const std::vector<Caso> casos = {
        {"produto desconhecido", 404, R"({"code":"unknown_product","error":"Produto não encontrado"})",
         "Produto não encontrado", "unknown_product"},
        {"html", 502, "<html><body>Bad gateway</body></html>", "O site respondeu 502.", std::nullopt},
        {"error vazio", 500, R"({"error":""})", "", std::nullopt},
        {"error duplicado", 400, R"({"error":"a","code":"x","error":"b"})", "O site respondeu 400.",
         std::nullopt},
        {"code sem error", 409, R"({"code":"conflito","outra":[1]})", "O site respondeu 409.", "conflito"},
        {"nulos", 418, R"({"code":null,"error":null})", "O site respondeu 418.", std::nullopt},
        {"code numero", 400, R"({"code":7,"error":"x"})", "O site respondeu 400.", std::nullopt},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        base::RespostaHttp r;
        r.status = caso.status;
        r.corpo = caso.corpo;
        auto pt = falha_do_site(r, core::Idioma::portugues);
        EXPECT_EQ(pt.mensagem, caso.pt);
        EXPECT_EQ(pt.codigo, caso.codigo);
        EXPECT_EQ(pt.status, caso.status);
        // The site's own text is Portuguese, so an English interface shows the general message
        // with the status instead. The code does not depend on the language.
        auto en = falha_do_site(r, core::Idioma::ingles);
        EXPECT_EQ(en.mensagem,
                  core::traduzir_com("O site respondeu {status}.", {{"status", std::to_string(caso.status)}},
                                     core::Idioma::ingles));
        EXPECT_EQ(en.codigo, caso.codigo);
    }
    // A body that broke off counts as no error record.
    base::RespostaHttp quebrada;
    quebrada.status = 404;
    // A complete and valid record, so erro_corpo alone is the reason for setting it aside.
    quebrada.corpo = R"({"code":"unknown_product","error":"x"})";
    quebrada.erro_corpo = base::FalhaHttp{base::MotivoFalhaHttp::interrompida, "connection reset"};
    auto f = falha_do_site(quebrada, core::Idioma::portugues);
    EXPECT_EQ(f.mensagem, "O site respondeu 404.");
    EXPECT_FALSE(f.codigo);

    // The same through a real request, in this run's language.
    ServidorTeste s;
    s.rotas().Get("/api/v1/updates", [](auto&, auto& r) {
        json(r, 404, R"({"code":"unknown_product","error":"Produto não encontrado"})");
    });
    s.iniciar();
    auto info = buscar_info_update(*s.cliente(std::make_shared<ArmazemCookies>()), "x", std::nullopt);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().status, 404);
    EXPECT_EQ(info.error().codigo, "unknown_product");
    // The request takes the language of the run, so the expected message has to be chosen here to
    // hold in both.
    EXPECT_EQ(info.error().mensagem,
              core::idioma_atual() == core::Idioma::portugues
                  ? "Produto não encontrado"
                  : core::traduzir_com("O site respondeu {status}.", {{"status", "404"}}));
}

// A 401 means that nobody is signed in, which is an answer and not a failure. A 403 is a failure.
TEST(SiteRequisicoes, ContaCom401SemContaECom403Falha) {
    ServidorTeste s;
    // Atomic because the test changes it while the server's threads may read it.
    std::atomic<int> status{401};
    std::atomic<int> variante{0};
    s.rotas().Get("/api/account/overview", [&](auto&, auto& r) {
        const char* corpos[] = {"{}", R"({"email":null})", R"({"email":"ana@exemplo.com"})", "nada"};
        json(r, status, corpos[variante]);
    });
    s.iniciar();
    auto c = s.cliente(std::make_shared<ArmazemCookies>());

    // Picks "nada", which is not JSON: reading it would turn the result into a network failure.
    variante = 3;  // 401 is decided before the body is read
    auto sem = buscar_conta(*c);
    ASSERT_TRUE(sem);
    // Two levels: the request succeeded, and the account inside the result is empty.
    EXPECT_FALSE(*sem);

    status = 403;
    auto proibida = buscar_conta(*c);
    ASSERT_FALSE(proibida);
    EXPECT_EQ(proibida.error().status, 403);

    status = 200;
    // A missing email and a null one both give an account without an email.
    for (int v : {0, 1}) {
        variante = v;
        auto conta = buscar_conta(*c);
        ASSERT_TRUE(conta && *conta);
        EXPECT_FALSE((*conta)->email);
    }
    variante = 2;
    auto conta = buscar_conta(*c);
    ASSERT_TRUE(conta && *conta);
    EXPECT_EQ((*conta)->email, "ana@exemplo.com");
}

// These calls must return as soon as the status line settles the matter, while the server is still
// sending the body.
TEST(SiteRequisicoes, DecididoPelaLinhaDeStatusSemEsperarOCorpo) {
    // Before the server: a route the client gave up on may still run after the test body.
    CorpoGotejado gotejado;
    std::atomic<int> status{0};
    ServidorTeste s;
    // Reads status when the request arrives, so one handler serves the rows of the table in turn.
    auto lento = [&](const httplib::Request&, httplib::Response& r) { gotejado.responder(r, status); };
    s.rotas().Get("/api/account/overview", lento);
    s.rotas().Post("/api/app/auth/poll", lento);
    s.rotas().Get("/api/health", lento);
    s.rotas().Post("/api/auth/logout", lento);
    s.rotas().Get("/api/download/a", [&](const httplib::Request&, httplib::Response& r) {
        r.set_header("Location", "https://cdn.localhost/a.zxp");
        gotejado.responder(r, status);
    });
    s.iniciar();
    auto c = s.cliente(std::make_shared<ArmazemCookies>());
    // Redirects are off so that the 302 and its Location come back to the caller instead of being
    // followed.
    auto sem_redirecionar = s.cliente(std::make_shared<ArmazemCookies>(), false);

    struct Caso {
        const char* nome;
        int status;
        std::function<bool()> pedir;  // true when the answer came out as the status line says
    };
    const PedidoLogin pedido{"r", "p", "", "", 0, 0};
    const std::vector<Caso> casos = {
        {"conta 401", 401,
         [&] {
             auto r = buscar_conta(*c);
             return r && !*r;
         }},
        {"login pendente", 202,
         [&] {
             auto r = consultar_login(*c, pedido);
             return r && r->estado == SituacaoLogin::Estado::pendente;
         }},
        {"login expirado", 410,
         [&] {
             auto r = consultar_login(*c, pedido);
             return r && r->estado == SituacaoLogin::Estado::expirado;
         }},
        {"saude 200", 200, [&] { return site_alcancavel(*c); }},
        {"saude 503", 503, [&] { return !site_alcancavel(*c); }},
        {"saida", 200,
         [&] {
             // Gives no result to check. The row counts through the check after it, that the call
             // came back before the body ended.
             encerrar_sessao_site(*c);
             return true;
         }},
        {"endereco de download", 302,
         [&] { return buscar_download_conta(*sem_redirecionar, "a") == "https://cdn.localhost/a.zxp"; }},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // Must be set before the request, since the handler reads it when answering.
        status = caso.status;
        EXPECT_TRUE(caso.pedir());
        // Still false after the call, so the result cannot have waited for the body's last byte.
        EXPECT_FALSE(gotejado.fim_enviado());
    }
    gotejado.liberar();
    // The dropped connection leaves the client as it was.
    status = 200;
    EXPECT_TRUE(site_alcancavel(*c));
}

TEST(SiteRequisicoes, CorpoSemFimNumRedirecionamentoNaoELido) {
    ServidorTeste s;
    testes::CorpoSemFim sem_fim;
    s.rotas().Get("/api/app/catalogo", [&](auto&, httplib::Response& r) {
        // A relative Location, which the client resolves against the address it asked for.
        r.set_header("Location", "/catalogo");
        sem_fim.responder(r, 302);
    });
    s.rotas().Get("/catalogo", [](auto&, auto& r) { json(r, 200, "{}"); });
    s.iniciar();
    // The empty object from the second route is accepted as a catalog, so success here shows that
    // the redirect was followed past its endless body.
    auto catalogo = buscar_catalogo(*s.cliente(std::make_shared<ArmazemCookies>()));
    ASSERT_TRUE(catalogo) << catalogo.error().mensagem;
    // What the system buffered for the dropped connection, not a body read to its end.
    EXPECT_LT(sem_fim.enviados(), 64u * 1024 * 1024);
}

// The limit is inclusive and holds for the bytes received, whether or not a length was announced.
TEST(SiteRequisicoes, RespostaMaiorQueOLimite) {
    ServidorTeste s;
    // A catalog exactly at the limit, and one byte over it, with and without an announced length.
    auto catalogo = [](std::size_t tamanho) {
        std::string corpo = R"({"extensoes":[],"x":")";
        // The opening text is 21 bytes and the closing quote and brace are 2, so tamanho - 23
        // letters bring the body to exactly tamanho bytes.
        corpo += std::string(tamanho - corpo.size() - 2, 'a') + "\"}";
        return corpo;
    };
    std::atomic<std::size_t> tamanho{LIMITE_RESPOSTA_SITE};
    std::atomic<bool> em_pedacos{false};
    s.rotas().Get("/api/app/catalogo", [&](auto&, httplib::Response& r) {
        // Shared ownership, because the chunked provider below runs after this handler has
        // returned.
        auto corpo = std::make_shared<std::string>(catalogo(tamanho));
        if (!em_pedacos) return json(r, 200, *corpo);
        // Chunked sending announces no length, so the client has to count what it receives.
        r.set_chunked_content_provider(
            "application/json", [corpo](std::size_t desde, httplib::DataSink& sink) {
                if (desde >= corpo->size()) {
                    sink.done();
                    return true;
                }
                // Up to 64 KiB at a time, with the last piece cut to what remains.
                return sink.write(corpo->data() + desde, std::min<std::size_t>(65536, corpo->size() - desde));
            });
    });
    s.rotas().Get("/api/v1/updates", [&](auto&, httplib::Response& r) {
        std::string corpo =
            R"({"code":"x","error":"y","z":")" + std::string(LIMITE_RESPOSTA_SITE, 'a') + "\"}";
        json(r, 404, corpo);
    });
    s.iniciar();
    auto c = s.cliente(std::make_shared<ArmazemCookies>());
    const std::string excedido = rede(core::traduzir("resposta grande demais"));

    for (bool pedacos : {false, true}) {
        SCOPED_TRACE(pedacos ? "sem tamanho anunciado" : "com tamanho anunciado");
        em_pedacos = pedacos;
        tamanho = LIMITE_RESPOSTA_SITE;
        EXPECT_TRUE(buscar_catalogo(*c));
        // One byte over is a network failure with status 0, although the server answered 200.
        tamanho = LIMITE_RESPOSTA_SITE + 1;
        auto grande = buscar_catalogo(*c);
        ASSERT_FALSE(grande);
        EXPECT_EQ(grande.error().mensagem, excedido);
        EXPECT_EQ(grande.error().codigo, "network");
        EXPECT_EQ(grande.error().status, 0);
    }
    // An error body over the limit is no error record.
    auto info = buscar_info_update(*c, "x", std::nullopt);
    ASSERT_FALSE(info);
    // Unlike the oversized catalog, the 404 is kept, because the status already says that the
    // request failed. Only the code and the site's text are lost.
    EXPECT_EQ(info.error().status, 404);
    EXPECT_FALSE(info.error().codigo);
    EXPECT_EQ(info.error().mensagem, core::traduzir_com("O site respondeu {status}.", {{"status", "404"}}));
}

// The nesting limit also counts levels inside a key the program does not use.
TEST(SiteRequisicoes, AninhamentoAteOLimite) {
    ServidorTeste s;
    std::atomic<std::size_t> niveis{0};  // levels of the unknown key's value; 0: a 4 MiB "[[[[..."
    s.rotas().Get("/api/app/catalogo", [&](auto&, httplib::Response& r) {
        // Opening brackets up to the size limit and none closed. The size is still allowed, so the
        // refusal comes from the content.
        if (niveis == 0) return json(r, 200, std::string(LIMITE_RESPOSTA_SITE, '['));
        json(r, 200,
             R"({"extensoes":[],"extra":)" + std::string(niveis, '[') + std::string(niveis, ']') + "}");
    });
    s.iniciar();
    auto c = s.cliente(std::make_shared<ArmazemCookies>());

    // The catalog itself is one level: its unknown key may hold the rest.
    niveis = base::PROFUNDIDADE_MAXIMA_JSON - 1;
    auto no_limite = buscar_catalogo(*c);
    EXPECT_TRUE(no_limite) << no_limite.error().mensagem;
    // The first value puts the total one level over the limit, counting the catalog's own object.
    // Zero selects the unclosed brackets.
    for (std::size_t n : {base::PROFUNDIDADE_MAXIMA_JSON, std::size_t{0}}) {
        niveis = n;
        auto fundo = buscar_catalogo(*c);
        ASSERT_FALSE(fundo) << n;
        esperar_rede_indecifravel(fundo.error());
    }
}

// A Set-Cookie with a control character is dropped whole while the others in the same answer are
// kept. A tab is the exception.
TEST(SiteRequisicoes, CookiesComCaracteresDeControleRecusados) {
    ServidorTeste s;
    std::string recebido;
    s.rotas().Get("/api/app/catalogo", [&](const httplib::Request& q, httplib::Response& r) {
        recebido = q.get_header_value("Cookie");
        // The literal is split because a hexadecimal escape takes as many hex digits as follow it,
        // and would swallow the letters of "def".
        r.set_header("Set-Cookie",
                     "sessao=abc\x01"
                     "def; Path=/");
        r.set_header("Set-Cookie", "nome\x7f=1; Path=/");
        r.set_header("Set-Cookie", "attr=1; Path=/\x02");
        r.set_header("Set-Cookie", "tab=a\tb; Path=/");
        json(r, 200, "{}");
    });
    s.iniciar();
    auto cookies = std::make_shared<ArmazemCookies>();
    auto c = s.cliente(cookies);
    ASSERT_TRUE(buscar_catalogo(*c));
    // The first request stores the cookies and the second sends them back. recebido is overwritten
    // each time, so it holds the header of the second.
    ASSERT_TRUE(buscar_catalogo(*c));
    EXPECT_EQ(recebido, "tab=a\tb");
    EXPECT_EQ(cookies->listar().size(), 1u);
}

// The Location is handed to the caller as it stands, relative or not, once white space around it
// is removed.
TEST(SiteRequisicoes, DownloadDaConta) {
    ServidorTeste s;
    s.rotas().Get(R"(/api/download/([a-z0-9-]+))", [](const httplib::Request& q, httplib::Response& r) {
        std::string slug = q.matches[1];
        if (slug == "ok") {
            r.status = 302;
            r.set_header("Location", "https://cdn.localhost/pacote.zxp?x=1\t");
        } else if (slug == "relativo") {
            // A 303 serves as well as a 302, and the relative address is not completed.
            r.status = 303;
            r.set_header("Location", "/outro");
        } else if (slug == "alto") {
            r.status = 302;
            // An address with bytes outside ASCII is refused with its own message and without a
            // code.
            r.set_header("Location", "https://cdn.localhost/pacot\xC3\xA9.zxp");
        } else if (slug == "sem") {
            r.status = 302;
        } else {
            json(r, 200, "{}");
        }
    });
    // Would answer if the client followed the redirect. The result must be "/outro" itself, so
    // this route stays unused.
    s.rotas().Get("/outro", [](auto&, auto& r) { json(r, 200, "{}"); });
    s.iniciar();
    auto c = s.cliente(std::make_shared<ArmazemCookies>(), false);

    auto ok = buscar_download_conta(*c, "ok");
    ASSERT_TRUE(ok) << ok.error().mensagem;
    EXPECT_EQ(*ok, "https://cdn.localhost/pacote.zxp?x=1");
    auto relativo = buscar_download_conta(*c, "relativo");
    ASSERT_TRUE(relativo);
    EXPECT_EQ(*relativo, "/outro");

    auto alto = buscar_download_conta(*c, "alto");
    ASSERT_FALSE(alto);
    EXPECT_EQ(alto.error().mensagem, core::traduzir("Endereço de download inválido."));
    EXPECT_FALSE(alto.error().codigo);

    // A redirect without a Location and a plain 200 both fail with the status received, since
    // neither gives an address.
    for (auto [slug, status] : {std::pair{"sem", 302}, std::pair{"duzentos", 200}}) {
        auto f = buscar_download_conta(*c, slug);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().status, status);
        EXPECT_EQ(f.error().mensagem,
                  core::traduzir_com("O site respondeu {status}.", {{"status", std::to_string(status)}}));
    }
}

// The request id sent by the client picks the answer. Ids outside the named ones are numbers and
// are used as the status.
TEST(SiteRequisicoes, ConsultaDoLogin) {
    ServidorTeste s;
    // Guards corpos, which the handler fills on the server's threads.
    std::mutex m;
    std::vector<std::string> corpos;
    s.rotas().Post("/api/app/auth/poll", [&](const httplib::Request& q, httplib::Response& r) {
        {
            std::lock_guard t(m);
            corpos.push_back(q.body);
        }
        auto j = nlohmann::json::parse(q.body);
        std::string id = j["requestId"];
        if (id == "aprovado")
            json(r, 200, R"({"email":"ana@exemplo.com"})");
        else if (id == "sem-email")
            json(r, 200, R"({"email":null})");
        else if (id == "pendente")
            json(r, 202, "nada");
        else if (id == "expirado")
            json(r, 410, "nada");
        else if (id == "nao-json")
            json(r, 200, "oi");
        else
            json(r, std::stoi(id), "");
    });
    s.iniciar();
    auto c = s.cliente(std::make_shared<ArmazemCookies>());
    auto consultar = [&](std::string id) {
        return consultar_login(*c, PedidoLogin{id, "segredo", "", "", 0, 0});
    };

    auto aprovado = consultar("aprovado");
    ASSERT_TRUE(aprovado);
    EXPECT_EQ(aprovado->estado, SituacaoLogin::Estado::aprovado);
    EXPECT_EQ(aprovado->email, "ana@exemplo.com");
    // Fixes the exact body: compact, with its keys in alphabetical order.
    EXPECT_EQ(corpos.front(), R"({"pollSecret":"segredo","requestId":"aprovado"})");

    auto sem = consultar("sem-email");
    ASSERT_TRUE(sem);
    EXPECT_EQ(sem->estado, SituacaoLogin::Estado::aprovado);
    // Approval does not depend on the email: a null becomes empty text.
    EXPECT_EQ(sem->email, "");
    // The pending and expired answers have "nada" as their body, so the status alone must decide
    // them.
    EXPECT_EQ(consultar("pendente")->estado, SituacaoLogin::Estado::pendente);
    EXPECT_EQ(consultar("expirado")->estado, SituacaoLogin::Estado::expirado);
    esperar_rede_indecifravel(consultar("nao-json").error());
    // Other statuses are failures even in the 2xx range: 201 and 204 do not count as approval.
    for (int status : {201, 204, 500}) {
        auto f = consultar(std::to_string(status));
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().status, status);
        EXPECT_FALSE(f.error().codigo);
    }
}

TEST(SiteRequisicoes, EnderecoCorpoEAgente) {
    ServidorTeste s;
    std::mutex m;
    std::vector<std::string> vistos;
    // Joins method, target, user agent, content type and body with single spaces. A request
    // without a type or body therefore leaves two spaces at the end, which the comparisons below
    // include.
    auto guardar = [&](const httplib::Request& q) {
        std::lock_guard t(m);
        vistos.push_back(q.method + " " + q.target + " " + q.get_header_value("User-Agent") + " " +
                         q.get_header_value("Content-Type") + " " + q.body);
    };
    s.rotas().Get("/api/v1/updates", [&](const auto& q, auto& r) {
        guardar(q);
        // The manifest is null and extra is unknown. Neither may make the answer unusable.
        json(r, 200, R"({"latest":"1.2.3","manifest":null,"extra":{"a":[1,2]}})");
    });
    s.rotas().Get("/api/app/catalogo", [&](const auto& q, auto& r) {
        guardar(q);
        json(r, 200,
             R"({"extensoes":[{"slug":"a","nome":"A","bundle":"com.quintaver.a","novo":1}],"efeitos":[]})");
    });
    s.rotas().Post("/api/v1/updates/download", [&](const auto& q, auto& r) {
        guardar(q);
        json(r, 200, R"({"url":"https://cdn.localhost/a.zip"})");
    });
    s.rotas().Post("/api/auth/logout", [&](const auto& q, auto& r) {
        guardar(q);
        r.status = 204;
    });
    s.rotas().Get("/api/health", [&](const auto& q, auto& r) {
        guardar(q);
        r.status = 200;
    });
    s.iniciar();
    auto c = s.cliente(std::make_shared<ArmazemCookies>());

    // The product needs escaping in the query: "a b&c" must travel as a+b%26c, or the ampersand
    // would start another parameter.
    auto info = buscar_info_update(*c, "a b&c", "1.2");
    ASSERT_TRUE(info) << info.error().mensagem;
    EXPECT_EQ(info->latest, "1.2.3");
    EXPECT_FALSE(info->manifest);
    // Without a version the parameter is left out, not sent empty.
    ASSERT_TRUE(buscar_info_update(*c, "x", std::nullopt));
    auto catalogo = buscar_catalogo(*c);
    ASSERT_TRUE(catalogo);
    ASSERT_EQ(catalogo->extensoes.size(), 1u);
    // The entry names no platforms, and then it counts as a Windows one.
    EXPECT_EQ(catalogo->extensoes[0].plataformas, std::vector<std::string>{"windows"});
    auto url = buscar_download_versao(*c, "a", "1.2.3");
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "https://cdn.localhost/a.zip");
    encerrar_sessao_site(*c);
    EXPECT_TRUE(site_alcancavel(*c));

    // Carries the spaces on both sides of the agent, so that the lines below can be put together
    // from parts.
    const std::string ua = " " + std::string(core::AGENTE_USUARIO) + " ";
    // Six requests in the order of the calls above. The indexes below rely on that order.
    ASSERT_EQ(vistos.size(), 6u);
    EXPECT_EQ(vistos[0], "GET /api/v1/updates?product=a+b%26c&channel=stable&version=1.2" + ua + " ");
    EXPECT_EQ(vistos[1], "GET /api/v1/updates?product=x&channel=stable" + ua + " ");
    EXPECT_EQ(vistos[2], "GET /api/app/catalogo?idioma=" + std::string(core::codigo_idioma()) + ua + " ");
    EXPECT_EQ(vistos[3],
              "POST /api/v1/updates/download" + ua + R"(application/json {"product":"a","version":"1.2.3"})");
    EXPECT_EQ(vistos[4], "POST /api/auth/logout" + ua + " ");
    EXPECT_EQ(vistos[5], "GET /api/health" + ua + " ");
}

// The connection is kept open between requests, which spares a new TLS handshake for each.
TEST(SiteRequisicoes, DezPedidosSeguidosUsamUmaConexao) {
    ServidorTeste s;
    s.rotas().Get("/api/app/catalogo", [](auto&, auto& r) { json(r, 200, "{}"); });
    s.iniciar();
    auto c = s.cliente(std::make_shared<ArmazemCookies>());
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(buscar_catalogo(*c));
    EXPECT_EQ(s.conexoes(), 1u);
    // The count does see new connections: another client opens its own.
    ASSERT_TRUE(buscar_catalogo(*s.cliente(std::make_shared<ArmazemCookies>())));
    EXPECT_EQ(s.conexoes(), 2u);
}

// One client and one cookie store are used by eight threads at once.
TEST(SiteRequisicoes, PedidosSimultaneosEmVariosFios) {
    ServidorTeste s;
    std::atomic<int> n{0};
    s.rotas().Get("/api/app/catalogo", [&](auto&, httplib::Response& r) {
        // The counter gives each answer its own cookie name, c0 to c39, so none replaces another.
        r.set_header("Set-Cookie", "c" + std::to_string(n++) + "=1");
        json(r, 200, "{}");
    });
    s.iniciar();
    auto cookies = std::make_shared<ArmazemCookies>();
    auto c = s.cliente(cookies);
    // Failures are counted and checked after the join, since an ASSERT inside a thread would end
    // that thread's function and not the test.
    std::atomic<int> falhas{0};
    std::vector<std::thread> fios;
    for (int i = 0; i < 8; ++i)
        fios.emplace_back([&] {
            for (int k = 0; k < 5; ++k)
                if (!buscar_catalogo(*c)) ++falhas;
        });
    for (auto& f : fios) f.join();
    EXPECT_EQ(falhas, 0);
    // 8 threads with 5 requests each give 40 cookies. That is below the limit of 50 for one
    // domain, so a lower count would mean a lost update.
    EXPECT_EQ(cookies->listar().size(), 40u);
    EXPECT_LE(s.conexoes(), 8u);  // at most one per thread: idle connections are reused, not dropped
}

TEST(SiteRequisicoes, CorpoEmPedacos) {
    ServidorTeste s;
    // Large enough to arrive in more than one piece.
    const std::string grande(300'000, 'x');
    s.rotas().Get("/pacote",
                  [&](auto&, httplib::Response& r) { r.set_content(grande, "application/octet-stream"); });
    s.iniciar();
    base::ConfigClienteHttp config;
    // The server's certificate comes from the development authority, which the client trusts only
    // when told to.
    config.ca_extra = testes::ca_desenvolvimento();
    auto http = *base::ClienteHttp::criar(config);

    base::PedidoHttp pedido;
    pedido.url = s.endereco() + "/pacote";
    std::size_t recebidos = 0, pedacos = 0;
    std::optional<std::uint64_t> anunciado;
    // With a receiver set, the body goes to it piece by piece and corpo stays empty. The answer's
    // headers are already known by then, so the announced length can be read during the transfer.
    pedido.ao_receber = [&](std::string_view pedaco, const base::RespostaHttp& r) {
        recebidos += pedaco.size();
        ++pedacos;
        anunciado = r.tamanho_anunciado();
        return true;
    };
    auto r = http->enviar(pedido);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->corpo.empty());
    EXPECT_EQ(recebidos, grande.size());
    EXPECT_GT(pedacos, 1u);
    EXPECT_EQ(anunciado, grande.size());

    // The receiver stops the transfer: the answer comes back with the body's failure.
    pedido.ao_receber = [](std::string_view, const base::RespostaHttp&) { return false; };
    auto parada = http->enviar(pedido);
    // Stopping is not a failure of enviar: the status had arrived, so there is an answer, and
    // erro_corpo marks its body as incomplete.
    ASSERT_TRUE(parada);
    EXPECT_TRUE(parada->erro_corpo);
}

// The login uses a client that follows redirects and the download one that does not, so the
// session cookie has to reach both through the shared store.
TEST(SiteRequisicoes, CookieDeUmClienteVaiPeloOutro) {
    ServidorTeste s;
    std::string recebido;
    s.rotas().Post("/api/app/auth/start", [](auto&, httplib::Response& r) {
        r.set_header("Set-Cookie", "sessao=abc123; Path=/; HttpOnly; Secure; SameSite=Lax");
        // Its path does not cover /api/download, so it must be missing from the header seen there.
        r.set_header("Set-Cookie", "outro=1; Path=/api/app");
        json(r, 500, "{}");
    });
    s.rotas().Get(R"(/api/download/(.+))", [&](const httplib::Request& q, httplib::Response& r) {
        recebido = q.get_header_value("Cookie");
        r.status = 302;
        r.set_header("Location", "https://cdn.localhost/x");
    });
    s.iniciar();
    auto cookies = std::make_shared<ArmazemCookies>();
    auto com = s.cliente(cookies, true);
    auto sem = s.cliente(cookies, false);
    EXPECT_FALSE(iniciar_login(*com));  // cookies of a failing answer stay
    ASSERT_TRUE(buscar_download_conta(*sem, "a"));
    EXPECT_EQ(recebido, "sessao=abc123");
    // Emptying the shared store signs out both clients at once.
    cookies->esvaziar();
    ASSERT_TRUE(buscar_download_conta(*sem, "a"));
    EXPECT_EQ(recebido, "");
}

TEST(SiteRequisicoes, RedirecionamentosGuardamCookiesAteDez) {
    ServidorTeste s;
    // The last numbered step, which leads to /fim. One redirect comes from the catalog and one
    // from each step, so the total is ultimo + 1: ten for 9.
    std::atomic<int> ultimo{9};
    std::string cookies_no_fim;
    s.rotas().Get("/api/app/catalogo", [](auto&, httplib::Response& r) {
        r.status = 302;
        // Has no Path, so it takes "/api/app" from the address that set it and is not sent to
        // /fim.
        r.set_header("Set-Cookie", "h0=1");
        r.set_header("Location", "/r/1");
    });
    s.rotas().Get(R"(/r/(\d+))", [&](const httplib::Request& q, httplib::Response& r) {
        int k = std::stoi(q.matches[1]);
        // Odd steps answer 307 and even ones 301, so both kinds count towards the limit.
        r.status = k % 2 ? 307 : 301;
        r.set_header("Set-Cookie", "h" + std::to_string(k) + "=1; Path=/");
        r.set_header("Location", k < ultimo ? "/r/" + std::to_string(k + 1) : std::string("/fim"));
    });
    s.rotas().Get("/fim", [&](const httplib::Request& q, httplib::Response& r) {
        cookies_no_fim = q.get_header_value("Cookie");
        json(r, 200, "{}");
    });
    s.rotas().Get("/api/health", [&](auto&, httplib::Response& r) {
        r.status = 302;
        r.set_header("Location", "http://127.0.0.1:1/api/health");
    });
    s.iniciar();
    auto cookies = std::make_shared<ArmazemCookies>();
    auto c = s.cliente(cookies);

    ASSERT_TRUE(buscar_catalogo(*c));  // 10 redirects
    // Cookies set along the way are stored at each step and go out with the next request. Their
    // paths are equal, so they keep the order in which they were set.
    EXPECT_EQ(cookies_no_fim, "h1=1; h2=1; h3=1; h4=1; h5=1; h6=1; h7=1; h8=1; h9=1");
    EXPECT_EQ(cookies->listar().size(), 10u);  // h0 applies to /api/app only

    ultimo = 10;  // 11 redirects
    auto demais = buscar_catalogo(*c);
    ASSERT_FALSE(demais);
    EXPECT_EQ(demais.error().codigo, "network");
    EXPECT_EQ(demais.error().status, 0);

    EXPECT_FALSE(site_alcancavel(*c));  // a redirect to plain http is refused

    // The client without redirects hands the 3xx back.
    auto sem = s.cliente(cookies, false);
    // Shares the cookies but does not follow redirects. The 302 is then a failure of the catalog
    // request that keeps its status.
    auto f = buscar_catalogo(*sem);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().status, 302);
}

TEST(SiteRequisicoes, TransporteSoHttpsEPrazo) {
    // The slow answer comes only once the client has given up (the wait is a guard against a hang).
    std::promise<void> soltar;
    std::shared_future<void> solto = soltar.get_future().share();
    ServidorTeste s;
    // Takes its own copy of the shared future, so several requests can wait on the same signal.
    s.rotas().Get("/devagar", [solto](auto&, auto& r) {
        solto.wait_for(std::chrono::seconds(60));
        json(r, 200, "{}");
    });
    s.iniciar();
    base::ConfigClienteHttp config;
    config.ca_extra = testes::ca_desenvolvimento();
    auto http = base::ClienteHttp::criar(config);
    ASSERT_TRUE(http);

    base::PedidoHttp pedido;
    pedido.url = "http://127.0.0.1:1/";
    EXPECT_FALSE((*http)->enviar(pedido));

    pedido.url = s.endereco() + "/devagar";
    // Covers the request as a whole and is far shorter than the wait in the route.
    pedido.tempo_total = std::chrono::milliseconds(150);
    auto lenta = (*http)->enviar(pedido);
    // Comes after enviar has returned, so the answer cannot beat the deadline, and before the
    // assertions, since one that ended the test early could leave the route waiting out its 60
    // seconds.
    soltar.set_value();
    ASSERT_FALSE(lenta);
    EXPECT_EQ(lenta.error().motivo, base::MotivoFalhaHttp::prazo);
    EXPECT_FALSE(lenta.error().detalhe.empty());
    // The detail must be a single line, as it is placed inside a message.
    EXPECT_EQ(lenta.error().detalhe.find('\n'), std::string::npos);

    // Without the development authority the certificate is refused.
    auto sem_ca = base::ClienteHttp::criar(base::ConfigClienteHttp{});
    ASSERT_TRUE(sem_ca);
    // Takes the time limit away and, with the route already released, leaves the certificate as
    // the reason for the next failure.
    pedido.tempo_total.reset();
    EXPECT_FALSE((*sem_ca)->enviar(pedido));

    // A site that is not there: status 0, "network".
    auto fechado = criar_cliente_site(std::make_shared<ArmazemCookies>(), true, "https://127.0.0.1:1", "");
    ASSERT_TRUE(fechado);
    auto f = buscar_catalogo(**fechado);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().codigo, "network");
    EXPECT_EQ(f.error().status, 0);
    // A connection that cannot be made gives plain false here, without an error to handle.
    EXPECT_FALSE(site_alcancavel(**fechado));
}

}  // namespace
}  // namespace quintaver::site
