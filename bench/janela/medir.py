"""Measures a window program: seconds from its exec to its first command (the first open of a marker
file by the program's own process, seen through strace) and the peak PSS summed over its process tree."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def arvore(raiz):
    filhos = {}
    for nome in os.listdir("/proc"):
        if not nome.isdigit():
            continue
        try:
            with open(f"/proc/{nome}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        filhos.setdefault(ppid, []).append(int(nome))
    pids, pendentes = [], [raiz]
    while pendentes:
        p = pendentes.pop()
        pids.append(p)
        pendentes.extend(filhos.get(p, []))
    return pids


def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for linha in f:
                    if linha.startswith("Pss:"):
                        total += int(linha.split()[1])
                        break
        except OSError:
            pass
    return total


def uma_vez(comando, marca, env, duracao=8.0):
    pasta = tempfile.mkdtemp(prefix="bench-janela-")
    log = os.path.join(pasta, "strace.log")
    tracer = subprocess.Popen(["strace", "-ttt", "-e", "trace=execve,openat", "-o", log,
                               *comando], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pico = 0
    vistos = set()
    fim = time.monotonic() + duracao
    while time.monotonic() < fim and tracer.poll() is None:
        filhos = [p for p in arvore(tracer.pid) if p != tracer.pid]
        vistos.update(filhos)
        pico = max(pico, pss_kib(filhos))
        time.sleep(0.05)
    # The program first; its helper processes end with it. Whatever is left (a zombie nobody reaps
    # keeps strace waiting in some containers) is ended by its id.
    for p in arvore(tracer.pid):
        if p != tracer.pid and p in vistos:
            try:
                os.kill(p, 15)
            except OSError:
                pass
            break
    try:
        tracer.wait(3)
    except subprocess.TimeoutExpired:
        tracer.kill()
        tracer.wait()
    for p in vistos:
        try:
            os.kill(p, 9)
        except OSError:
            pass
    inicio = primeiro = None
    principal = None
    with open(log) as f:
        for linha in f:
            partes = linha.split(None, 1)
            if len(partes) < 2:
                continue
            pid, instante, chamada = 0, float(partes[0]), partes[1]
            if inicio is None and chamada.startswith("execve(") and "= 0" in chamada:
                inicio, principal = instante, pid
            elif pid == principal and chamada.startswith("openat(") and marca in chamada:
                primeiro = instante
                break
    shutil.rmtree(pasta, ignore_errors=True)
    return (None if primeiro is None else primeiro - inicio), pico


def medir(nome, comando, marca, env, vezes):
    tempos, picos = [], []
    for _ in range(vezes):
        t, p = uma_vez(comando, marca, env)
        if t is not None:
            tempos.append(t)
        picos.append(p)
    return nome, (statistics.median(tempos) if tempos else None), statistics.median(picos), len(tempos)


def main():
    programa, minima, vezes = sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 5
    pagina = sys.argv[4] if len(sys.argv) > 4 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
    raiz = tempfile.mkdtemp(prefix="bench-janela-casa-")
    env = dict(os.environ)
    for variavel, pasta in {"HOME": "casa", "XDG_RUNTIME_DIR": "runtime", "XDG_CONFIG_HOME": "config",
                            "XDG_DATA_HOME": "dados", "XDG_CACHE_HOME": "cache", "LOCALAPPDATA": "local",
                            "APPDATA": "appdata", "TMPDIR": "tmp"}.items():
        os.makedirs(os.path.join(raiz, pasta), mode=0o700, exist_ok=True)
        env[variavel] = os.path.join(raiz, pasta)
    marca_minima = os.path.join(raiz, "primeiro-comando")
    try:
        linhas = [
            # The page's commands begin with idioma; its answer starts estado_fila, which reads fila.json.
            medir("quintaver", [programa], "fila.json", env, vezes),
            medir("janela minima (GTK + WebKitGTK)", [minima, marca_minima, os.path.abspath(pagina)], "primeiro-comando", env, vezes),
        ]
    finally:
        shutil.rmtree(raiz, ignore_errors=True)
    print(f"{'program':34} {'start -> first command':>24} {'peak PSS (tree)':>18}")
    for nome, tempo, pico, validos in linhas:
        t = f"{tempo * 1000:.0f} ms" if tempo is not None else "n/a"
        print(f"{nome:34} {t:>24} {pico / 1024:>15.1f} MiB   ({validos}/{vezes} runs)")
    (_, t1, p1, _), (_, t2, p2, _) = linhas
    if t1 and t2:
        print(f"ratio quintaver / minimal: time {t1 / t2:.2f}x, PSS {p1 / p2:.2f}x")


if __name__ == "__main__":
    main()
