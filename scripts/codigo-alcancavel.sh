#!/usr/bin/env bash
# Lists the program's own functions that nothing reachable from main calls: the executable is linked
# with --gc-sections from objects built one section per function, and the sections the linker drops are
# named (only functions defined in app/, not inline or template copies). The file seam
# (definir_gancho_arquivo) is the one expected name. Build folder: build-gc/.
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$AQUI"
cmake -S . -B build-gc -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-ffunction-sections \
  -DQUINTAVER_TESTES=OFF -DQUINTAVER_BENCHMARKS=OFF >/dev/null
# The build's progress goes to the error stream: the output is only the names.
echo "codigo-alcancavel: building build-gc/quintaver" >&2
cmake --build build-gc -j "$(nproc)" --target quintaver >&2
# The final link again, without exporting every symbol (which would keep them all) and with the report.
LIGACAO="$(ninja -C build-gc -t commands quintaver | tail -1)"
LIGACAO="${LIGACAO//-Wl,--export-dynamic/}"
LIGACAO="${LIGACAO//-rdynamic/}"
LIGACAO="${LIGACAO#: && }"
LIGACAO="${LIGACAO% && :}"
cd build-gc
eval "$LIGACAO -o quintaver-gc -Wl,--gc-sections -Wl,--print-gc-sections" 2>&1 |
  sed -n "s/.*removing unused section '\.text\.\([^']*\)' in file 'app\/.*/\1/p" | sort -u > removidas.txt
# Strong definitions only (T, t): inline functions and template instances are weak (W) copies.
nm --defined-only app/*.a 2>/dev/null | awk '$2 == "T" || $2 == "t" { print $3 }' | sort -u > fortes.txt
# What is left of a removed function (its lambdas and their std::function glue) goes with it.
comm -12 removidas.txt fortes.txt | c++filt | grep '^quintaver::' | grep -v '{lambda' |
  grep -v '^quintaver::plataforma::definir_gancho_arquivo(' || true
