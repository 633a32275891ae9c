#!/usr/bin/env bash
# Runs the page tests: the five page files in Debian's chromium with a fake page bridge. The npm packages
# are installed when missing or when package-lock.json has changed since (npm ci empties node_modules first,
# so it runs only then; afterwards the tests need no network).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
marca=node_modules/.quintaver-lock.sha256
if ! sha256sum --check --status "$marca" 2>/dev/null; then
  npm ci --no-audit --no-fund
  sha256sum package-lock.json > "$marca"
fi
exec node --test testes/*.test.js
