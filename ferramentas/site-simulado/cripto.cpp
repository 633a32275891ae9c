/*
 * Loads the site's signing keys, signs with them, and supplies Base64, SHA-256 and random hex
 * text, all through OpenSSL. Each loader reads a key file, checks that it holds the right kind of
 * key and returns a signer, or fills erro and returns nothing. A signer holds its key through a
 * shared pointer, so copies of it use the same key object. When OpenSSL refuses to sign, the
 * result is an empty string rather than an exception, so callers have to test for it.
 */
#include "cripto.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <array>
#include <fstream>
#include <sstream>
#include <vector>

namespace quintaver::site_simulado {

namespace {

struct LiberaMd {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using ContextoMd = std::unique_ptr<EVP_MD_CTX, LiberaMd>;

// Takes ownership of the key: EVP_PKEY_free runs when the last copy of the pointer goes. Erasing
// the type to void is what lets the header declare the signers without including OpenSSL.
std::shared_ptr<void> possuir(EVP_PKEY* chave) {
    return std::shared_ptr<void>(chave, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
}

// Returns nothing only when the file can't be opened. An empty file gives an empty string, which
// the key parsers then reject.
std::optional<std::string> ler_texto(const std::filesystem::path& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Returns the raw digest bytes, not hex; n is the length the algorithm really wrote, 32 for
// SHA-256 and 64 for BLAKE2b-512.
std::string digest(const EVP_MD* md, std::string_view dados) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> saida{};
    unsigned int n = 0;
    if (EVP_Digest(dados.data(), dados.size(), saida.data(), &n, md, nullptr) != 1) return {};
    return std::string(reinterpret_cast<const char*>(saida.data()), n);
}

std::string ed25519(EVP_PKEY* chave, std::string_view mensagem) {
    ContextoMd ctx(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing inside; OpenSSL refuses a
    // digest here and accepts the message only in one call, not in pieces.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, chave) != 1) return {};
    // Goes in as the capacity of the buffer and comes out as the length written. An Ed25519
    // signature is 64 bytes, so no sizing call is needed.
    std::size_t n = 64;
    std::string assinatura(n, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(assinatura.data()), &n,
                       reinterpret_cast<const unsigned char*>(mensagem.data()), mensagem.size()) != 1)
        return {};
    assinatura.resize(n);
    return assinatura;
}

}  // namespace

std::string base64(std::string_view bytes) {
    // Four characters for each group of three bytes, rounded up, plus one for the NUL that
    // EVP_EncodeBlock writes at the end. Five bytes need 8 + 1 = 9; the resize below drops the NUL
    // and leaves 8.
    std::string saida(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    saida.resize(static_cast<std::size_t>(n));
    return saida;
}

std::optional<std::string> de_base64(std::string_view texto) {
    if (texto.size() % 4 != 0) return std::nullopt;
    std::string saida(texto.size() / 4 * 3, '\0');
    int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                        reinterpret_cast<const unsigned char*>(texto.data()), static_cast<int>(texto.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes, so its result has to be shortened by hand.
    // "TQ==" decodes to 3 bytes, of which 2 are padding, leaving the single byte "M".
    std::size_t enchimento = texto.ends_with("==") ? 2 : texto.ends_with("=") ? 1 : 0;
    saida.resize(static_cast<std::size_t>(n) - enchimento);
    return saida;
}

std::string hex_sha256(std::string_view bytes) {
    static const char* hex = "0123456789abcdef";
    std::string saida;
    // Reading each char as unsigned keeps the shift within 0 to 15; a negative char would index
    // outside the digit table.
    for (unsigned char c : digest(EVP_sha256(), bytes)) {
        saida += hex[c >> 4];
        saida += hex[c & 15];
    }
    return saida;
}

// The text is twice as long as the count asked for: 16 bytes give 32 digits. It is empty if the
// generator fails.
std::string aleatorio_hex(std::size_t bytes) {
    std::vector<unsigned char> b(bytes);
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return {};
    static const char* hex = "0123456789abcdef";
    std::string saida;
    for (unsigned char c : b) {
        saida += hex[c >> 4];
        saida += hex[c & 15];
    }
    return saida;
}

std::optional<AssinadorRsa> AssinadorRsa::carregar(const std::filesystem::path& pem, std::string& erro) {
    auto texto = ler_texto(pem);
    if (!texto) {
        erro = "não li " + pem.string();
        return std::nullopt;
    }
    // The BIO reads straight from the string's memory without copying it, so texto must outlive
    // bio; the declaration order sees to that.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(texto->data(), static_cast<int>(texto->size())), &BIO_free);
    EVP_PKEY* chave = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (chave == nullptr || EVP_PKEY_get_base_id(chave) != EVP_PKEY_RSA) {
        // Until possuir is called the key is a bare pointer, so this exit must free it.
        // EVP_PKEY_free accepts null, which covers the parse failure too.
        EVP_PKEY_free(chave);
        erro = "chave RSA ilegível em " + pem.string();
        return std::nullopt;
    }
    AssinadorRsa a;
    a.chave_ = possuir(chave);
    return a;
}

std::string AssinadorRsa::assinar(std::string_view mensagem) const {
    ContextoMd ctx(EVP_MD_CTX_new());
    auto* chave = static_cast<EVP_PKEY*>(chave_.get());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, chave) != 1) return {};
    std::size_t n = 0;
    const auto* m = reinterpret_cast<const unsigned char*>(mensagem.data());
    // With a null buffer this call only reports the largest size the signature can take, which
    // depends on the key: 256 bytes for a 2048-bit one. The second call signs and sets n to the
    // real length.
    if (EVP_DigestSign(ctx.get(), nullptr, &n, m, mensagem.size()) != 1) return {};
    std::string assinatura(n, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(assinatura.data()), &n, m,
                       mensagem.size()) != 1)
        return {};
    assinatura.resize(n);
    return base64(assinatura);
}

// Key file: a comment line, then Base64 of signature algorithm "Ed" (2), KDF algorithm (2, zero when the key
// is stored without a password), checksum algorithm (2), salt (32), ops limit (8), mem limit (8), key id (8),
// secret key (64: seed then public key) and a checksum (32).
std::optional<AssinadorMinisign> AssinadorMinisign::carregar(const std::filesystem::path& arquivo_chave,
                                                             std::string& erro) {
    auto texto = ler_texto(arquivo_chave);
    if (!texto) {
        erro = "não li " + arquivo_chave.string();
        return std::nullopt;
    }
    std::istringstream linhas(*texto);
    std::string comentario, corpo;
    std::getline(linhas, comentario);
    std::getline(linhas, corpo);
    auto bytes = de_base64(corpo);
    // 158 is the sum of the fields listed above. The Base64 line is therefore 212 characters, and
    // even one extra character at its end fails the multiple-of-four test in de_base64.
    if (!bytes || bytes->size() != 158 || bytes->substr(0, 2) != "Ed") {
        erro = "chave minisign ilegível em " + arquivo_chave.string();
        return std::nullopt;
    }
    if ((*bytes)[2] != '\0' || (*bytes)[3] != '\0') {
        erro = "a chave minisign precisa estar sem senha (minisign -G -W)";
        return std::nullopt;
    }
    // Comes to 54, where the key id starts. The seed follows at 62 and takes 32 bytes; the public
    // half after it isn't read, since OpenSSL derives it from the seed.
    const std::size_t inicio_id = 2 + 2 + 2 + 32 + 8 + 8;
    std::string semente = bytes->substr(inicio_id + 8, 32);
    EVP_PKEY* chave = EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(semente.data()), 32);
    if (chave == nullptr) {
        erro = "chave Ed25519 recusada";
        return std::nullopt;
    }
    AssinadorMinisign a;
    a.chave_ = possuir(chave);
    a.id_chave_ = bytes->substr(inicio_id, 8);
    return a;
}

std::string AssinadorMinisign::assinar(std::string_view mensagem,
                                       std::string_view comentario_confiavel) const {
    auto* chave = static_cast<EVP_PKEY*>(chave_.get());
    // The prehashed form signs the 64-byte BLAKE2b digest of the message, not the message itself.
    std::string assinatura = ed25519(chave, digest(EVP_blake2b512(), mensagem));
    if (assinatura.size() != 64) return {};
    // The second signature covers the first one and the trusted comment together, so neither can
    // be swapped without breaking it. The untrusted comment is covered by nothing.
    std::string global = ed25519(chave, assinatura + std::string(comentario_confiavel));
    if (global.size() != 64) return {};
    return "untrusted comment: assinatura do site simulado\n" + base64("ED" + id_chave_ + assinatura) +
           "\ntrusted comment: " + std::string(comentario_confiavel) + "\n" + base64(global) + "\n";
}

}  // namespace quintaver::site_simulado
