#!/usr/bin/env bash
# Installs what the program needs, builds it, starts the local stand-in of the vendor's site and runs the
# program. Nothing here needs the network once the packages are installed.
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$AQUI"

bash scripts/instalar-dependencias.sh programa
bash scripts/compilar.sh programa

PIDS=()
terminar() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap terminar EXIT

if [ -x build/site-simulado ]; then
  build/site-simulado &
  PIDS+=($!)
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec_prog=(xvfb-run -a -s "-screen 0 1280x800x24" build/quintaver "$@")
else
  exec_prog=(build/quintaver "$@")
fi
"${exec_prog[@]}"
