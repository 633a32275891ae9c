/*
 * Checks strict base64 decoding and incremental SHA-256. Decoding is tested with a table of
 * accepted and refused texts, then with pseudo-random bytes encoded by the test support code and
 * decoded back. The hash is compared with known digests while one object is fed in pieces and used
 * for several messages.
 */
#include <gtest/gtest.h>

#include <random>

#include "apoio/codificacao.h"
#include "base/codificacao.h"

namespace quintaver::base {
namespace {

std::string como_texto(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

TEST(Base64Estrito, CasosDeDecodificacao) {
    struct Caso {
        const char* texto;
        const char* esperado;  // nullptr: refused
    };
    // Each byte string has one accepted spelling. "Zg==" and "Zh==" both carry the bits of "f",
    // but the h leaves 0001 in the four unused bits, so a lenient decoder would take both and this
    // one must refuse the second.
    const Caso casos[] = {
        {"", ""},           {"Zg==", "f"},           {"Zm8=", "fo"},
        {"Zm9v", "foo"},    {"Zm9vYmFy", "foobar"},  {"+/+/", "\xFB\xFF\xBF"},
        {"Zg", nullptr},                        // padding missing
        {"Zm8", nullptr},   {"Zh==", nullptr},  // non-zero unused bits
        {"Zm9=", nullptr},  {"Zg=", nullptr},        {"Zg===", nullptr},
        {"Z===", nullptr},  {"====", nullptr},       {"Zg==Zg==", nullptr},  // padding inside
        {"Z=g=", nullptr},  {"Zm9v\nYmFy", nullptr},                         // line break inside
        {" Zm9v", nullptr}, {"Zm9v ", nullptr},      {"Zm9-", nullptr},      // URL alphabet
        {"Zm9_", nullptr},  {"Zm9\xC3", nullptr},
    };
    for (const auto& caso : casos) {
        auto r = base64_estrito(caso.texto);
        if (caso.esperado == nullptr) {
            EXPECT_FALSE(r) << caso.texto;
            if (!r) {
                EXPECT_FALSE(r.error().texto.empty());
            }
        } else {
            ASSERT_TRUE(r) << caso.texto << ": " << r.error().texto;
            EXPECT_EQ(como_texto(*r), caso.esperado) << caso.texto;
        }
    }
}

TEST(Base64Estrito, IdaEVolta) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 gerador(7);
    // Lengths 0 to 69 cover the empty input and each remainder by 3, that is, no padding, one sign
    // and two.
    for (std::size_t n = 0; n < 70; ++n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<std::uint8_t>(gerador());
        const std::string t = testes::base64(b);
        EXPECT_EQ(t.size() % 4, 0u);
        auto volta = base64_estrito(t);
        ASSERT_TRUE(volta) << t;
        EXPECT_EQ(*volta, b);
    }
}

TEST(Sha256, VetoresConhecidos) {
    const std::string vazio = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    Sha256 h;
    // Finishing with nothing added gives the digest of the empty message.
    EXPECT_EQ(hex_sha256(h.finalizar()), vazio);
    // How the message is split must not matter: "a", "" and "bc" hash as "abc".
    h.atualizar(std::string_view("a"));
    h.atualizar(std::string_view(""));
    h.atualizar(std::string_view("bc"));
    EXPECT_EQ(hex_sha256(h.finalizar()), abc);
    // After finalizar the object starts a new message.
    h.atualizar(std::string_view("abc"));
    EXPECT_EQ(hex_sha256(h.finalizar()), abc);
}

}  // namespace
}  // namespace quintaver::base
