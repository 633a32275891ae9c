#include "base/codificacao.h"

#include <openssl/evp.h>

#include "base/posse.h"

namespace quintaver::base {

namespace {

constexpr char ALFABETO[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each Base64 character; -1 for every other byte.
constexpr std::array<std::int8_t, 256> tabela_base64() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(ALFABETO[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto VALORES = tabela_base64();

}  // namespace

// Written by hand: the library decoders accept white space, missing padding or non-zero unused bits.
Resultado<Bytes> base64_estrito(std::string_view texto) {
    if (texto.size() % 4 != 0) return falha("Base64: length is not a multiple of 4");
    Bytes saida;
    saida.reserve(texto.size() / 4 * 3);
    for (std::size_t i = 0; i < texto.size(); i += 4) {
        const bool ultimo = i + 4 == texto.size();
        int v[4];
        int preenchimento = 0;
        for (int j = 0; j < 4; ++j) {
            const auto c = static_cast<unsigned char>(texto[i + j]);
            if (c == '=' && ultimo && j >= 2) {
                v[j] = 0;
                ++preenchimento;
                continue;
            }
            if (preenchimento > 0) return falha("Base64: character after padding");
            v[j] = VALORES[c];
            if (v[j] < 0) return falha("Base64: invalid character");
        }
        const std::uint32_t bloco =
            (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        if (preenchimento == 2 && (bloco & 0xFFFF) != 0) return falha("Base64: non-zero unused bits");
        if (preenchimento == 1 && (bloco & 0xFF) != 0) return falha("Base64: non-zero unused bits");
        saida.push_back(static_cast<std::uint8_t>(bloco >> 16));
        if (preenchimento < 2) saida.push_back(static_cast<std::uint8_t>(bloco >> 8));
        if (preenchimento < 1) saida.push_back(static_cast<std::uint8_t>(bloco));
    }
    return saida;
}

struct Sha256::Estado {
    Posse<EVP_MD_CTX, EVP_MD_CTX_free> ctx{EVP_MD_CTX_new()};
    bool pronto = false;
};

Sha256::Sha256() : estado_(std::make_unique<Estado>()) {
    // Only allocation failure can make these fail; the digest then stays all zeros, never a crash.
    if (estado_->ctx && EVP_DigestInit_ex(estado_->ctx.get(), EVP_sha256(), nullptr) == 1)
        estado_->pronto = true;
}

Sha256::~Sha256() = default;

void Sha256::atualizar(std::string_view dados) {
    if (estado_->pronto && !dados.empty()) EVP_DigestUpdate(estado_->ctx.get(), dados.data(), dados.size());
}

std::array<std::uint8_t, 32> Sha256::finalizar() {
    std::array<std::uint8_t, 32> d{};
    if (estado_->pronto) {
        unsigned int n = 0;
        EVP_DigestFinal_ex(estado_->ctx.get(), d.data(), &n);
        // Ready for a new message, as a fresh object would be.
        estado_->pronto = EVP_DigestInit_ex(estado_->ctx.get(), EVP_sha256(), nullptr) == 1;
    }
    return d;
}

Resultado<std::array<std::uint8_t, 64>> blake2b_512(std::span<const std::uint8_t> dados) {
    Posse<EVP_MD_CTX, EVP_MD_CTX_free> ctx{EVP_MD_CTX_new()};
    std::array<std::uint8_t, 64> digest{};
    unsigned int n = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), dados.data(), dados.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &n) != 1 || n != digest.size())
        return falha("BLAKE2b-512 is not available");
    return digest;
}

std::string hex_sha256(const std::array<std::uint8_t, 32>& digest) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string s(64, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        s[2 * i] = HEX[digest[i] >> 4];
        s[2 * i + 1] = HEX[digest[i] & 15];
    }
    return s;
}

}  // namespace quintaver::base
