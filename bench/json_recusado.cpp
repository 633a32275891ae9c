// Peak memory and time of reading one answer that the program refuses, as a site answer of the largest
// size the site client accepts (4 MiB) is read: strictly, as a catalog.
//   bench_json_recusado <shape> [bytes]
// Shapes: "abertos" ("[[[[..." never closed), "aninhados" ("[[..]]" balanced), "vazios" ("[{},{},..]").
// Prints the shape, the body's size, the read's seconds and the process's peak resident size (the body
// included), each on one line.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "site/registros.h"

namespace {

std::string corpo(const std::string& forma, std::size_t bytes) {
    if (forma == "abertos") return std::string(bytes, '[');
    if (forma == "aninhados") return std::string(bytes / 2, '[') + std::string(bytes / 2, ']');
    if (forma == "vazios") {
        std::string s = "[";
        while (s.size() + 4 < bytes) s += "{},";
        return s + "{}]";
    }
    return {};
}

long pico_kib() {
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    return uso.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string forma = argc > 1 ? argv[1] : "";
    const std::size_t bytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4 * 1024 * 1024;
    const std::string texto = corpo(forma, bytes);
    if (texto.empty()) {
        std::fprintf(stderr, "usage: %s abertos|aninhados|vazios [bytes]\n", argv[0]);
        return 2;
    }
    const long antes = pico_kib();
    const auto inicio = std::chrono::steady_clock::now();
    auto lido = quintaver::site::ler_catalogo(texto);
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - inicio;
    std::printf("forma %s\ncorpo %.1f MiB\nsegundos %.3f\npico %.1f MiB (antes da leitura %.1f MiB)\n",
                forma.c_str(), static_cast<double>(texto.size()) / (1024 * 1024), d.count(),
                static_cast<double>(pico_kib()) / 1024, static_cast<double>(antes) / 1024);
    return lido ? 1 : 0;  // every shape must be refused
}
