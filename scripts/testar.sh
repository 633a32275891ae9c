#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: unit tests (ctest), the page tests, end to end.
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$AQUI"

bash scripts/instalar-dependencias.sh testes
bash scripts/compilar.sh
# The vendor's deployment must link too: the same layer libraries, its own deployment values.
cmake --build build -j "$(nproc)" --target quintaver-producao

# As root, each unit test program has a process list of its own (tests/apoio/processos_proprios.h).
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 600)
# The tests that start threads, under ThreadSanitizer (the full sanitizer passes: scripts/sanitizadores.sh).
bash scripts/sanitizadores.sh fios

# The page tests install their npm packages when they are missing or the lock file has changed.
if [ -x tests/pagina/executar.sh ]; then
  tests/pagina/executar.sh
fi
# The window's tests read the running programs through the program, as the unit tests do: as root they
# too get a process list of their own. Only /proc is made private, not "/", which in a chroot is no mount
# point; where even that is refused they run without, and say so.
PROPRIOS=()
if [ "$(id -u)" -eq 0 ]; then
  PROPRIOS=(unshare --pid --fork --kill-child --mount --propagation unchanged --
    sh -c 'mount --make-rprivate /proc && mount -t proc -o nosuid,nodev,noexec proc /proc && exec "$@"' sh)
  if ! motivo="$("${PROPRIOS[@]}" true 2>&1)"; then
    echo "the window's tests see the machine's processes (no process list of their own: ${motivo:-refused})"
    PROPRIOS=()
  fi
fi
if [ -x tests/e2e/executar.sh ]; then
  "${PROPRIOS[@]}" tests/e2e/executar.sh
fi
echo "todos os testes passaram"
