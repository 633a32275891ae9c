#!/usr/bin/env bash
# Configures and builds into build/ (the deployment is desenvolvimento unless QUINTAVER_IMPLANTACAO says otherwise).
#   compilar.sh            everything: the program, the stand-in site, the tests and the benchmarks
#   compilar.sh programa   the program and the stand-in site only, which needs none of the test tools (a
#                          build/ configured earlier keeps its tests and benchmarks, unbuilt)
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$AQUI"
OPCOES=(-DQUINTAVER_IMPLANTACAO="${QUINTAVER_IMPLANTACAO:-desenvolvimento}")
if command -v ninja >/dev/null 2>&1 && [ ! -f build/CMakeCache.txt ]; then OPCOES+=(-G Ninja); fi
case "${1:-tudo}" in
  programa)
    [ -f build/CMakeCache.txt ] || OPCOES+=(-DQUINTAVER_TESTES=OFF -DQUINTAVER_BENCHMARKS=OFF)
    ALVOS=(--target quintaver site-simulado) ;;
  tudo)
    OPCOES+=(-DQUINTAVER_TESTES=ON -DQUINTAVER_BENCHMARKS=ON)
    ALVOS=() ;;
  *) echo "uso: $0 [programa]" >&2; exit 2 ;;
esac
cmake -S . -B build "${OPCOES[@]}"
cmake --build build -j "$(nproc)" "${ALVOS[@]}"
