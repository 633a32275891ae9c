#pragma once

// Byte codings and digests: strict Base64 decoding, SHA-256, BLAKE2b-512.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"

namespace quintaver::base {

using Bytes = std::vector<std::uint8_t>;

// RFC 4648 standard alphabet; padding exactly where the length needs it; zero unused bits;
// no other character anywhere (white space included). The empty text decodes to no bytes.
Resultado<Bytes> base64_estrito(std::string_view texto);

// Streaming SHA-256.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void atualizar(std::string_view dados);
    std::array<std::uint8_t, 32> finalizar();

  private:
    struct Estado;
    std::unique_ptr<Estado> estado_;
};

// One-shot BLAKE2b-512 (the self-updater's signatures are made over it).
Resultado<std::array<std::uint8_t, 64>> blake2b_512(std::span<const std::uint8_t> dados);
// 64 lower-case hexadecimal digits.
std::string hex_sha256(const std::array<std::uint8_t, 32>& digest);

}  // namespace quintaver::base
