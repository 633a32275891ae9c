#!/usr/bin/env bash
# Runs the unit tests under sanitizers, each in a build folder of its own:
#   endereco  AddressSanitizer + UndefinedBehaviorSanitizer, every unit test (build-asan/)
#   fios      ThreadSanitizer, the tests that start threads (build-tsan/): the task runtime, the operation
#             lock and the HTTP client from several threads (base); the queue, atomic writes, the
#             language decision and the session file from several threads or processes (core); the
#             background loop and the commands run as tasks (programa). Only these three test programs
#             are built, so this stays quick enough for CI.
# With no argument, both. A finding fails the run.
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$AQUI"

NUCLEOS="${NUCLEOS:-$(nproc)}"  # jobs for the build and ctest
GERADOR=()
command -v ninja >/dev/null 2>&1 && GERADOR=(-G Ninja)

configurar() {  # pasta, flags[, optimisation and debug flags]
  local pasta="$1" flags="$2" otimizacao="${3:--O2 -g}" gerador=()
  [ -f "$pasta/CMakeCache.txt" ] || gerador=("${GERADOR[@]}")
  cmake -S . -B "$pasta" "${gerador[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUINTAVER_BENCHMARKS=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$otimizacao -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$otimizacao -DNDEBUG" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
}

endereco() {
  local flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  configurar build-asan "$flags"
  cmake --build build-asan -j "$NUCLEOS"
  # Leaks are not looked for: GTK, WebKit and fontconfig keep process-wide caches that they never free.
  (cd build-asan &&
    ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --output-on-failure -j "$NUCLEOS" --timeout 900)
}

fios() {
  # -O1 and line tables only: reports keep their lines, and the build takes about a third less time.
  configurar build-tsan "-fsanitize=thread -fno-omit-frame-pointer" "-O1 -g1"
  cmake --build build-tsan -j "$NUCLEOS" --target testes_base testes_core testes_programa
  # Recent kernels randomise more address bits than this ThreadSanitizer maps: run without randomisation.
  local sem_aslr=()
  if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
    sem_aslr=(setarch "$(uname -m)" -R)
  fi
  local programa filtro
  while read -r programa filtro; do
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$AQUI/scripts/tsan-supressoes.txt" \
      "${sem_aslr[@]}" "build-tsan/tests/$programa" --gtest_filter="$filtro"
  done <<'FIM'
base/testes_base Tarefas.*:TravaOperacao.*:HttpConcorrente.*
core/testes_core Fila.*:Dados.*:Idioma.*:Sessao.*
programa/testes_programa Laco.*:CicloDeFundo.*:Despacho.*
FIM
}

case "${1:-todos}" in
  endereco) endereco ;;
  fios) fios ;;
  todos) endereco; fios ;;
  *) echo "uso: $0 [endereco|fios]" >&2; exit 2 ;;
esac
