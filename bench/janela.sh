#!/usr/bin/env bash
# Window start-up benchmark: time from process start to the page's first command, and peak PSS summed
# over the process tree, for the program and for a minimal GTK 3 + WebKitGTK window (bench/janela/).
# QV_EXECUTAVEL picks another build of the program; QV_VEZES the number of runs (median reported).
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
RAIZ="$(cd "$AQUI/.." && pwd)"
PROGRAMA="${QV_EXECUTAVEL:-$RAIZ/build/quintaver}"
MINIMA="$RAIZ/build/bench/janela_minima"
mkdir -p "$(dirname "$MINIMA")"
if [ ! -x "$MINIMA" ] || [ "$AQUI/janela/janela_minima.c" -nt "$MINIMA" ]; then
  cc -O2 -Wall "$AQUI/janela/janela_minima.c" -o "$MINIMA" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
echo "== window start-up (median of ${QV_VEZES:-5} runs)"
python3 "$AQUI/janela/medir.py" "$PROGRAMA" "$MINIMA" "${QV_VEZES:-5}" "$RAIZ/src"
