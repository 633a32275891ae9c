#!/usr/bin/env bash
# Configures and builds into build/ (the deployment is desenvolvimento unless QUINTAVER_IMPLANTACAO says otherwise).
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$AQUI"
GERADOR=()
if command -v ninja >/dev/null 2>&1 && [ ! -f build/CMakeCache.txt ]; then GERADOR=(-G Ninja); fi
cmake -S . -B build "${GERADOR[@]}" -DQUINTAVER_IMPLANTACAO="${QUINTAVER_IMPLANTACAO:-desenvolvimento}"
cmake --build build -j "$(nproc)"
