#pragma once

// Signature verification. Both functions read the key anew at every call and never throw.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/resultado.h"

namespace quintaver::base {

enum class FalhaAssinatura {
    chave_invalida,  // the key cannot be read, or the verifier refuses it
    nao_confere,     // the signature does not verify (wrong length, wrong value, wrong encoding)
};

// The PEM SubjectPublicKeyInfo holds an RSA key that the verifier below accepts.
bool chave_rsa_valida(std::string_view chave_pem);

// RSASSA-PKCS1-v1_5 with SHA-256. `chave_pem` is a PEM SubjectPublicKeyInfo holding an RSA key.
// The signature must be exactly as long as the modulus.
Resultado<void, FalhaAssinatura> verificar_rsa_sha256(std::string_view chave_pem,
                                                      std::span<const std::uint8_t> mensagem,
                                                      std::span<const std::uint8_t> assinatura);

// Pure Ed25519 over `mensagem` with a raw 32-byte public key and a 64-byte signature.
Resultado<void, FalhaAssinatura> verificar_ed25519(std::span<const std::uint8_t> chave_publica,
                                                   std::span<const std::uint8_t> mensagem,
                                                   std::span<const std::uint8_t> assinatura);

}  // namespace quintaver::base
