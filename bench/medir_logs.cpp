// Scans the host logs of a folder as the post-update check and the diagnostics report do, for
// bench/efeitos_grandes.sh to time and to measure the peak memory of.
//   bench_medir_logs conferencia <folder> <bundle id>   whether a log refuses the bundle
//   bench_medir_logs diagnostico <folder>               the refusal lines of the diagnostics report
// Prints what was found, so the script can check the result.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "extensions/conferencia.h"
#include "extensions/diagnostico.h"

int main(int argc, char** argv) {
    using namespace quintaver::extensions;
    const std::string modo = argc > 1 ? argv[1] : "";
    if (modo == "conferencia" && argc == 4) {
        std::printf("%s\n", recusa_nos_logs(argv[2], argv[3], 0) ? "recusa" : "nenhuma");
        return 0;
    }
    if (modo == "diagnostico" && argc == 3) {
        ::setenv("TMPDIR", argv[2], 1);
        for (const auto& linha : coletar_diagnostico(false, false).recusas)
            std::printf("%s\n", linha.c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: %s conferencia <folder> <bundle> | diagnostico <folder>\n", argv[0]);
    return 2;
}
