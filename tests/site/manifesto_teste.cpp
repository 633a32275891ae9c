// Signed manifests: every check, in its order, with a key made for the test.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "apoio/ambiente.h"
#include "apoio/codificacao.h"
#include "base/codificacao.h"
#include "core/i18n.h"
#include "site/api.h"
#include "site/cliente.h"

namespace quintaver::site {
namespace {

// Checks verificar_manifesto with manifests signed by an RSA key pair made for the run. Most tests
// start from claims_validas, change a claim, and pass it to recusa, which encodes, signs and
// verifies it and gives back the refusal message or "aceito". Since the signature is then right,
// the message comes from the claim itself. Some inputs are wrong in two ways, to show which check
// speaks first. Times here are in milliseconds, and the key pair is shared by the whole suite.
constexpr std::int64_t AGORA = 1'800'000'000'000;

// Lets unique_ptr release an OpenSSL key with EVP_PKEY_free, since keys are counted references and
// not objects for delete.
struct ApagarChave {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
using Chave = std::unique_ptr<EVP_PKEY, ApagarChave>;

// Writes just the public half as PEM, the form in which verificar_manifesto takes its key.
std::string pem_publica(EVP_PKEY* k) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, k);
    char* dados = nullptr;
    // Points dados into the BIO's own buffer, so the text must be copied into pem before BIO_free.
    long n = BIO_get_mem_data(bio, &dados);
    std::string pem(dados, static_cast<std::size_t>(n));
    BIO_free(bio);
    return pem;
}

// SHA-256 signature with OpenSSL's default padding for the key, which for RSA is PKCS #1 v1.5.
base::Bytes assinar_bytes(EVP_PKEY* k, std::string_view texto) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, k);
    std::size_t n = 0;
    // With a null output this call gives the largest possible size. The second call signs and sets
    // n to the real length, which can be smaller for an EC key, hence the resize.
    EVP_DigestSign(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(texto.data()), texto.size());
    base::Bytes sig(n);
    EVP_DigestSign(ctx, sig.data(), &n, reinterpret_cast<const unsigned char*>(texto.data()), texto.size());
    EVP_MD_CTX_free(ctx);
    sig.resize(n);
    return sig;
}

// The baseline that verification accepts at AGORA. changes is an array holding one object, so
// tests can reach it as changes[0].
nlohmann::json claims_validas() {
    return {{"product", "cortes"},
            {"channel", "stable"},
            {"version", "1.2.3"},
            {"sha256", std::string(64, 'a')},
            {"sizeBytes", 1234},
            {"signedAt", AGORA},
            {"changes", {{{"version", "1.2.3"}, {"channel", "stable"}, {"notes", ""}, {"publishedAt", 5}}}}};
}

class Manifesto : public ::testing::Test {
  protected:
    // Made once for the suite because generating a 3072-bit RSA key is slow. The tests only read
    // it.
    static void SetUpTestSuite() { chave_.reset(EVP_RSA_gen(3072)); }
    static void TearDownTestSuite() { chave_.reset(); }

    // Signs the base64 text of the manifest, not the JSON inside it.
    std::string assinatura(std::string_view texto) {
        return testes::base64(assinar_bytes(chave_.get(), texto));
    }
    Resultado<Claims> verificar(std::string_view manifesto, std::string_view assinatura,
                                std::string_view produto = "cortes", std::int64_t agora = AGORA) {
        return verificar_manifesto(pem_publica(chave_.get()), manifesto, assinatura, produto, agora);
    }
    // A manifest of these claims, correctly signed.
    std::string recusa(const nlohmann::json& claims, std::string_view produto = "cortes",
                       std::int64_t agora = AGORA) {
        std::string m = testes::base64(claims.dump());
        auto r = verificar(m, assinatura(m), produto, agora);
        return r ? std::string("aceito") : r.error().texto;
    }
    static std::string t(std::string_view s) { return core::traduzir(s); }

    static inline Chave chave_;
};

TEST_F(Manifesto, AceitaOValido) {
    std::string m = testes::base64(claims_validas().dump());
    auto r = verificar(m, assinatura(m));
    ASSERT_TRUE(r) << r.error().texto;
    EXPECT_EQ(r->product, "cortes");
    EXPECT_EQ(r->version, "1.2.3");
    EXPECT_EQ(r->size_bytes, 1234u);
    EXPECT_EQ(r->signed_at, AGORA);
    ASSERT_EQ(r->changes.size(), 1u);
    EXPECT_EQ(r->changes[0].published_at, 5);
    EXPECT_FALSE(r->changes_truncated);

    // changes and sizeBytes may be absent: the result is an empty list and no size, not a refusal.
    auto sem = claims_validas();
    sem.erase("changes");
    sem.erase("sizeBytes");
    std::string m2 = testes::base64(sem.dump());
    auto r2 = verificar(m2, assinatura(m2));
    ASSERT_TRUE(r2);
    EXPECT_TRUE(r2->changes.empty());
    EXPECT_FALSE(r2->size_bytes);
}

