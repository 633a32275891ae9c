#!/usr/bin/env python3
"""Checks that includes between app/ folders only point down the layers, that each folder includes
only the library and system headers on its allow-list, that only plataforma names the operating
system, and that the layers above it reach files only through plataforma's file operations (path
arithmetic is theirs). Every include form counts: "x/y.h", <x/y.h> and paths relative to the including
file.
Exit status 1 with one line per offence. `--raiz DIR` checks DIR/app instead of this repository's."""
import argparse
import os
import re
import sys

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

# The C++ standard library (and the C library through its <cxxx> names): allowed everywhere.
PADRAO = set("""
algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts
condition_variable coroutine deque exception execution expected filesystem format forward_list fstream
functional future initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale
map memory memory_resource mutex new numbers numeric optional ostream queue random ranges ratio regex
scoped_allocator semaphore set shared_mutex source_location span sstream stack stdexcept stop_token
streambuf string string_view syncstream system_error thread tuple type_traits typeindex typeinfo
unordered_map unordered_set utility valarray variant vector version
cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg cstddef
cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
""".split())

# Library headers each folder may name, as path prefixes (a prefix ending in "/" is a folder). JSON is
# a data format every layer reads; the rest belongs to the wrappers in base, the window in janela and
# the operating system in plataforma.
BIBLIOTECAS_COMUNS = ("nlohmann/",)
BIBLIOTECAS = {
    "base": ("curl/", "openssl/", "zip.h", "brotli/", "asio/", "asio.hpp", "tl/", "glib.h"),
    "plataforma": ("openssl/",),
    "implantacao": (),
    "core": (),
    "site": (),
    "extensions": (),
    "janela": ("gtk/", "gdk/", "glib.h", "glib-object.h", "gio/", "webkit2/"),
    "programa": (),
}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
MARCAS_DO_SISTEMA = re.compile(r'\b(__linux__|_WIN32|_WIN64|__APPLE__|__unix__)\b|\bstd::_Exit\b')
# Paths of the system's own pseudo file systems, in a string literal.
CAMINHOS_DO_SISTEMA = re.compile(r'"[^"\n]*(?<![\w.])/(proc|sys|dev)(/[^"\n]*)?"')

# The layers that reach files and folders only through plataforma's file operations, so that every one
# of those steps reports the system's error and passes the one fault seam. base's wrappers (the ZIP
# extraction) keep their own.
PELA_PLATAFORMA = {"core", "site", "extensions", "programa"}
CHAMADAS_DE_ARQUIVO = re.compile(
    r"\b(?:std::filesystem|fs)::(?:rename|remove|remove_all|create_directory|create_directories|"
    r"create_symlink|create_directory_symlink|create_hard_link|exists|is_regular_file|is_directory|"
    r"is_symlink|is_empty|is_other|is_fifo|copy|copy_file|copy_symlink|status|symlink_status|"
    r"directory_iterator|recursive_directory_iterator|file_size|last_write_time|permissions|resize_file|"
    r"space|canonical|weakly_canonical|read_symlink|temp_directory_path|current_path|equivalent|"
    r"hard_link_count)\b"
    r"|\b(?:std::)?(?:fopen|freopen|tmpfile|opendir)\s*\("
    r"|\bstd::(?:rename|basic_fstream|basic_ifstream|basic_ofstream|fstream|ifstream|ofstream)\b"
    r"|(?<![\w:])::(?:open|openat|creat|rename|renameat|unlink|unlinkat|rmdir|mkdir|stat|lstat|fstatat|"
    r"access|chmod|truncate|symlink|link)\s*\(")


def pasta_de(caminho, app):
    """The app folder (layer) a path lies in, or None when outside app/."""
    relativo = os.path.relpath(os.path.normpath(caminho), app)
    if relativo.startswith(".."):
        return None
    return relativo.split(os.sep, 1)[0]


def camada_incluida(alvo, aspas, arquivo, app):
    """The layer an include names, or None when it names no file of app/."""
    if aspas == '"':
        ao_lado = os.path.normpath(os.path.join(os.path.dirname(arquivo), alvo))
        if os.path.exists(ao_lado):
            return pasta_de(ao_lado, app)
    primeiro = os.path.normpath(alvo).split(os.sep, 1)[0]
    if primeiro in PERMITIDOS:
        return primeiro
    return None


def externo_permitido(pasta, alvo):
    if alvo in PADRAO:
        return True
    permitidos = BIBLIOTECAS_COMUNS + BIBLIOTECAS[pasta]
    if any(alvo == p or (p.endswith("/") and alvo.startswith(p)) for p in permitidos):
        return True
    # Any other header (POSIX, Linux, Windows) names the operating system: plataforma's alone.
    return pasta == "plataforma"


def verificar(raiz):
    app = os.path.join(raiz, "app")
    ofensas = []
    for pasta in sorted(os.listdir(app)):
        caminho = os.path.join(app, pasta)
        if not os.path.isdir(caminho) or pasta == "icons":
            continue
        if pasta not in PERMITIDOS:
            ofensas.append(f"app/{pasta}: a folder with no place in the layers")
            continue
        for base, _, arquivos in os.walk(caminho):
            for nome in sorted(arquivos):
                if not nome.endswith((".h", ".hpp", ".cpp", ".h.in")):
                    continue
                arquivo = os.path.join(base, nome)
                relativo = os.path.relpath(arquivo, raiz)
                with open(arquivo, encoding="utf-8") as f:
                    for n, linha in enumerate(f, 1):
                        onde = f"{relativo}:{n}"
                        m = INCLUDE.match(linha)
                        if m:
                            aspas, alvo = m.group(1), m.group(2).strip()
                            camada = camada_incluida(alvo, aspas, arquivo, app)
                            if camada is not None:
                                if camada != pasta and camada not in PERMITIDOS.get(pasta, set()):
                                    ofensas.append(f"{onde}: {pasta} includes {camada}: {linha.strip()}")
                            elif not externo_permitido(pasta, alvo):
                                ofensas.append(f"{onde}: {pasta} may not include <{alvo}>: {linha.strip()}")
                        if pasta in PELA_PLATAFORMA and CHAMADAS_DE_ARQUIVO.search(linha.split("//", 1)[0]):
                            ofensas.append(f"{onde}: {pasta} reaches files outside plataforma: {linha.strip()}")
                        if pasta == "plataforma":
                            continue
                        if MARCAS_DO_SISTEMA.search(linha) or CAMINHOS_DO_SISTEMA.search(linha):
                            ofensas.append(f"{onde}: system-specific code above plataforma: {linha.strip()}")
    return ofensas


def nomes_de_testes(raiz):
    """Test programs' sources are named one way: <what>_teste.cpp directly in tests/<folder>/."""
    ofensas = []
    for pasta in sorted(PERMITIDOS):
        caminho = os.path.join(raiz, "tests", pasta)
        if not os.path.isdir(caminho):
            continue
        for nome in sorted(os.listdir(caminho)):
            if nome.endswith(".cpp") and not nome.endswith("_teste.cpp"):
                ofensas.append(f"tests/{pasta}/{nome}: a test file is named <what>_teste.cpp")
    return ofensas


def main():
    argumentos = argparse.ArgumentParser(description=__doc__)
    argumentos.add_argument("--raiz", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    raiz = os.path.abspath(argumentos.parse_args().raiz)
    ofensas = verificar(raiz) + nomes_de_testes(raiz)
    for o in ofensas:
        print(o)
    print(f"{len(ofensas)} layer offences" if ofensas else "layers ok")
    return 1 if ofensas else 0


if __name__ == "__main__":
    sys.exit(main())
