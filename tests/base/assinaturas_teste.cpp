/*
 * Checks RSA-SHA256 and Ed25519 verification with keys and signatures made by OpenSSL during the
 * run, so no key or signature is stored here. Each message is signed by assinar and passed to the
 * verifier through bytes_de; the RSA verifier takes its key as PEM text, the Ed25519 one as raw
 * bytes. The RSA tests share one key pair, generated before the first of them and freed after the
 * last. A signature that does not match is expected to give nao_confere, and an unusable key
 * chave_invalida.
 */
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "base/assinaturas.h"
#include "base/codificacao.h"

namespace quintaver::base {
namespace {

// EVP_PKEY is opaque and reference counted, so plain delete cannot release it.
struct LiberarChave {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
using Chave = std::unique_ptr<EVP_PKEY, LiberarChave>;

std::string pem_publica(EVP_PKEY* k) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), k);
    char* dados = nullptr;
    // `dados` points into the BIO's own buffer, so the text has to be copied before `bio` is freed
    // on return.
    long n = BIO_get_mem_data(bio.get(), &dados);
    return std::string(dados, static_cast<std::size_t>(n));
}

// `md` is null for Ed25519, which fixes its own hash and accepts no other; for RSA it picks the
// digest placed in the padding.
Bytes assinar(EVP_PKEY* k, const EVP_MD* md, std::string_view mensagem) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, k), 1);
    std::size_t n = 0;
    const auto* m = reinterpret_cast<const unsigned char*>(mensagem.data());
    // With no output buffer this call only reports the largest size the signature may take. The
    // second call writes it and sets `n` to the real length, hence the resize.
    EXPECT_EQ(EVP_DigestSign(ctx.get(), nullptr, &n, m, mensagem.size()), 1);
    Bytes s(n);
    EXPECT_EQ(EVP_DigestSign(ctx.get(), s.data(), &n, m, mensagem.size()), 1);
    s.resize(n);
    return s;
}

// A view without a copy: the text must outlive the call that uses it.
std::span<const std::uint8_t> bytes_de(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class Rsa : public ::testing::Test {
  protected:
    // Generating an RSA key is slow, so it is done once per suite. The function is variadic and
    // reads the bit count as a size_t, so a plain int literal would not do.
    static void SetUpTestSuite() { chave_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{3072})); }
    static void TearDownTestSuite() { chave_.reset(); }
    static Chave chave_;
};
Chave Rsa::chave_;

TEST_F(Rsa, VerificaEConfereTamanhoEValor) {
    ASSERT_TRUE(chave_);
    const std::string pem = pem_publica(chave_.get());
    const std::string msg = "eyJwcm9kdWN0IjoiYSJ9\n";
    const Bytes sig = assinar(chave_.get(), EVP_sha256(), msg);
    // 3072 bits / 8 = 384 bytes, the length the cases below vary around.
    ASSERT_EQ(sig.size(), 384u);
    EXPECT_TRUE(verificar_rsa_sha256(pem, bytes_de(msg), sig));

    // Empty when the signature was accepted, so a wrong acceptance fails the comparison instead of
    // reading an error that does not exist.
    auto falha_de = [&](std::string_view m, const Bytes& s) {
        auto r = verificar_rsa_sha256(pem, bytes_de(m), s);
        return r ? std::optional<FalhaAssinatura>() : std::optional(r.error());
    };
    EXPECT_EQ(falha_de(msg.substr(0, msg.size() - 1), sig), FalhaAssinatura::nao_confere);  // message changed
    Bytes mexida = sig;
    mexida[100] ^= 1;
    EXPECT_EQ(falha_de(msg, mexida), FalhaAssinatura::nao_confere);
    EXPECT_EQ(falha_de(msg, Bytes{}), FalhaAssinatura::nao_confere);
    EXPECT_EQ(falha_de(msg, Bytes(sig.begin(), sig.end() - 1)), FalhaAssinatura::nao_confere);  // 383 bytes
    Bytes longa = sig;
    longa.push_back(0);
    EXPECT_EQ(falha_de(msg, longa), FalhaAssinatura::nao_confere);  // 385 bytes
    // Still 384 bytes, but moved one place to the right with the last byte dropped: the length is
    // right, so the value has to cause the refusal.
    Bytes zero_antes(sig.size(), 0);
    std::copy(sig.begin(), sig.end() - 1, zero_antes.begin() + 1);
    EXPECT_EQ(falha_de(msg, zero_antes), FalhaAssinatura::nao_confere);
    EXPECT_EQ(falha_de(msg, Bytes(384, 0xFF)), FalhaAssinatura::nao_confere);  // not below the modulus
    // Another digest inside the padding does not pass.
    EXPECT_EQ(falha_de(msg, assinar(chave_.get(), EVP_sha512(), msg)), FalhaAssinatura::nao_confere);
}

TEST_F(Rsa, ChavesRecusadas) {
    const std::string msg = "m";
    // The signature itself is good, which leaves the key as the only reason to refuse.
    const Bytes sig = assinar(chave_.get(), EVP_sha256(), msg);
    Chave ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Chave ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    std::string cortada = pem_publica(chave_.get());
    // Ten characters leave the middle of the base64 text, while the BEGIN and END lines stay
    // whole.
    cortada.erase(cortada.size() / 2, 10);
    // The EC and Ed25519 entries are well-formed public keys; they must be refused for their type,
    // not their syntax.
    const std::string chaves[] = {
        "",
        "lixo",
        "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
        cortada,
        pem_publica(ec.get()),
        pem_publica(ed.get()),
        std::string("\0\xFF\x01", 3),
    };
    for (const auto& pem : chaves) {
        auto r = verificar_rsa_sha256(pem, bytes_de(msg), sig);
        ASSERT_FALSE(r) << pem;
        EXPECT_EQ(r.error(), FalhaAssinatura::chave_invalida) << pem;
    }
}

TEST(Ed25519, VerificaERecusa) {
    Chave k(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    ASSERT_TRUE(k);
    Bytes publica(32);
    // `n` goes in as the buffer's capacity and comes out as the key's length.
    std::size_t n = publica.size();
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(k.get(), publica.data(), &n), 1);
    const std::string msg = "atualizacao";
    const Bytes sig = assinar(k.get(), nullptr, msg);
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_TRUE(verificar_ed25519(publica, bytes_de(msg), sig));
    EXPECT_EQ(verificar_ed25519(publica, bytes_de("outra"), sig).error(), FalhaAssinatura::nao_confere);
    EXPECT_EQ(verificar_ed25519(publica, bytes_de(msg), Bytes(sig.begin(), sig.end() - 1)).error(),
              FalhaAssinatura::nao_confere);
    EXPECT_EQ(verificar_ed25519(publica, bytes_de(msg), Bytes{}).error(), FalhaAssinatura::nao_confere);
    EXPECT_EQ(verificar_ed25519(Bytes(31), bytes_de(msg), sig).error(), FalhaAssinatura::chave_invalida);
    // One flipped bit may give another key or no valid key at all, so only the refusal is checked,
    // not its reason.
    Bytes outra = publica;
    outra[0] ^= 1;
    EXPECT_FALSE(verificar_ed25519(outra, bytes_de(msg), sig));
    // The empty message signs and verifies too.
    EXPECT_TRUE(verificar_ed25519(publica, {}, assinar(k.get(), nullptr, "")));
}

}  // namespace
}  // namespace quintaver::base
