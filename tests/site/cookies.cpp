// The cookie store's rules, without a network.

#include "base/cookies.h"

#include <gtest/gtest.h>

namespace quintaver::base {
namespace {

// Passed as the current time to the store's calls, so expiry results do not depend on the day the
// tests run.
constexpr std::int64_t AGORA = 1'800'000'000;  // 2027-01-15T08:00:00Z

// Each row stores one Set-Cookie line in an empty store and asks for the Cookie header of one
// request. An empty expected value covers both a cookie refused on arrival and one held back on
// sending; the test does not tell them apart.
TEST(Cookies, GuardarEEnviar) {
    struct Caso {
        std::string nome;
        std::string host_origem, caminho_origem, set_cookie;
        std::string host_pedido, caminho_pedido;
        // Whether the request being sent uses HTTPS. Storing is done as HTTPS in every row.
        bool seguro;
        std::string esperado;
    };
    // Without a usable Path, the default is the origin path up to its last slash: "/a/b" gives
    // "/a", which matches "/a/c" but not "/outro", and "/ab" gives "/". A path matches only at a
    // segment boundary, so "/api" covers "/api/conta" but not "/apix". A Domain loses its leading
    // dot and its letter case, and must cover the origin host without being a single label or part
    // of an IP address.
    const std::vector<Caso> casos = {
        {"so host", "site.com", "/a/b", "x=1", "site.com", "/a/c", true, "x=1"},
        {"so host nao vai ao subdominio", "site.com", "/", "x=1", "www.site.com", "/", true, ""},
        {"dominio vai ao subdominio", "site.com", "/", "x=1; Domain=.Site.COM", "www.site.com", "/", true,
         "x=1"},
        {"dominio alheio recusado", "site.com", "/", "x=1; Domain=outro.com", "outro.com", "/", true, ""},
        {"dominio de um nome so recusado", "a.com", "/", "x=1; Domain=com", "b.com", "/", true, ""},
        {"dominio vazio vale so host", "site.com", "/", "x=1; Domain=", "site.com", "/", true, "x=1"},
        {"ip exige o mesmo endereco", "127.0.0.1", "/", "x=1; Domain=0.0.1", "127.0.0.1", "/", true, ""},
        {"caminho padrao", "site.com", "/a/b", "x=1", "site.com", "/outro", true, ""},
        {"caminho padrao da raiz", "site.com", "/ab", "x=1", "site.com", "/zz", true, "x=1"},
        {"caminho do atributo", "site.com", "/", "x=1; Path=/api", "site.com", "/api/conta", true, "x=1"},
        {"caminho so como prefixo de segmento", "site.com", "/", "x=1; Path=/api", "site.com", "/apix", true,
         ""},
        {"caminho invalido vira padrao", "site.com", "/a/b", "x=1; Path=rel", "site.com", "/a/z", true,
         "x=1"},
        {"secure nao vai sem https", "site.com", "/", "x=1; Secure", "site.com", "/", false, ""},
        {"max-age zero", "site.com", "/", "x=1; Max-Age=0", "site.com", "/", true, ""},
        {"expires passado", "site.com", "/", "x=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "site.com", "/",
         true, ""},
        {"max-age vence expires", "site.com", "/", "x=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=60",
         "site.com", "/", true, "x=1"},
        {"sem igual", "site.com", "/", "x", "site.com", "/", true, ""},
        {"nome vazio", "site.com", "/", "=1", "site.com", "/", true, ""},
        {"valor vazio e espacos", "site.com", "/", "  x  =  ; HttpOnly", "site.com", "/", true, "x="},
        {"utf-8 invalido", "site.com", "/", "x=\xff", "site.com", "/", true, ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        ArmazemCookies a;
        a.guardar(c.host_origem, c.caminho_origem, true, c.set_cookie, AGORA);
        EXPECT_EQ(a.cabecalho(c.host_pedido, c.caminho_pedido, c.seguro, AGORA), c.esperado);
    }
}

TEST(Cookies, SubstituicaoOrdemEExpiracao) {
    ArmazemCookies a;
    a.guardar("site.com", "/", true, "a=1; Path=/", AGORA);
    a.guardar("site.com", "/", true, "b=1; Path=/api/conta", AGORA);
    a.guardar("site.com", "/", true, "c=1; Path=/api; Max-Age=10", AGORA);
    a.guardar("site.com", "/", true, "a=2; Path=/", AGORA);  // replaces, keeps its place
    // Longer paths come first: "/api/conta", then "/api", then "/". Name, domain and path together
    // identify a cookie, so the second "a" took over the first instead of adding a fourth.
    EXPECT_EQ(a.cabecalho("site.com", "/api/conta", true, AGORA), "b=1; c=1; a=2");
    // With Max-Age=10 the cookie is already gone at exactly AGORA + 10, not one second later.
    EXPECT_EQ(a.cabecalho("site.com", "/api/conta", true, AGORA + 10), "b=1; a=2");
    EXPECT_EQ(a.listar().size(), 3u);  // an expired cookie is still held (and saved)
    // A negative Max-Age withdraws the cookie at once. Its Path has to repeat "/api/conta", or it
    // would name a different cookie and leave b=1 in place.
    a.guardar("site.com", "/", true, "b=; Path=/api/conta; Max-Age=-5", AGORA);
    EXPECT_EQ(a.cabecalho("site.com", "/api/conta", true, AGORA), "c=1; a=2");
    a.esvaziar();
    EXPECT_TRUE(a.listar().empty());
    EXPECT_EQ(a.cabecalho("site.com", "/", true, AGORA), "");
}

TEST(Cookies, TextoSetCookieNaOrdemGuardada) {
    ArmazemCookies a;
    a.guardar("site.com", "/x", true,
              "id=v; expires=Sun, 06 Nov 1994 08:49:37 GMT; domain=.site.com; secure; max-age=3600; "
              "samesite=lax; path=/; httponly",
              AGORA);
    auto lista = a.listar();
    ASSERT_EQ(lista.size(), 1u);
    const Cookie& c = lista[0];
    // The attributes come out in a fixed order and spelling, whatever the order and case they
    // arrived in. Both Max-Age and Expires are kept in the text, but Max-Age decides the expiry:
    // AGORA + 3600 rather than the 1994 date.
    EXPECT_EQ(c.texto_set_cookie(),
              "id=v; HttpOnly; SameSite=Lax; Secure; Path=/; Domain=site.com; Max-Age=3600; "
              "Expires=Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(c.tipo_dominio, TipoDominioCookie::sufixo);
    EXPECT_EQ(c.dominio, "site.com");
    EXPECT_EQ(c.expira, AGORA + 3600);
    EXPECT_TRUE(c.caminho_do_atributo);

    // SameSite=None and Partitioned each make the text include Secure, even though the input did
    // not have it.
    auto nenhum = analisar_set_cookie("n=1; SameSite=None");
    ASSERT_TRUE(nenhum);
    EXPECT_EQ(nenhum->texto_set_cookie(), "n=1; SameSite=None; Secure");
    auto particionado = analisar_set_cookie("n=1; Partitioned");
    EXPECT_EQ(particionado->texto_set_cookie(), "n=1; Partitioned; Secure");
}

TEST(Cookies, Datas) {
    EXPECT_EQ(data_http(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(data_rfc3339(784111777), "1994-11-06T08:49:37Z");
    EXPECT_EQ(data_rfc3339(0), "1970-01-01T00:00:00Z");
    // Times past the year 9999 are held at its last second, as the format has only four year
    // digits.
    EXPECT_EQ(data_rfc3339(INT64_MAX), "9999-12-31T23:59:59Z");
    // Fractions are cut, not rounded, so 37.999 stays 37. The offset is taken away to reach UTC:
    // 10:49:37+02:00 is 08:49:37Z, and 06:19:37.5-02:30 is the same second. Lowercase t and z are
    // accepted. A missing zone, a space in place of the T, 30 February, hour 24, a point without
    // digits, trailing text and empty input all give nullopt.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> leituras = {
        {"1994-11-06T08:49:37Z", 784111777},        {"1994-11-06t08:49:37z", 784111777},
        {"1994-11-06T08:49:37.999Z", 784111777},    {"1994-11-06T10:49:37+02:00", 784111777},
        {"1994-11-06T06:19:37.5-02:30", 784111777}, {"1994-11-06T08:49:37", std::nullopt},
        {"1994-11-06 08:49:37Z", std::nullopt},     {"1994-02-30T08:49:37Z", std::nullopt},
        {"1994-11-06T24:00:00Z", std::nullopt},     {"1994-11-06T08:49:37.Z", std::nullopt},
        {"1994-11-06T08:49:37Zx", std::nullopt},    {"", std::nullopt},
    };
    for (const auto& [texto, esperado] : leituras) EXPECT_EQ(ler_rfc3339(texto), esperado) << texto;
}

}  // namespace
}  // namespace quintaver::base
