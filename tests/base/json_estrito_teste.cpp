/*
 * Checks the strict JSON reader, its nesting limit and the JSON writers. A reading goes through
 * ler_registro, which hands a Campos to a callback that takes the fields by name and builds the
 * value; any bad field, or any fault elsewhere in the text, must turn the whole result into an
 * error. The local helper ler does this for Registro, while other tests pass their own callbacks.
 * Nesting is tested with texts built by aninhado, on ler_json_estrito directly and within a
 * record.
 */
#include <gtest/gtest.h>

#include "base/json_estrito.h"

namespace quintaver::base {
namespace {

// Has one field for each way of reading that ler exercises: required, optional and defaulted.
struct Registro {
    std::string nome;
    std::optional<std::string> resumo;
    std::uint64_t tamanho = 0;
    bool ativo = false;
    std::vector<std::string> hosts;
};

// `nome` and `tamanho` must be present. `resumo` may be absent or null, and both leave it empty.
// `ativo` and `hosts` take their default only when absent; a null there is an error.
Resultado<Registro> ler(std::string_view texto) {
    return ler_registro(texto, [](Campos& c) {
        Registro r;
        r.nome = c.texto("nome");
        r.resumo = c.texto_opcional("resumo");
        r.tamanho = c.sem_sinal("tamanho");
        // The default differs from the member's initial false, so a true after reading `{}`-like
        // input can only come from here.
        r.ativo = c.booleano_ou("ativo", true);
        r.hosts = c.textos_ou("hosts", {"windows"});
        return r;
    });
}

TEST(JsonEstrito, CasosDeLeitura) {
    using namespace std::string_literals;
    struct Caso {
        // A std::string and not a C string, because some cases hold a NUL byte; their s suffix
        // keeps what follows it.
        std::string texto;
        bool aceito;
    };
    // The largest accepted `tamanho` is 2^64 - 1, and the next number up is refused. 1.0 and 1e3
    // are whole in value but not written as integers, so they are refused too.
    const Caso casos[] = {
        {R"({"nome":"a","tamanho":1})", true},
        {" \t\r\n{\"nome\":\"a\",\"tamanho\":1} \n", true},            // JSON white space around
        {R"({"nome":"a","tamanho":1,"extra":[1,{"x":null}]})", true},  // unknown keys ignored
        {R"({"nome":"a","tamanho":18446744073709551615})", true},
        {R"({"nome":"a","tamanho":1,"resumo":null})", true},        // optional null
        {R"({"nome":"a","tamanho":18446744073709551616})", false},  // beyond 64 bits
        {R"({"nome":"a","tamanho":-1})", false},
        {R"({"nome":"a","tamanho":1.0})", false},
        {R"({"nome":"a","tamanho":1e3})", false},
        {R"({"nome":"a","tamanho":"1"})", false},
        {R"({"tamanho":1})", false},                            // required absent
        {R"({"nome":null,"tamanho":1})", false},                // null for a required field
        {R"({"nome":"a","tamanho":1,"ativo":null})", false},    // null for a defaulted field
        {R"({"nome":"a","tamanho":1,"ativo":"true"})", false},  // text where a boolean goes
        {R"({"nome":"a","tamanho":1,"hosts":null})", false},
        {R"({"nome":"a","tamanho":1,"hosts":["x",1]})", false},
        {R"({"nome":"a","nome":"b","tamanho":1})", false},             // duplicate key
        {R"({"nome":"a","tamanho":1,"extra":{"k":1,"k":2}})", false},  // duplicate inside an ignored key
        {R"({"nome":"a","tamanho":1,"extra":[{"":1,"":2}]})", false},
        {R"({"nome":"a","tamanho":1} x)", false},  // trailing text
        {R"({"nome":"a","tamanho":1}{})", false},
        {"\xEF\xBB\xBF{\"nome\":\"a\",\"tamanho\":1}", false},  // byte-order mark
        {"\f{\"nome\":\"a\",\"tamanho\":1}", false},            // not JSON white space
        {R"({"Nome":"a","tamanho":1})", false},                 // keys matched exactly
        {"{\"nome\":\"\xFF\",\"tamanho\":1}", false},           // invalid UTF-8
        {R"([])", false},
        {"", false},
        {"{", false},
        // The library alone stops at a NUL byte as if the text ended there.
        {"{\"nome\":\"a\",\"tamanho\":1}\0{\"b\":2}"s, false},
        {"{\"nome\":\"a\",\"tamanho\":1}\0"s, false},
        {"{\"nome\":\"a\0b\",\"tamanho\":1}"s, false},
    };
    for (const auto& caso : casos) {
        auto r = ler(caso.texto);
        // Compares both ways, so a bad text accepted fails as much as a good one refused; the
        // reader's message is shown in the second case.
        EXPECT_EQ(r.has_value(), caso.aceito) << caso.texto << " -> " << (r ? "ok" : r.error().texto);
        if (!r) {
            EXPECT_FALSE(r.error().texto.empty());
        }
    }
}

TEST(JsonEstrito, ValoresEPadroes) {
    auto r = ler(R"({"nome":"a","tamanho":18446744073709551615,"resumo":"r","hosts":[]})");
    ASSERT_TRUE(r) << r.error().texto;
    EXPECT_EQ(r->tamanho, 18446744073709551615u);
    EXPECT_EQ(r->resumo, "r");
    EXPECT_TRUE(r->ativo);
    // A list that is present but empty stays empty; the default is for an absent key, as `s` shows
    // below.
    EXPECT_TRUE(r->hosts.empty());
    auto s = ler(R"({"nome":"a","tamanho":0})");
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->resumo.has_value());
    EXPECT_EQ(s->hosts, std::vector<std::string>{"windows"});
}

// The limits are -2^63 and 2^63 - 1; 9223372036854775808 is one above and must be refused, not
// wrapped to a negative number.
TEST(JsonEstrito, ComSinal) {
    auto ler_t = [](std::string_view t) {
        return ler_registro(t,
                            [](Campos& c) { return std::pair(c.com_sinal("t"), c.com_sinal_opcional("p")); });
    };
    EXPECT_EQ(ler_t(R"({"t":-9223372036854775808})")->first, INT64_MIN);
    EXPECT_EQ(ler_t(R"({"t":9223372036854775807,"p":null})")->first, INT64_MAX);
    EXPECT_EQ(ler_t(R"({"t":1,"p":-5})")->second, -5);
    EXPECT_FALSE(ler_t(R"({"t":9223372036854775808})"));
    EXPECT_FALSE(ler_t(R"({"t":1.5})"));
    EXPECT_FALSE(ler_t(R"({"t":1,"p":"2"})"));
}

TEST(JsonEstrito, ListasDeRegistros) {
    // The inner callback runs on a Campos of its own for each element, so `slug` is looked up in
    // that element and not in the outer object.
    auto ler_c = [](std::string_view t) {
        return ler_registro(t, [](Campos& c) {
            return c.lista_ou_vazia("itens", [](Campos& i) { return i.texto("slug"); });
        });
    };
    EXPECT_EQ(ler_c("{}")->size(), 0u);  // an empty object is an empty list
    EXPECT_EQ(*ler_c(R"({"itens":[{"slug":"a"},{"slug":"b"}]})"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(ler_c(R"({"itens":null})"));
    EXPECT_FALSE(ler_c(R"({"itens":[{"slug":"a"},{}]})"));  // one bad element spoils the whole
    EXPECT_FALSE(ler_c(R"({"itens":[{"slug":"a"},7]})"));
    EXPECT_FALSE(ler_c(R"({"itens":[{"slug":"a","slug":"b"}]})"));
    // Unlike lista_ou_vazia, lista requires the key to be present.
    auto exigida = ler_registro(
        "{}", [](Campos& c) { return c.lista("itens", [](Campos& i) { return i.texto("x"); }); });
    EXPECT_FALSE(exigida);
}

// `n` levels of arrays and objects in turn, innermost empty: "[{"a":[{"a":[]}]}]".
std::string aninhado(std::size_t n, bool objeto_primeiro) {
    // Openings are added at the end of `abre` and closings at the start of `fecha`, so the
    // innermost level closes first.
    std::string abre, fecha;
    for (std::size_t i = 0; i < n; ++i) {
        // Even levels have the outer kind and odd levels the other.
        bool objeto = (i % 2 == 0) == objeto_primeiro;
        // An object needs a key to hold the next level; the last one has nothing inside and is
        // written {}. For n = 2 the results are [{}] with a list outside and {"a":[]} with an
        // object outside.
        if (objeto && i + 1 < n) {
            abre += "{\"a\":";
            fecha = "}" + fecha;
        } else if (objeto) {
            abre += "{";
            fecha = "}" + fecha;
        } else {
            abre += "[";
            fecha = "]" + fecha;
        }
    }
    return abre + fecha;
}

TEST(JsonEstrito, ProfundidadeLimitada) {
    const std::size_t limite = PROFUNDIDADE_MAXIMA_JSON;
    // Lists and objects must count alike, so the limit is tried with each of them outermost.
    for (bool objeto : {false, true}) {
        SCOPED_TRACE(objeto ? "objeto por fora" : "lista por fora");
        EXPECT_TRUE(ler_json_estrito(aninhado(limite, objeto)));
        auto fundo = ler_json_estrito(aninhado(limite + 1, objeto));
        ASSERT_FALSE(fundo);
        // The text is valid JSON apart from its depth, and the message shows that depth was the
        // reason.
        EXPECT_NE(fundo.error().texto.find("nested deeper than"), std::string::npos) << fundo.error().texto;
    }
    // Within a record: an unknown key may nest up to the limit, counting the record's own level.
    std::string dentro = R"({"nome":"a","tamanho":1,"extra":)" + aninhado(limite - 1, false) + "}";
    EXPECT_TRUE(ler(dentro));
    // The record's own level plus `limite` more makes one too many.
    std::string alem = R"({"nome":"a","tamanho":1,"extra":)" + aninhado(limite, false) + "}";
    EXPECT_FALSE(ler(alem));
    // Refused at the first level too many, whatever follows: never closed, or never valid.
    EXPECT_FALSE(ler_json_estrito(std::string(4 * 1024 * 1024, '[')));
    EXPECT_FALSE(ler_json_estrito(std::string(limite + 1, '[') + "\xFF"));
    // Levels that close again do not add up.
    std::string lado_a_lado = "[";
    // Each element reaches the limit exactly, counting the outer list. A counter that did not go
    // down at each closing would pass the limit at the second element.
    for (int i = 0; i < 1000; ++i) lado_a_lado += aninhado(limite - 1, false) + ",";
    // The 0 gives the last comma an element to precede, since JSON allows no trailing comma.
    lado_a_lado += "0]";
    EXPECT_TRUE(ler_json_estrito(lado_a_lado));
}

TEST(JsonEstrito, EscritaNaoLancaComUtf8Invalido) {
    // The ordered type keeps insertion order, so z must come out before a.
    nlohmann::ordered_json o;
    o["z"] = "a\xFF";
    o["a"] = 1;
    // The stray byte is replaced by U+FFFD, written EF BF BD in UTF-8. The library's default when
    // writing is to throw on such text.
    EXPECT_EQ(json_compacto(o), "{\"z\":\"a\xEF\xBF\xBD\",\"a\":1}");
    EXPECT_EQ(json_indentado(o), "{\n  \"z\": \"a\xEF\xBF\xBD\",\n  \"a\": 1\n}");
    EXPECT_EQ(json_compacto(nlohmann::json::parse(R"({"b":[1,2]})")), R"({"b":[1,2]})");
}

}  // namespace
}  // namespace quintaver::base
