#!/usr/bin/env bash
# Large inputs of the effect and log code, each run as its own process and measured with /usr/bin/time:
#  - a 1 GiB host log scanned by the post-update check and by the diagnostics report (time and peak
#    memory), against `grep -c` of the same file; goal: peak memory <= 64 MB, whatever the log's size;
#  - a 128 MB effect package installed by the elevated mode, against `sha256sum` + `unzip` of the same
#    file; goal: time ratio >= 0.5x, peak memory at most 16 MB above a run of the same executable that
#    installs nothing (its libraries alone take most of it).
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QV_BUILD:-$AQUI/build}"
LOGS="$BUILD/bench/bench_medir_logs"
EXE="$BUILD/quintaver"
if [ ! -x "$LOGS" ] || [ ! -x "$EXE" ]; then cmake --build "$BUILD" --target bench_medir_logs quintaver >/dev/null; fi

TRAB="$(mktemp -d "${TMPDIR:-/tmp}/qv-bench-XXXXXX")"
trap 'rm -rf "$TRAB"' EXIT
mkdir -p "$TRAB/logs"

python3 - "$TRAB" <<'PY'
import os, random, sys, zipfile
raiz = sys.argv[1]
rnd = random.Random(7)
linhas = []
for i in range(9000):
    linhas.append("2025-03-07 14:05:%02d.%03d [INFO] CEPHtmlEngine: request %08x handled for panel com.vendor.p%d\n"
                  % (i % 60, i % 1000, rnd.getrandbits(32), i % 17))
bloco = "".join(linhas).encode()
with open(os.path.join(raiz, "logs", "CEP12-PPRO.log"), "wb") as f:
    escrito = 0
    while escrito < (1 << 30):
        f.write(bloco)
        escrito += len(bloco)
    f.write(b"2025-03-07 14:06:00.000 [ERROR] Signature verification failed for extension com.quintaver.brilho.\n")
# A plug-in that compresses to about half: random runs between repeated text.
with open(os.path.join(raiz, "Grande.aex"), "wb") as f:
    escrito = 0
    while escrito < (128 << 20):
        parte = rnd.randbytes(32768) + (b"MZ plug-in section " * 1725)
        f.write(parte)
        escrito += len(parte)
with zipfile.ZipFile(os.path.join(raiz, "grande.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    z.write(os.path.join(raiz, "Grande.aex"), "plugin/Grande.aex")
    z.writestr("LEIAME.txt", "leia\n")
os.remove(os.path.join(raiz, "Grande.aex"))
PY

# "seconds peak-kilobytes" of one run of the command; the command's output goes to $TRAB/saida.
medir() {
  /usr/bin/time -f "%e %M" -o "$TRAB/tempo" "$@" >"$TRAB/saida" 2>/dev/null
  cat "$TRAB/tempo"
}
melhor() {  # the run with the best time of 3
  local m="" t
  for _ in 1 2 3; do
    t=$(medir "$@")
    if [ -z "$m" ] || python3 -c "import sys; sys.exit(0 if float('${t% *}') < float('${m% *}') else 1)"; then m="$t"; fi
  done
  echo "$m"
}

log="$TRAB/logs/CEP12-PPRO.log"
grep_ref=$(melhor grep -c "Signature verification failed" "$log")
conf=$(melhor "$LOGS" conferencia "$TRAB/logs" com.quintaver.brilho)
[ "$(cat "$TRAB/saida")" = "recusa" ] || { echo "post-update check missed the refusal"; exit 1; }
diag=$(melhor "$LOGS" diagnostico "$TRAB/logs")
grep -q "com.quintaver.brilho" "$TRAB/saida" || { echo "diagnostics missed the refusal"; exit 1; }

pacote="$TRAB/grande.zip"
sha=$(sha256sum "$pacote" | cut -d' ' -f1)
export ProgramW6432="$TRAB/pf"
instalar() { rm -rf "$TRAB/pf"; "$EXE" --efeito-instalar "$pacote" "$sha" Grande 1.0.0 Grande.aex; }
ref() { rm -rf "$TRAB/ref"; sha256sum "$pacote" >/dev/null && unzip -o -q "$pacote" -d "$TRAB/ref"; }
export -f instalar ref
export EXE pacote sha TRAB
ocioso=$(medir "$EXE" --efeito-remover Grande Grande.aex)
pac_ref=$(melhor bash -c ref)
pac_nos=$(melhor bash -c instalar)
grep -q "quintaver-status 0" "$TRAB/saida" || { echo "install failed: $(cat "$TRAB/saida")"; exit 1; }
cmp -s "$TRAB/ref/plugin/Grande.aex" "$TRAB/pf/Adobe/Common/Plug-ins/7.0/MediaCore/Quintaver/Grande/Grande.aex" \
  || { echo "installed plug-in differs from unzip's"; exit 1; }

python3 - "$grep_ref" "$conf" "$diag" "$pac_ref" "$pac_nos" "$ocioso" <<'PY'
import sys
def par(t):
    s, k = t.split()
    return float(s), int(k) / 1024
g, c, d, pr, pn, oc = map(par, sys.argv[1:])
def log(nome, m):
    ok = m[1] <= 64
    print(f"{nome}: 1 GiB host log in {m[0]:.2f}s (grep -c {g[0]:.2f}s), peak memory {m[1]:.1f} MB "
          f"(goal <= 64 MB) " + ("OK" if ok else "ABOVE GOAL"))
log("post-update check", c)
log("diagnostics report", d)
r = pr[0] / pn[0]
ok = r >= 0.5 and pn[1] - oc[1] <= 16
print(f"effect install 128 MB package: reference sha256sum+unzip {pr[0]:.2f}s, ours {pn[0]:.2f}s, "
      f"time ratio {r:.2f}x (goal >= 0.5x), peak memory {pn[1]:.1f} MB, {pn[1] - oc[1]:.1f} MB above "
      f"an idle run (goal <= 16 MB) " + ("OK" if ok else "BELOW GOAL"))
PY
