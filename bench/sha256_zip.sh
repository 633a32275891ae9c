#!/usr/bin/env bash
# A 50 MB file copied aside with its SHA-256, and extraction of a 200-entry 50 MB zip: our wrappers
# against `cp` then `openssl dgst -sha256`, and `unzip`, best of 3 runs each.
# Goals: SHA >= 0.9x, zip >= 0.8x throughput.
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QV_BUILD:-$AQUI/build}"
MEDIR="$BUILD/bench/bench_medir_base"
if [ ! -x "$MEDIR" ]; then cmake --build "$BUILD" --target bench_medir_base >/dev/null; fi

TRAB="$(mktemp -d "${TMPDIR:-/tmp}/qv-bench-XXXXXX")"
trap 'rm -rf "$TRAB"' EXIT

# Random-ish but compressible: random base64 lines repeated a few times with variations.
python3 - "$TRAB" <<'PY'
import os, random, sys
raiz = sys.argv[1]
rnd = random.Random(42)
def bloco(n):
    partes = []
    tamanho = 0
    while tamanho < n:
        linha = rnd.randbytes(48).hex() + " " + str(rnd.random()) + "\n"
        rep = linha * rnd.randint(1, 4)
        partes.append(rep)
        tamanho += len(rep)
    return "".join(partes)[:n].encode()
with open(os.path.join(raiz, "grande.bin"), "wb") as f:
    for _ in range(50):
        f.write(bloco(1 << 20))
os.makedirs(os.path.join(raiz, "arvore"))
for i in range(200):
    sub = os.path.join(raiz, "arvore", "d%02d" % (i % 20), "s%d" % (i % 3))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "f%03d.dat" % i), "wb") as f:
        f.write(bloco(50 * (1 << 20) // 200))
PY
(cd "$TRAB/arvore" && zip -q -r -6 "$TRAB/pacote.zip" .)

melhor() {  # best wall time of 3 runs of the command
  local m=""
  for _ in 1 2 3; do
    local i f
    i=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    f=$(date +%s.%N)
    m=$(python3 -c "import sys; t=$f-$i; m='$m'; print(t if not m else min(t, float(m)))")
  done
  echo "$m"
}

sha_ref=$(melhor bash -c "cp '$TRAB/grande.bin' '$TRAB/copia' && openssl dgst -sha256 '$TRAB/copia'")
# Both sides timed the same way, process start included.
export QV_REPETICOES=1
sha_nos=$(melhor "$MEDIR" sha "$TRAB/grande.bin")
esperado=$(openssl dgst -sha256 -r "$TRAB/grande.bin" | cut -d' ' -f1)
obtido=$("$MEDIR" sha "$TRAB/grande.bin" 2>&1 >/dev/null)
[ "$esperado" = "$obtido" ] || { echo "SHA-256 differs: $obtido vs $esperado"; exit 1; }

zip_ref=$(melhor bash -c "rm -rf '$TRAB/ref' && unzip -o -q '$TRAB/pacote.zip' -d '$TRAB/ref'")
zip_nos=$(melhor "$MEDIR" zip "$TRAB/pacote.zip" "$TRAB/nos")
diff -r "$TRAB/ref" "$TRAB/nos" >/dev/null || { echo "extracted trees differ"; exit 1; }

python3 - "$sha_ref" "$sha_nos" "$zip_ref" "$zip_nos" <<'PY'
import sys
sr, sn, zr, zn = map(float, sys.argv[1:])
def linha(nome, ref, nos, meta):
    r = ref / nos
    print(f"{nome}: reference {ref:.3f}s, ours {nos:.3f}s, throughput ratio {r:.2f}x (goal >= {meta}x) "
          + ("OK" if r >= meta else "BELOW GOAL"))
linha("copy with sha256 50 MB", sr, sn, 0.9)
linha("unzip 200 entries 50 MB", zr, zn, 0.8)
PY
