#pragma once

// Codings the tests need to build their fixtures: the program only ever decodes Base64, so the encoding
// is the library's, and a file's digest is what the program's own streaming SHA-256 gives.

#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/codificacao.h"

namespace quintaver::testes {

// Standard Base64 with padding.
inline std::string base64(std::span<const std::uint8_t> bytes) {
    std::string saida(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(saida.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    saida.resize(static_cast<std::size_t>(n));
    return saida;
}
inline std::string base64(std::string_view bytes) {
    return base64({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// SHA-256 of the bytes as 64 lower-case hexadecimal digits, as the signed records carry it.
inline std::string sha256_hex(std::string_view bytes) {
    base::Sha256 resumo;
    resumo.atualizar(bytes);
    return base::hex_sha256(resumo.finalizar());
}

}  // namespace quintaver::testes
