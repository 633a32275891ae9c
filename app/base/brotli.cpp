#include "base/brotli.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "base/posse.h"

namespace quintaver::base {

namespace {}  // namespace

Resultado<std::string> descompactar_brotli(std::span<const std::uint8_t> dados,
                                           std::size_t tamanho_esperado) {
    Posse<BrotliDecoderState, BrotliDecoderDestroyInstance> estado(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!estado) return falha("Brotli: out of memory");
    std::string saida;
    // The hint sizes the buffer once; without it, start small and double.
    saida.resize(tamanho_esperado > 0 ? tamanho_esperado : std::max<std::size_t>(dados.size() * 4, 4096));
    std::size_t escrito = 0;
    const std::uint8_t* entrada = dados.data();
    std::size_t disponivel_entrada = dados.size();
    for (;;) {
        if (escrito == saida.size()) saida.resize(saida.size() * 2);
        std::size_t disponivel_saida = saida.size() - escrito;
        auto* proximo = reinterpret_cast<std::uint8_t*>(saida.data()) + escrito;
        const BrotliDecoderResult r = BrotliDecoderDecompressStream(
            estado.get(), &disponivel_entrada, &entrada, &disponivel_saida, &proximo, nullptr);
        escrito = saida.size() - disponivel_saida;
        switch (r) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (disponivel_entrada != 0) return falha("Brotli: data after the end of the stream");
                saida.resize(escrito);
                return saida;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                return falha("Brotli: truncated stream");
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return falha(std::string("Brotli: ") +
                             BrotliDecoderErrorString(BrotliDecoderGetErrorCode(estado.get())));
        }
    }
}

}  // namespace quintaver::base
