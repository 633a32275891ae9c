/*
 * Checks two independent helpers, Brotli decompression and URL splitting. The Brotli tests
 * compress text with the library's own encoder through compactar, then expect the exact text back,
 * or an error with a message when the stream is damaged. The URL test compares the separate parts
 * of accepted addresses and runs through a list of refused ones.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "base/brotli.h"
#include "base/url.h"

namespace quintaver::base {
namespace {

std::vector<std::uint8_t> compactar(std::string_view texto) {
    std::vector<std::uint8_t> saida(BrotliEncoderMaxCompressedSize(texto.size()) + 16);
    // `n` is the capacity on the way in and the compressed length on the way out, to which the
    // buffer is then cut.
    std::size_t n = saida.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                      texto.size(), reinterpret_cast<const std::uint8_t*>(texto.data()), &n,
                                      saida.data()));
    saida.resize(n);
    return saida;
}

TEST(Brotli, IdaEVolta) {
    std::string texto;
    // 7 fixed characters per line plus 88,890 digits make 228,890 bytes, far beyond the hint of 3
    // used below.
    for (int i = 0; i < 20000; ++i) texto += "linha " + std::to_string(i) + "\n";
    const auto c = compactar(texto);
    EXPECT_EQ(descompactar_brotli(c, texto.size()).value(), texto);
    EXPECT_EQ(descompactar_brotli(c).value(), texto);     // no hint: the buffer grows
    EXPECT_EQ(descompactar_brotli(c, 3).value(), texto);  // a short hint too
    EXPECT_EQ(descompactar_brotli(compactar("")).value(), "");
}

TEST(Brotli, EntradaRuim) {
    const auto c = compactar(std::string(5000, 'x') + "fim");
    std::vector<std::vector<std::uint8_t>> ruins = {
        {},
        {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x13},
        std::vector<std::uint8_t>(c.begin(), c.end() - 2),  // truncated
    };
    // A complete stream followed by one more byte is refused, not read up to its end.
    auto sobra = c;
    sobra.push_back(0);
    ruins.push_back(sobra);
    for (const auto& r : ruins) {
        auto d = descompactar_brotli(r);
        ASSERT_FALSE(d) << r.size();
        EXPECT_FALSE(d.error().texto.empty());
    }
}

TEST(Url, Casos) {
    // Scheme and host come back in lower case, the path keeps its case, and the query and fragment
    // are not part of it. An absent port stays empty instead of becoming the scheme's default.
    auto u = analisar_url("HTTPS://Host.Example/Caminho/X?q=1#f");
    ASSERT_TRUE(u) << u.error().texto;
    EXPECT_EQ(u->esquema, "https");
    EXPECT_EQ(u->host, "host.example");
    EXPECT_EQ(u->porta, "");
    EXPECT_EQ(u->caminho, "/Caminho/X");

    u = analisar_url("https://h.example:8443");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->porta, "8443");
    EXPECT_EQ(u->caminho, "/");

    u = analisar_url("http://[::1]:99/a");
    ASSERT_TRUE(u);
    // The brackets only delimit an IPv6 address and are not part of the host.
    EXPECT_EQ(u->host, "::1");
    EXPECT_EQ(u->porta, "99");

    u = analisar_url("quintaver://atualizar/abc");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->esquema, "quintaver");
    EXPECT_EQ(u->host, "atualizar");

    for (const char* ruim :
         {"", "host.example/path", "/caminho", "https://", "https://h:99999/", "https://exa mple.com/",
          "file:///etc/passwd", "::", "http:///path", "https:///", "https://?q", "1http://host/",
          "+x://host/", "ht_tp://host/", "https:/host/", "https:host"}) {
        auto r = analisar_url(ruim);
        EXPECT_FALSE(r) << ruim;
        if (!r) {
            EXPECT_FALSE(r.error().texto.empty());
        }
    }
    // The explicit length of 20 (18 characters, the NUL and the x) keeps the NUL in the view; as a
    // plain C string the text would end before it and be a good address.
    EXPECT_FALSE(analisar_url(std::string_view("https://a.example/\0x", 20)));
}

}  // namespace
}  // namespace quintaver::base
