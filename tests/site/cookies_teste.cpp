// The cookie store's rules, without a network.

#include <gtest/gtest.h>

#include "base/cookies.h"

namespace quintaver::base {
namespace {

// Drives the cookie store through its own calls: guardar takes the host and path of an answer, its
// Set-Cookie text and a time, and cabecalho gives the Cookie header for a later request. The time
// is passed in, in seconds, so the results do not depend on the machine's clock. Stores are local
// to their test, so nothing carries over between tests. The later tests fill a store from saved
// cookies with preencher, push it past its size and count limits, and check the date readers and
// writers.
constexpr std::int64_t AGORA = 1'800'000'000;  // 2027-01-15T08:00:00Z

// An empty result covers two outcomes, a cookie refused on storing and one held but not fit for
// this request. Rows on refusal therefore ask for the very place where the cookie would have
// matched.
TEST(Cookies, GuardarEEnviar) {
    struct Caso {
        std::string nome;
        std::string host_origem, caminho_origem, set_cookie;
        std::string host_pedido, caminho_pedido;
        // False stands for a request without https, which must not carry a Secure cookie.
        bool seguro;
        std::string esperado;
    };
    // Without a usable Path, the path is that of the answer up to its last slash: "/a/b" gives
    // "/a", which covers "/a/c" but not "/outro", while "/ab" gives "/", which covers "/zz". A
    // path matches by whole segments, so "/api" covers "/api/conta" but not "/apix". A Domain must
    // cover the answering host and have more than one label, and an IP address is not matched by
    // suffix: 0.0.1 does not cover 127.0.0.1.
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
        // RFC 6265 5.2.3: an empty Domain is ignored, so an earlier one stays.
        {"dominio vazio depois de outro e ignorado", "site.com", "/",
         "x=1; Domain=site.com; Domain=", "www.site.com", "/", true, "x=1"},
        // 5.2.4: the last Path counts, and an empty one means the default path.
        {"caminho vazio depois de outro da o padrao", "site.com", "/a/b",
         "x=1; Path=/outro; Path=", "site.com", "/a/c", true, "x=1"},
        {"caminho vazio depois de outro nao vale o outro", "site.com", "/a/b",
         "x=1; Path=/outro; Path=", "site.com", "/outro", true, ""},
        // 5.1.1: not a cookie date, so the Expires is ignored and the past date does not remove it.
        {"data fora da gramatica", "site.com", "/", "x=1; Expires=Mon, 01-Jan-2011 00: 00:00 GMT", "site.com",
         "/", true, "x=1"},
        {"cr no valor", "site.com", "/", "x=a\rb", "site.com", "/", true, ""},
        {"controle no valor", "site.com", "/", "x=a\x01", "site.com", "/", true, ""},
        {"del no nome", "site.com", "/", "x\x7f=1", "site.com", "/", true, ""},
        {"controle num atributo", "site.com", "/", "x=1; Path=/\x05", "site.com", "/", true, ""},
        {"nul no valor", "site.com", "/", std::string("x=a\0b", 5), "site.com", "/", true, ""},
        {"tab e permitido", "site.com", "/", "x=a\tb", "site.com", "/", true, "x=a\tb"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // A new store for the row, so that a cookie kept by an earlier row cannot appear in this
        // header.
        ArmazemCookies a;
        a.guardar(c.host_origem, c.caminho_origem, true, c.set_cookie, AGORA);
        EXPECT_EQ(a.cabecalho(c.host_pedido, c.caminho_pedido, c.seguro, AGORA), c.esperado);
    }
}

// A cookie is replaced or removed by one of the same name, domain and path. The header puts longer
// paths first and leaves out expired cookies without deleting them.
TEST(Cookies, SubstituicaoOrdemEExpiracao) {
    ArmazemCookies a;
    a.guardar("site.com", "/", true, "a=1; Path=/", AGORA);
    a.guardar("site.com", "/", true, "b=1; Path=/api/conta", AGORA);
    a.guardar("site.com", "/", true, "c=1; Path=/api; Max-Age=10", AGORA);
    a.guardar("site.com", "/", true, "a=2; Path=/", AGORA);  // replaces, keeps its place
    // Path length decides the order here, not the order of storing: "/api/conta", then "/api",
    // then "/". The cookie a was stored first and still comes last.
    EXPECT_EQ(a.cabecalho("site.com", "/api/conta", true, AGORA), "b=1; c=1; a=2");
    // The moment of expiry already counts as expired: Max-Age=10 set at AGORA ends at AGORA + 10,
    // so c is gone at exactly that second.
    EXPECT_EQ(a.cabecalho("site.com", "/api/conta", true, AGORA + 10), "b=1; a=2");
    EXPECT_EQ(a.listar().size(), 3u);  // an expired cookie is still held (and saved)
    // A negative Max-Age removes the held cookie with the same name and path, and the empty value
    // plays no part. c shows up again in the next header because the time asked for is AGORA,
    // before its expiry.
    a.guardar("site.com", "/", true, "b=; Path=/api/conta; Max-Age=-5", AGORA);
    EXPECT_EQ(a.cabecalho("site.com", "/api/conta", true, AGORA), "c=1; a=2");
    a.esvaziar();
    EXPECT_TRUE(a.listar().empty());
    EXPECT_EQ(a.cabecalho("site.com", "/", true, AGORA), "");
}

// The attributes go in lower case and out of order and come back in one fixed order and spelling,
// with the leading dot of the domain dropped. Max-Age and Expires are both written back, although
// only one of them sets the expiry.
TEST(Cookies, TextoSetCookieNaOrdemGuardada) {
    ArmazemCookies a;
    a.guardar("site.com", "/x", true,
              "id=v; expires=Sun, 06 Nov 1994 08:49:37 GMT; domain=.site.com; secure; max-age=3600; "
              "samesite=lax; path=/; httponly",
              AGORA);
    auto lista = a.listar();
    ASSERT_EQ(lista.size(), 1u);
    const Cookie& c = lista[0];
    EXPECT_EQ(c.texto_set_cookie(),
              "id=v; HttpOnly; SameSite=Lax; Secure; Path=/; Domain=site.com; Max-Age=3600; "
              "Expires=Sun, 06 Nov 1994 08:49:37 GMT");
    // A Domain attribute makes the cookie valid for subdomains too, which is what sufixo records.
    // Without one the type is so_host.
    EXPECT_EQ(c.tipo_dominio, TipoDominioCookie::sufixo);
    EXPECT_EQ(c.dominio, "site.com");
    // Max-Age wins over the 1994 Expires: 1,800,000,000 + 3,600 = 1,800,003,600.
    EXPECT_EQ(c.expira, AGORA + 3600);
    // Tells a Path given in the text from one derived from the answer's path, which would also
    // have been "/" here.
    EXPECT_TRUE(c.caminho_do_atributo);

    // analisar_set_cookie works on the text alone, without host, path or time. SameSite=None and
    // Partitioned both add Secure when written out, even if the input lacks it.
    auto nenhum = analisar_set_cookie("n=1; SameSite=None");
    ASSERT_TRUE(nenhum);
    EXPECT_EQ(nenhum->texto_set_cookie(), "n=1; SameSite=None; Secure");
    auto particionado = analisar_set_cookie("n=1; Partitioned");
    EXPECT_EQ(particionado->texto_set_cookie(), "n=1; Partitioned; Secure");
}

// Loading applies the same character rule as guardar, so a saved list cannot bring in what an
// answer could not.
TEST(Cookies, CaracteresDeControleCaemAoCarregar) {
    Cookie bom;
    bom.nome = "bom";
    bom.valor = "1";
    bom.tipo_dominio = TipoDominioCookie::so_host;
    bom.dominio = "site.com";
    // Copies of a good cookie, of which the last three get a control character in the value, the
    // name and the path. Their names differ, so they do not replace one another and the final
    // count of one comes from refusals.
    std::vector<Cookie> guardados(4, bom);
    guardados[1].nome = "cr";
    guardados[1].valor = "a\rb";
    guardados[2].nome = "x\x01";
    guardados[3].nome = "caminho";
    guardados[3].caminho = "/\x1f";
    ArmazemCookies a;
    a.preencher(guardados);
    ASSERT_EQ(a.listar().size(), 1u);
    EXPECT_EQ(a.cabecalho("site.com", "/", true, AGORA), "bom=1");
}

// The fixed part "x=; Path=/" is 10 bytes, so the longest value that fits is MAXIMO_BYTES_COOKIE -
// 10.
TEST(Cookies, TamanhoDeUmCookie) {
    // Name, value and attributes as stored: "x=" and the value, "; Path=/" after it.
    const std::size_t valor_maximo = MAXIMO_BYTES_COOKIE - std::string_view("x=; Path=/").size();
    // The exact limit is accepted and one byte more is refused. The third size, 92,160 bytes, is
    // far beyond it.
    for (std::size_t valor : {valor_maximo, valor_maximo + 1, std::size_t{90 * 1024}}) {
        ArmazemCookies a;
        a.guardar("site.com", "/", true, "x=" + std::string(valor, 'v') + "; Path=/", AGORA);
        EXPECT_EQ(a.listar().size(), valor <= valor_maximo ? 1u : 0u) << valor;
    }
    // An oversized cookie is ignored as a whole: it neither replaces nor removes the one it names.
    ArmazemCookies a;
    a.guardar("site.com", "/", true, "x=1; Path=/", AGORA);
    // The size has to be checked before the expiry is acted on. In the other order, Max-Age=0
    // would delete x.
    a.guardar("site.com", "/", true, "x=" + std::string(5000, 'v') + "; Path=/; Max-Age=0", AGORA);
    EXPECT_EQ(a.cabecalho("site.com", "/", true, AGORA), "x=1");
}

// Both limits, per domain and in total, evict by age of creation. Of the 301 cookies set first,
// the 50 that stay are lixo250 to lixo299.
TEST(Cookies, OsMaisAntigosSaemPrimeiro) {
    ArmazemCookies a;
    a.guardar("site.com", "/", true, "sessao=1; Path=/", AGORA);
    for (int i = 0; i < 300; ++i)
        a.guardar("site.com", "/", true, "lixo" + std::to_string(i) + "=0123456789abcdef; Path=/", AGORA);
    auto lista = a.listar();
    ASSERT_EQ(lista.size(), MAXIMO_COOKIES_POR_DOMINIO);
    for (const auto& c : lista) {
        // The session cookie was the oldest; the last 50 set stay.
        ASSERT_TRUE(c.nome.starts_with("lixo")) << c.nome;
        // Skips the four letters of "lixo" to read the number: 300 - 50 = 250 is the lowest that
        // may remain.
        EXPECT_GE(std::stoi(c.nome.substr(4)), 300 - static_cast<int>(MAXIMO_COOKIES_POR_DOMINIO)) << c.nome;
    }
    // A replaced cookie keeps its age, and re-setting one does not grow the store.
    a.guardar("site.com", "/", true, "lixo250=novo; Path=/", AGORA);
    // sessao was evicted above, so this is a new cookie and the 51st. Room is made by dropping
    // lixo250, the oldest by creation even though its value was written a moment ago.
    a.guardar("site.com", "/", true, "sessao=2; Path=/", AGORA);
    EXPECT_EQ(a.listar().size(), MAXIMO_COOKIES_POR_DOMINIO);
    EXPECT_EQ(a.cabecalho("site.com", "/", true, AGORA).find("lixo250="), std::string::npos);

    // Across domains the oldest go first too: four domains of 50 hold 150 in all.
    ArmazemCookies b;
    // 50 cookies are just what one domain may hold, so the domain limit evicts nothing and the
    // loss comes from the total: 200 set, 150 kept, and a.com, filled first, loses all of its own.
    for (const char* dominio : {"a.com", "b.com", "c.com", "d.com"})
        for (int i = 0; i < 50; ++i) b.guardar(dominio, "/", true, "c" + std::to_string(i) + "=1", AGORA);
    EXPECT_EQ(b.listar().size(), MAXIMO_COOKIES);
    EXPECT_EQ(b.cabecalho("a.com", "/", true, AGORA), "");
    EXPECT_NE(b.cabecalho("d.com", "/", true, AGORA), "");
    b.esvaziar();
    b.guardar("a.com", "/", true, "c=1", AGORA);
    EXPECT_EQ(b.listar().size(), 1u);
}

// 50 cookies stay within the count for one domain, so the header limit alone does the cutting.
// Their values add up to over 49,000 bytes.
TEST(Cookies, CabecalhoLimitado) {
    ArmazemCookies a;
    a.guardar("site.com", "/", true, "sessao=abc; Path=/", AGORA);
    for (int i = 0; i < 49; ++i)
        a.guardar("site.com", "/", true, "c" + std::to_string(i) + "=" + std::string(1000, 'v') + "; Path=/",
                  AGORA);
    std::string cabecalho = a.cabecalho("site.com", "/", true, AGORA);
    EXPECT_LE(cabecalho.size(), MAXIMO_CABECALHO_COOKIE);
    // With equal paths the older cookie goes first, and the cut is made at the end of the header.
    // The small session cookie, set before the large ones, is therefore kept.
    EXPECT_TRUE(cabecalho.starts_with("sessao=abc; c0=")) << cabecalho.substr(0, 40);
    // Whole cookies only.
    for (std::size_t ini = 0; ini < cabecalho.size();) {
        auto fim = cabecalho.find("; ", ini);
        std::string par = cabecalho.substr(ini, fim == std::string::npos ? std::string::npos : fim - ini);
        // par.find('=') + 1 is the length of the name and its equals sign, so "c7=" with its value
        // must be 3 + 1000 = 1003 bytes. A value cut short would give less.
        EXPECT_TRUE(par == "sessao=abc" || par.size() == 1000 + par.find('=') + 1) << par.substr(0, 20);
        // Steps over the two characters of the separator. After the last pair it moves to the end,
        // which stops the loop.
        ini = fim == std::string::npos ? cabecalho.size() : fim + 2;
    }
}

// preencher applies the size and count limits to a list built directly, without passing through
// guardar.
TEST(Cookies, LimitesAoCarregar) {
    // A session left by a program that kept everything: 300 small cookies and one of 90 KB.
    auto cookie = [](std::string nome, std::size_t valor) {
        Cookie c;
        c.nome = std::move(nome);
        c.valor = std::string(valor, 'v');
        c.atributo_caminho = "/";
        c.caminho_do_atributo = true;
        c.tipo_dominio = TipoDominioCookie::so_host;
        c.dominio = "site.com";
        return c;
    };
    std::vector<Cookie> guardados;
    for (int i = 0; i < 300; ++i) guardados.push_back(cookie("c" + std::to_string(i), 16));
    // Put in the middle, so the entries after it must still load once it is refused.
    guardados.insert(guardados.begin() + 150, cookie("grande", 90 * 1024));
    ArmazemCookies a;
    a.preencher(guardados);
    auto lista = a.listar();
    ASSERT_EQ(lista.size(), MAXIMO_COOKIES_POR_DOMINIO);
    // The number follows the one-letter prefix, so c250 to c299 remain.
    for (const auto& c : lista) EXPECT_GE(std::stoi(c.nome.substr(1)), 250) << c.nome;  // the file's last
    EXPECT_LE(a.cabecalho("site.com", "/", true, AGORA).size(), MAXIMO_CABECALHO_COOKIE);
}

// The parts are recognised by their shape, not their position, and the weekday is not checked: 6
// Nov 1970 was a Friday, yet "Sun" is accepted. Two-digit years split at 70, so 69 is 2069 and 70
// is 1970. A day of three digits, a day the month lacks, hour 24 or a missing part makes the whole
// text unreadable.
TEST(Cookies, DataDoCookie) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> casos = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},     {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},          {"06 nOvEmber 1994 8:9:7", 784109347},
        {"1994 Nov 6 08:49:37 +0200", 784111777},  // no zones: the offset is not a date part
        {"Sun, 06 Nov 69 08:49:37 GMT", 3150953377},      {"Sun, 06 Nov 70 08:49:37 GMT", 26729377},
        {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},     {"Mon, 01-Jan-2011 00: 00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1600 08:49:37 GMT", std::nullopt},  {"Tue, 30 Feb 2011 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},  {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},  {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 006 Nov 1994 08:49:37 GMT", std::nullopt}, {"Sun, 06 Nov 1994", std::nullopt},
        {"Sun, 06 1994 08:49:37 GMT", std::nullopt},      {"", std::nullopt},
    };
    for (const auto& [texto, esperado] : casos) EXPECT_EQ(ler_data_cookie(texto), esperado) << texto;
}

TEST(Cookies, Datas) {
    EXPECT_EQ(data_http(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(data_rfc3339(784111777), "1994-11-06T08:49:37Z");
    EXPECT_EQ(data_rfc3339(0), "1970-01-01T00:00:00Z");
    // Times past the four-digit years are held at the last second of 9999, so the text keeps its
    // fixed width.
    EXPECT_EQ(data_rfc3339(INT64_MAX), "9999-12-31T23:59:59Z");
    // The offset is taken off to reach UTC: 10:49:37+02:00 and 06:19:37.5-02:30 are both 08:49:37,
    // with the fraction dropped. A zone is required, a point must be followed by digits, and
    // nothing may come after the zone.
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
