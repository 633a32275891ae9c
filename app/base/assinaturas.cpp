#include "base/assinaturas.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <climits>
#include <memory>

#include "base/posse.h"

namespace quintaver::base {

namespace {

using Chave = Posse<EVP_PKEY, EVP_PKEY_free>;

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

namespace {

// PUBKEY: the SubjectPublicKeyInfo form only ("BEGIN PUBLIC KEY"), and it must hold an RSA key.
Chave ler_chave_rsa(std::string_view pem) {
    if (pem.size() > INT_MAX) return nullptr;
    Posse<BIO, BIO_free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    Chave chave(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!chave || EVP_PKEY_get_base_id(chave.get()) != EVP_PKEY_RSA) return nullptr;
    return chave;
}

}  // namespace

bool chave_rsa_valida(std::string_view chave_pem) {
    LimparErros limpar;
    return ler_chave_rsa(chave_pem) != nullptr;
}

Resultado<void, FalhaAssinatura> verificar_rsa_sha256(std::string_view chave_pem,
                                                      std::span<const std::uint8_t> mensagem,
                                                      std::span<const std::uint8_t> assinatura) {
    LimparErros limpar;
    Chave chave = ler_chave_rsa(chave_pem);
    if (!chave) return recusa(FalhaAssinatura::chave_invalida);
    const int tamanho = EVP_PKEY_get_size(chave.get());
    if (tamanho <= 0) return recusa(FalhaAssinatura::chave_invalida);

    Posse<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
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
    Posse<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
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
