#pragma once

// The page files compressed into the program at build time.

#include <cstdint>
#include <span>
#include <string_view>

namespace quintaver::base {

struct AtivoEmbutido {
    std::string_view nome;                 // file name, e.g. "index.html"
    std::span<const std::uint8_t> brotli;  // compressed bytes
    std::size_t tamanho;                   // size once decompressed
};

std::span<const AtivoEmbutido> ativos_embutidos();

}  // namespace quintaver::base
