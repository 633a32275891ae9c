#!/usr/bin/env bash
# Runs the benchmarks and prints their ratios against the reference tools.
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$AQUI"
bash scripts/compilar.sh >/dev/null
for b in bench/*.sh; do
  bash "$b"
done
