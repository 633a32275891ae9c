#!/usr/bin/env bash
# Runs the page tests: the five page files in Debian's chromium with a fake page bridge.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund
fi
exec node --test testes/*.test.js
