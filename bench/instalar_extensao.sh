#!/usr/bin/env bash
# Install of a 50 MB, 200-entry extension package from the local site stand-in, from command to answer,
# against the floor on the same bytes from the same server: curl to a file + sha256sum + unzip.
# Best of 3 wall times each, process start included on both sides. Goal: ours <= 1.5x the floor.
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QV_BUILD:-$AQUI/build}"
INSTALAR="$BUILD/bench/bench_instalar_extensao"
SITE="$BUILD/site-simulado"
[ -x "$SITE" ] || SITE="$(find "$BUILD" -name site-simulado -type f -perm -u+x | head -1)"
if [ ! -x "$INSTALAR" ]; then cmake --build "$BUILD" --target bench_instalar_extensao >/dev/null; fi
CA="$AQUI/ferramentas/site-simulado/chaves-desenvolvimento/ca.pem"

TRAB="$(mktemp -d "${TMPDIR:-/tmp}/qv-bench-instalar-XXXXXX")"
PID_SITE=""
terminar() {
  if [ -n "$PID_SITE" ]; then kill "$PID_SITE" 2>/dev/null || true; wait "$PID_SITE" 2>/dev/null || true; fi
  rm -rf "$TRAB"
}
trap terminar EXIT

# The stand-in's own products plus one as large as a real panel with its assets.
python3 - "$AQUI/ferramentas/site-simulado/dados.json" "$TRAB/dados.json" <<'PY'
import json, sys
dados = json.load(open(sys.argv[1], encoding="utf-8"))
dados["extensoes"].append({
    "slug": "pesado", "bundle": "com.quintaver.pesado",
    "nome": {"pt": "Pesado", "en": "Heavy", "jp": "重い"},
    "hosts": ["premiere"], "versao": "1.0.0",
    "enchimento": {"entradas": 200, "bytes": 50 * 1024 * 1024},
})
json.dump(dados, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False)
PY

mkfifo "$TRAB/saida"
"$SITE" --porta 0 --dados "$TRAB/dados.json" >"$TRAB/saida" 2>/dev/null &
PID_SITE=$!
exec 3<"$TRAB/saida"
read -r _ PORTA <&3
BASE="https://localhost:$PORTA"
PACOTE="https://downloads.localhost:$PORTA/pacotes/pesado-1.0.0.zxp"
COOKIE=$(curl -s --cacert "$CA" -X POST -H 'Content-Type: application/json' -d '{}' "$BASE/_controle/sessao" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["valor"])')
# The stand-in builds each package once: build it before anything is timed.
curl -s --cacert "$CA" -o /dev/null "$PACOTE"

export APPDATA="$TRAB/appdata" LOCALAPPDATA="$TRAB/local" TMPDIR="$TRAB/tmp" HOME="$TRAB/casa"
mkdir -p "$APPDATA" "$LOCALAPPDATA" "$TMPDIR" "$HOME"

agora() { python3 -c 'import time; print(time.monotonic())'; }
melhor() {  # best wall time of 3 runs of the command; `preparar` runs before each, untimed
  local m="" preparar="$1"; shift
  for _ in 1 2 3; do
    eval "$preparar"
    local i f
    i=$(date +%s.%N)
    "$@" >/dev/null
    f=$(date +%s.%N)
    m=$(python3 -c "t=$f-$i; m='$m'; print(t if not m else min(t, float(m)))")
  done
  echo "$m"
}

limpar_nos='rm -rf "$APPDATA" "$LOCALAPPDATA"; mkdir -p "$APPDATA" "$LOCALAPPDATA"'
nos=$(melhor "$limpar_nos" "$INSTALAR" "$BASE" "$CA" "$COOKIE" pesado)
[ -f "$APPDATA/Adobe/CEP/extensions/com.quintaver.pesado/CSXS/manifest.xml" ] || { echo "the install left no copy"; exit 1; }

limpar_piso='rm -rf "$TRAB/piso"; mkdir -p "$TRAB/piso"'
piso=$(melhor "$limpar_piso" bash -c "curl -s --cacert '$CA' -o '$TRAB/piso/p.zxp' '$PACOTE' &&
  sha256sum '$TRAB/piso/p.zxp' && unzip -q -o '$TRAB/piso/p.zxp' -d '$TRAB/piso/x'")
diff -r "$TRAB/piso/x" "$APPDATA/Adobe/CEP/extensions/com.quintaver.pesado" >/dev/null ||
  { echo "installed tree differs from the package"; exit 1; }

python3 - "$piso" "$nos" <<'PY'
import sys
piso, nos = map(float, sys.argv[1:])
r = nos / piso
print(f"install 50 MB, 200 entries: floor (curl + sha256sum + unzip) {piso:.3f}s, ours {nos:.3f}s, "
      f"ratio {r:.2f}x (goal <= 1.5x) " + ("OK" if r <= 1.5 else "ABOVE GOAL"))
PY
