// Times the base wrappers on real files, for bench/sha256_zip.sh to compare with the reference tools.
//   bench_medir_base sha <file>             the file copied aside with its SHA-256, as an effect package is
//   bench_medir_base zip <archive> <folder> extraction of the whole archive
// Prints the elapsed seconds of the best of `QV_REPETICOES` runs (default 3).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/codificacao.h"
#include "base/zip.h"
#include "plataforma/plataforma.h"

namespace {

template <class F>
double melhor_tempo(int repeticoes, F&& f) {
    double melhor = 1e300;
    for (int i = 0; i < repeticoes; ++i) {
        const auto inicio = std::chrono::steady_clock::now();
        if (!f()) return -1;
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - inicio;
        melhor = std::min(melhor, d.count());
    }
    return melhor;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quintaver::base;
    const std::string modo = argc > 1 ? argv[1] : "";
    const char* env = std::getenv("QV_REPETICOES");
    const int repeticoes = env != nullptr ? std::max(1, std::atoi(env)) : 3;
    double t = -1;
    if (modo == "sha" && argc == 3) {
        std::string hex;
        t = melhor_tempo(repeticoes, [&] {
            auto r = quintaver::plataforma::copiar_com_sha256(argv[2]);
            if (!r) std::fprintf(stderr, "%s\n", r.error().erro.message().c_str());
            if (r) hex = hex_sha256(r->sha256);
            return r.has_value();
        });
        std::fprintf(stderr, "%s\n", hex.c_str());
    } else if (modo == "zip" && argc == 4) {
        t = melhor_tempo(repeticoes, [&] {
            std::error_code ec;
            std::filesystem::remove_all(argv[3], ec);
            auto r = extrair_zip(argv[2], argv[3]);
            if (!r) std::fprintf(stderr, "%s\n", r.error().texto.c_str());
            return r.has_value();
        });
    } else {
        std::fprintf(stderr, "usage: %s sha <file> | zip <archive> <folder>\n", argv[0]);
        return 2;
    }
    if (t < 0) return 1;
    std::printf("%.6f\n", t);
    return 0;
}