TEST_F(Manifesto, Assinatura) {
    std::string m = testes::base64(claims_validas().dump());
    std::string sig = assinatura(m);
    // 3072 bits are 384 bytes, a multiple of three, so the base64 is 512 characters without
    // padding. The shortened signatures below depend on this.
    ASSERT_EQ(sig.size(), 512u);
    base::Bytes bytes = *base::base64_estrito(sig);

    EXPECT_TRUE(verificar(m, " \r\n\t" + sig + "\n\xE3\x80\x80"));  // white space around, U+3000 included
    EXPECT_EQ(verificar(m, sig.substr(0, 200) + "\n" + sig.substr(200)).error().texto,
              t("assinatura em formato inválido"));

    // 383 bytes: 512 characters with one padding sign; without it, or with non-zero unused bits.
    base::Bytes curta(bytes.begin(), bytes.end() - 1);
    std::string sig383 = testes::base64(curta);
    ASSERT_EQ(sig383.back(), '=');
    EXPECT_EQ(verificar(m, sig383.substr(0, sig383.size() - 1)).error().texto,
              t("assinatura em formato inválido"));
    std::string bits = sig383;
    const std::string alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The last character before the padding holds four data bits and two unused ones, which are
    // zero, so its index is a multiple of 4. Setting the lowest bit leaves the decoded bytes as
    // they were but breaks strict base64.
    bits[bits.size() - 2] = alfabeto[alfabeto.find(bits[bits.size() - 2]) | 1];  // a low unused bit set
    ASSERT_NE(bits, sig383);
    EXPECT_EQ(verificar(m, bits).error().texto, t("assinatura em formato inválido"));
    // Well-formed base64 of the wrong length passes the format check and fails as a signature. The
    // same goes for one byte too many and for empty text, which decodes to zero bytes.
    EXPECT_EQ(verificar(m, sig383).error().texto, t("a assinatura não confere"));

    base::Bytes longa = bytes;
    longa.push_back(0);
    EXPECT_EQ(verificar(m, testes::base64(longa)).error().texto, t("a assinatura não confere"));
    EXPECT_EQ(verificar(m, "").error().texto, t("a assinatura não confere"));
    EXPECT_EQ(verificar(m, "  ").error().texto, t("a assinatura não confere"));
    EXPECT_EQ(verificar(m, assinatura(m + "x")).error().texto, t("a assinatura não confere"));

    // The signed message is the text as given: a final line break is part of it.
    EXPECT_EQ(verificar(m + "\n", sig).error().texto, t("a assinatura não confere"));
    EXPECT_TRUE(verificar(m + "\n", assinatura(m + "\n")));
}

TEST_F(Manifesto, Conteudo) {
    // Outside the base64 alphabet because of the asterisk, but correctly signed, so the refusal
    // comes from the content and not the signature.
    const std::string mal = "bm9*";
    EXPECT_EQ(verificar(mal, assinatura(mal)).error().texto, t("conteúdo em formato inválido"));
    // Text that is not JSON, an object without the required claims, and a key given twice. The
    // repetition is refused even though both values are equal.
    for (
        std::string json :
        {std::string("texto simples"), std::string(R"({"a":1})"),
         std::string(
             R"({"product":"cortes","product":"cortes","channel":"s","version":"1.0","sha256":"x","signedAt":1})")}) {
        std::string m = testes::base64(json);
        EXPECT_EQ(verificar(m, assinatura(m)).error().texto, t("conteúdo ilegível")) << json;
    }
    // Four claims that parse as JSON but do not fit: a missing date, a negative size, text in
    // place of a boolean, and a change without its notes. The list of changes is optional, but its
    // entries must be complete.
    auto sem_data = claims_validas();
    sem_data.erase("signedAt");
    auto negativo = claims_validas();
    negativo["sizeBytes"] = -1;
    auto truncado = claims_validas();
    truncado["changesTruncated"] = "sim";
    auto mudanca = claims_validas();
    mudanca["changes"][0].erase("notes");
    for (const auto& c : {sem_data, negativo, truncado, mudanca})
        EXPECT_EQ(recusa(c), t("conteúdo ilegível")) << c.dump();
}

