#include "base/assinaturas.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <climits>
#include <memory>

namespace quintaver::base {

namespace {

struct LiberarBio {
    void operator()(BIO* b) const noexcept { BIO_free(b); }
};
struct LiberarChave {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct LiberarCtx {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
using Chave = std::unique_ptr<EVP_PKEY, LiberarChave>;

// A failed call leaves entries in this thread's error queue; later unrelated calls must not see them.
struct LimparErros {
    ~LimparErros() { ERR_clear_error(); }
};

// Some verifiers take a null pointer for "no data" as an error even with length 0.
const unsigned char* dados_de(std::span<const std::uint8_t> s) {
    static const unsigned char vazio = 0;
    return s.empty() ? &vazio : s.data();
}

tl::unexpected<FalhaAssinatura> recusa(FalhaAssinatura f) {
    return tl::unexpected<FalhaAssinatura>(f);
}

}  // namespace

Resultado<void, FalhaAssinatura> verificar_rsa_sha256(std::string_view chave_pem,
                                                      std::span<const std::uint8_t> mensagem,
                                                      std::span<const std::uint8_t> assinatura) {
    LimparErros limpar;
    if (chave_pem.size() > INT_MAX) return recusa(FalhaAssinatura::chave_invalida);
    std::unique_ptr<BIO, LiberarBio> bio(
        BIO_new_mem_buf(chave_pem.data(), static_cast<int>(chave_pem.size())));
    if (!bio) return recusa(FalhaAssinatura::chave_invalida);
    // PUBKEY: the SubjectPublicKeyInfo form only ("BEGIN PUBLIC KEY").
    Chave chave(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!chave || EVP_PKEY_get_base_id(chave.get()) != EVP_PKEY_RSA)
        return recusa(FalhaAssinatura::chave_invalida);
    const int tamanho = EVP_PKEY_get_size(chave.get());
    if (tamanho <= 0) return recusa(FalhaAssinatura::chave_invalida);

    std::unique_ptr<EVP_MD_CTX, LiberarCtx> ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, chave.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) {
        return recusa(FalhaAssinatura::chave_invalida);
    }
    if (assinatura.size() != static_cast<std::size_t>(tamanho)) return recusa(FalhaAssinatura::nao_confere);
    if (EVP_DigestVerify(ctx.get(), assinatura.data(), assinatura.size(), dados_de(mensagem),
                         mensagem.size()) != 1) {
        return recusa(FalhaAssinatura::nao_confere);
    }
    return {};
}

Resultado<void, FalhaAssinatura> verificar_ed25519(std::span<const std::uint8_t> chave_publica,
                                                   std::span<const std::uint8_t> mensagem,
                                                   std::span<const std::uint8_t> assinatura) {
    LimparErros limpar;
    if (chave_publica.size() != 32) return recusa(FalhaAssinatura::chave_invalida);
    Chave chave(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, chave_publica.data(), chave_publica.size()));
    if (!chave) return recusa(FalhaAssinatura::chave_invalida);
    std::unique_ptr<EVP_MD_CTX, LiberarCtx> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, chave.get()) != 1) {
        return recusa(FalhaAssinatura::chave_invalida);
    }
    if (assinatura.size() != 64) return recusa(FalhaAssinatura::nao_confere);
    if (EVP_DigestVerify(ctx.get(), assinatura.data(), assinatura.size(), dados_de(mensagem),
                         mensagem.size()) != 1) {
        return recusa(FalhaAssinatura::nao_confere);
    }
    return {};
}

}  // namespace quintaver::base
