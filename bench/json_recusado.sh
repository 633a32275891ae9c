#!/usr/bin/env bash
# Peak memory and time of reading a refused 4 MiB site answer (the largest the site client accepts), one
# process per shape so that each peak is its own: nested brackets never closed, nested and closed, and a
# flat list of empty objects. The peak includes the 4 MiB body itself.
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QV_BUILD:-$AQUI/build}"
LER="$BUILD/bench/bench_json_recusado"
if [ ! -x "$LER" ]; then cmake --build "$BUILD" --target bench_json_recusado >/dev/null; fi
echo "== refused 4 MiB answers: peak resident size and read time"
for forma in abertos aninhados vazios; do
  "$LER" "$forma" | paste -sd ' ' -
done
