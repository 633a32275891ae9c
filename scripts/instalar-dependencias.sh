#!/usr/bin/env bash
# Installs the Debian packages that a task needs. Idempotent, and it asks apt (and so the network) only
# when a package is missing: once set up, the machine can run everything offline.
#   instalar-dependencias.sh programa   building and running the program (the run command)
#   instalar-dependencias.sh [testes]   that, and what the tests, the benchmarks and the checks use
# The page tests' npm packages are installed by tests/pagina/executar.sh.
set -euo pipefail

PROGRAMA=(
  build-essential cmake pkg-config ninja-build
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  nlohmann-json3-dev libzip-dev libbrotli-dev libexpected-dev libasio-dev libcpp-httplib-dev
  xvfb xauth dbus-x11 at-spi2-core fonts-noto-cjk fonts-dejavu-core
)
TESTES=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  webkit2gtk-driver x11-utils imagemagick openbox xdg-utils libglib2.0-bin chromium
  zip unzip brotli minisign procps psmisc time python3 strace clang-format
  libxtst6 libxfixes3
)

case "${1:-testes}" in
  programa) PACOTES=("${PROGRAMA[@]}") ;;
  testes) PACOTES=("${PROGRAMA[@]}" "${TESTES[@]}") ;;
  *) echo "uso: $0 [programa|testes]" >&2; exit 2 ;;
esac

# dpkg-query lists the packages it knows with their state; the ones it does not list are not installed.
mapfile -t INSTALADOS < <(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${PACOTES[@]}" 2>/dev/null |
  awk '$1 == "installed" { print $2 }')
FALTAM=()
for p in "${PACOTES[@]}"; do
  [[ " ${INSTALADOS[*]} " == *" $p "* ]] || FALTAM+=("$p")
done
# Node.js drives the page tests; the machine image usually carries a newer one than Debian's.
if [ "${1:-testes}" = testes ] && { ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; }; then
  FALTAM+=(nodejs npm)
fi
[ ${#FALTAM[@]} -eq 0 ] && exit 0

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update
"${SUDO[@]}" apt-get install -y --no-install-recommends "${FALTAM[@]}"
