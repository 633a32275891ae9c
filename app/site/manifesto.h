#pragma once

// Signed manifests: the RSA signature over the claims, and the claims themselves.

#include <cstdint>
#include <string_view>

#include "base/resultado.h"
#include "site/registros.h"

namespace quintaver::site {

// Verifies `manifesto` (as InfoUpdate gave it) against `assinatura` with the built-in key and checks its
// content for `produto_esperado` at `agora_ms`. Failure text already translated.
Resultado<Claims> verificar_manifesto(std::string_view manifesto, std::string_view assinatura,
                                      std::string_view produto_esperado, std::int64_t agora_ms);
// 2 to 4 dot-separated pieces of 1 to 6 ASCII digits.
bool versao_valida(std::string_view versao);

// verificar_manifesto with another public key (PEM SubjectPublicKeyInfo).
Resultado<Claims> verificar_manifesto(std::string_view chave_pem, std::string_view manifesto,
                                      std::string_view assinatura, std::string_view produto_esperado,
                                      std::int64_t agora_ms);

}  // namespace quintaver::site