TEST_F(Manifesto, ProdutoVersaoHashEDataNaOrdem) {
    auto outro = claims_validas();
    outro["product"] = "outro";
    // A second fault, in the hash. The message must still be the one about the product, which is
    // checked earlier.
    outro["sha256"] = "X";
    const std::string produto = core::traduzir_com("a versão assinada é de {produto}, não de {esperado}",
                                                   {{"produto", "outro"}, {"esperado", "cortes"}});
    EXPECT_EQ(recusa(outro), produto);

    // Two to four parts of one to six digits, leading zeros allowed. Below, 1234567.0 fails for
    // its seven digits, and digits outside ASCII are refused.
    for (std::string v : {"1.0", "1.2.3", "1.2.3.4", "01.002", "999999.0"}) {
        auto c = claims_validas();
        c["version"] = v;
        EXPECT_EQ(recusa(c), "aceito") << v;
        EXPECT_TRUE(versao_valida(v));
    }
    for (std::string v :
         {"1", "1.2.3.4.5", "1..2", "1.2.", ".1", "1.2.3-beta", "1234567.0", " 1.0", "", "1.+2", "١.٢"}) {
        auto c = claims_validas();
        c["version"] = v;
        c["signedAt"] = 0;  // the version is reported before the date
        EXPECT_EQ(recusa(c), t("número de versão inválido")) << v;
        EXPECT_FALSE(versao_valida(v));
    }
    // A hash is exactly 64 lower-case hexadecimal digits. The date is spoiled too, so the hash
    // must be reported before it.
    for (std::string h :
         {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
        auto c = claims_validas();
        c["sha256"] = h;
        c["signedAt"] = 0;
        EXPECT_EQ(recusa(c), t("hash inválido")) << h;
    }
    // Both ends are inclusive: 600,000 ms is ten minutes ahead and 604,800,000 ms is seven days
    // back. One millisecond beyond either end is refused.
    const std::vector<std::pair<std::int64_t, std::string>> datas = {
        {AGORA + 600'000, "aceito"},
        {AGORA + 600'001, t("assinada no futuro (o relógio do computador está certo?)")},
        {AGORA - 604'800'000, "aceito"},
        {AGORA - 604'800'001, t("assinatura antiga demais")},
    };
    for (const auto& [quando, esperado] : datas) {
        auto c = claims_validas();
        c["signedAt"] = quando;
        EXPECT_EQ(recusa(c), esperado) << quando;
    }
    auto extremo = claims_validas();
    // The age must not be found by a plain 64-bit subtraction. INT64_MAX - INT64_MIN would wrap to
    // -1 and look like a date one millisecond ahead, within the tolerance.
    extremo["signedAt"] = INT64_MIN;
    EXPECT_EQ(recusa(extremo, "cortes", INT64_MIN + 5), "aceito");
    EXPECT_EQ(recusa(extremo, "cortes", INT64_MAX), t("assinatura antiga demais"));
}

TEST_F(Manifesto, ChaveInvalidaVemPrimeiro) {
    std::string m = testes::base64(claims_validas().dump());
    // The signature "@@" is malformed as well, so this shows that the key is examined first.
    EXPECT_EQ(verificar_manifesto("lixo", m, "@@", "cortes", AGORA).error().texto,
              t("chave pública inválida"));
    // A readable public key of the wrong kind: anything other than RSA counts as an invalid key,
    // even with a matching signature.
    Chave ec(EVP_EC_gen("P-256"));
    EXPECT_EQ(verificar_manifesto(pem_publica(ec.get()), m, assinatura(m), "cortes", AGORA).error().texto,
              t("chave pública inválida"));
}

TEST_F(Manifesto, ChaveDaImplantacaoDeDesenvolvimento) {
    // The development key pair is committed; the build's built-in key must be its public half.
    auto pem = testes::ler_arquivo(std::filesystem::path(QV_RAIZ_FONTES) /
                                   "ferramentas/site-simulado/chaves-desenvolvimento/manifesto-privada.pem");
    // The BIO reads pem in place without copying, so pem must stay alive until BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    Chave privada(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    ASSERT_TRUE(privada);
    auto c = claims_validas();
    c["signedAt"] = AGORA;
    std::string m = testes::base64(c.dump());
    // The form without a key argument checks against the key built into the program.
    auto r = verificar_manifesto(m, testes::base64(assinar_bytes(privada.get(), m)), "cortes", AGORA);
    ASSERT_TRUE(r) << r.error().texto;
    EXPECT_EQ(r->version, "1.2.3");
}

}  // namespace
}  // namespace quintaver::site
