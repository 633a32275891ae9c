#!/usr/bin/env bash
# Runs the benchmarks and prints their ratios against the reference tools.
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$AQUI"
# The build's progress goes to the error stream, so the output holds only the results; a first build
# of everything takes many minutes.
echo "benchmarks: building the program, the tests and the benchmarks" >&2
bash scripts/compilar.sh >&2
for b in bench/*.sh; do
  echo "benchmarks: running $b" >&2
  bash "$b"
done
