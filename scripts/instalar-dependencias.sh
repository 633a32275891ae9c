#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the run need. Idempotent.
set -euo pipefail

PACOTES=(
  build-essential cmake pkg-config ninja-build
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver libglib2.0-dev
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  nlohmann-json3-dev libzip-dev zip unzip libbrotli-dev brotli
  libexpected-dev libasio-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-utils imagemagick dbus-x11 at-spi2-core
  chromium fonts-noto-cjk fonts-dejavu-core
  procps psmisc time python3 minisign openbox strace clang-format
  libxtst6 libxfixes3
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${PACOTES[@]}"

# Node.js drives the page tests; the machine image usually carries a newer one than Debian's.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get install -y --no-install-recommends nodejs npm
fi

AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -f "$AQUI/tests/pagina/package.json" ]; then
  (cd "$AQUI/tests/pagina" && npm ci --no-audit --no-fund)
fi
