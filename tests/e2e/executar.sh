#!/usr/bin/env bash
# End-to-end tests of the program's window: Xvfb with a window manager, the real executable driven
# through WebKitWebDriver. QV_EXECUTAVEL picks another build of the program.
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
RAIZ="$(cd "$AQUI/../.." && pwd)"
export QV_EXECUTAVEL="${QV_EXECUTAVEL:-$RAIZ/build/quintaver}"
if [ ! -x "$QV_EXECUTAVEL" ]; then
  echo "e2e: $QV_EXECUTAVEL not built" >&2
  exit 1
fi
cd "$AQUI"
export PYTHONDONTWRITEBYTECODE=1
export QV_SITE_SIMULADO="${QV_SITE_SIMULADO:-$(dirname "$QV_EXECUTAVEL")/site-simulado}"
timeout -k 10 300 xvfb-run -a -s "-screen 0 1280x800x24" python3 janela_e2e.py
timeout -k 10 300 xvfb-run -a -s "-screen 0 1280x800x24" python3 login_e2e.py
