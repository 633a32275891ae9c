#!/usr/bin/env python3
"""Checks that includes between app/ folders only point down the layers, and that only plataforma
names the operating system. Exit status 1 with one line per offence."""
import os
import re
import sys

RAIZ = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
APP = os.path.join(RAIZ, "app")

# Each folder and the folders it may include (its own is always allowed).
PERMITIDOS = {
    "base": set(),
    "plataforma": {"base"},
    "implantacao": set(),
    "core": {"base", "plataforma", "implantacao"},
    "site": {"base", "plataforma", "implantacao", "core"},
    "extensions": {"base", "plataforma", "implantacao", "core", "site"},
    "janela": {"base"},
    "programa": {"base", "plataforma", "implantacao", "core", "site", "extensions", "janela"},
}
# Headers and macros that only the platform layer may use.
DO_SISTEMA = re.compile(
    r'#\s*include\s*<(unistd|fcntl|pthread|spawn|signal|windows|dirent|sys/[a-z_]+)\.h>'
    r'|\b(__linux__|_WIN32|__APPLE__)\b|\bstd::_Exit\b')
INCLUDE = re.compile(r'#\s*include\s*"([a-z_]+)/[^"]+"')


def main():
    ofensas = []
    for pasta in sorted(os.listdir(APP)):
        caminho = os.path.join(APP, pasta)
        if not os.path.isdir(caminho) or pasta == "icons":
            continue
        if pasta not in PERMITIDOS:
            ofensas.append(f"app/{pasta}: a folder with no place in the layers")
            continue
        for base, _, arquivos in os.walk(caminho):
            for nome in arquivos:
                if not nome.endswith((".h", ".cpp", ".h.in")):
                    continue
                arquivo = os.path.join(base, nome)
                relativo = os.path.relpath(arquivo, RAIZ)
                with open(arquivo, encoding="utf-8") as f:
                    for n, linha in enumerate(f, 1):
                        m = INCLUDE.search(linha)
                        if m and m.group(1) != pasta and m.group(1) not in PERMITIDOS[pasta]:
                            ofensas.append(f"{relativo}:{n}: {pasta} includes {m.group(1)}: {linha.strip()}")
                        if pasta != "plataforma" and DO_SISTEMA.search(linha):
                            ofensas.append(f"{relativo}:{n}: system-specific code above plataforma: {linha.strip()}")
    for o in ofensas:
        print(o)
    print(f"{len(ofensas)} layer offences" if ofensas else "layers ok")
    return 1 if ofensas else 0


if __name__ == "__main__":
    sys.exit(main())
