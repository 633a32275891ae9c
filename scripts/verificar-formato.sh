#!/usr/bin/env bash
# Fails when a C++ file of the repository differs from the committed .clang-format style.
# `bash scripts/verificar-formato.sh --corrigir` rewrites the files instead.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mapfile -t ARQUIVOS < <(git ls-files -co --exclude-standard '*.cpp' '*.h' | grep -v '^build')
if [ "${1:-}" = "--corrigir" ]; then
  clang-format -i "${ARQUIVOS[@]}"
else
  clang-format --dry-run --Werror "${ARQUIVOS[@]}"
  echo "format ok (${#ARQUIVOS[@]} files)"
fi
