#include <gtest/gtest.h>

#include "base/ascii.h"
#include "base/texto.h"

namespace quintaver::base {
namespace {

using namespace std::string_literals;

TEST(Texto, Utf8Valido) {
    EXPECT_TRUE(utf8_valido(""));
    EXPECT_TRUE(utf8_valido("ação 日本"));
    EXPECT_TRUE(utf8_valido("a\0b"s));
    EXPECT_FALSE(utf8_valido("\xFF"));
    EXPECT_FALSE(utf8_valido("a\0\xC3"s));
    EXPECT_FALSE(utf8_valido("\xED\xA0\x80"));  // a surrogate
    EXPECT_FALSE(utf8_valido("\xC0\xAF"));      // overlong
}

TEST(Texto, AparaEspacosUnicode) {
    struct Caso {
        std::string entrada, esperado;
    };
    const Caso casos[] = {
        {"  abc  ", "abc"},
        {"\t\n\v\f\r abc \r\n", "abc"},
        {"\xC2\xA0\xE3\x80\x80"
         "abc\xE2\x80\xA8\xC2\x85\xE1\x9A\x80",
         "abc"},  // NBSP, ideographic, LS, NEL, ogham
        {"\xE2\x80\x80"
         "a b\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F\xE2\x80\xA9",
         "a b"},
        {"\xE2\x80\x8B"
         "a\xE2\x80\x8B",
         "\xE2\x80\x8B"
         "a\xE2\x80\x8B"},  // zero-width space is not White_Space
        {"\xEF\xBB\xBF"
         "a",
         "\xEF\xBB\xBF"
         "a"},  // nor is the byte-order mark
        {"\x1C"
         "a",
         "\x1C"
         "a"},               // nor the separators the C library counts
        {" \xFF ", "\xFF"},  // invalid bytes stay
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(aparar_unicode(c.entrada), c.esperado) << c.entrada;
}

TEST(Texto, MinusculasESubstituicao) {
    // Full mapping: a final capital sigma becomes the final small sigma.
    EXPECT_EQ(minusculas_unicode("ÉCLAIR Ação ΣΑΣ İ"), "éclair ação σας i̇");
    EXPECT_EQ(minusculas_unicode("ABC\xFF"
                                 "D"),
              "abc\xEF\xBF\xBD"
              "d");
    EXPECT_EQ(minusculas_unicode("A\0B"s), "a\0b"s);
    EXPECT_EQ(utf8_com_substituicao("ok"), "ok");
    EXPECT_EQ(utf8_com_substituicao("a\xC3"), "a\xEF\xBF\xBD");
    EXPECT_EQ(utf8_com_substituicao("\0\xFF"s), "\0\xEF\xBF\xBD"s);
    // The sort key compares lower-cased bytes: an accented capital sorts after plain letters.
    EXPECT_LT(minusculas_unicode("Zeta"), minusculas_unicode("Éclair"));
}

// Only A-Z fold: other bytes, UTF-8 sequences included, compare as they are.
TEST(Texto, CaixaAscii) {
    EXPECT_EQ(minusculas_ascii("QuintaVer-APP_1"), "quintaver-app_1");
    EXPECT_EQ(minusculas_ascii("ÁÉ\0Z"s), "ÁÉ\0z"s);
    EXPECT_TRUE(iguais_ignorando_caixa_ascii("C:\\USERS\\Maria", "c:\\users\\maria"));
    EXPECT_FALSE(iguais_ignorando_caixa_ascii("Á", "á"));
    EXPECT_FALSE(iguais_ignorando_caixa_ascii("ab", "abc"));
    EXPECT_TRUE(comeca_ignorando_caixa_ascii("QUINTAVER://x", "quintaver://"));
    EXPECT_FALSE(comeca_ignorando_caixa_ascii("quint", "quintaver://"));
}

}  // namespace
}  // namespace quintaver::base
