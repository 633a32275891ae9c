#!/usr/bin/env python3
"""The layer check catches each way an include or a system path can slip into a layer: each line below,
placed in a new file of core, must be reported against that file; the allowed lines must not be."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import verificar_camadas  # noqa: E402

RAIZ = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

RECUSADAS = [
    '#include "site/api.h"',
    "#include <site/api.h>",
    '#include "../site/api.h"',
    "#include <poll.h>",
    "#include <netinet/in.h>",
    'const char* estado = "/proc/self/status";',
    "#  include <sys/stat.h>",
    "#if defined(__linux__)",
    "#include <gtk/gtk.h>",
    "    fs::rename(temporario, destino, ec);",
    "    if (std::filesystem::exists(fs::symlink_status(p, ec))) return;",
    "    for (fs::directory_iterator it(pasta, ec), fim; it != fim; it.increment(ec)) {}",
    '    std::FILE* f = std::fopen(caminho.c_str(), "wbx");',
    "    std::ofstream saida(caminho);",
    "    const int fd = ::open(caminho.c_str(), O_RDONLY);",
]
ACEITAS = [
    "#include <vector>",
    "#include <nlohmann/json.hpp>",
    '#include "core/eventos.h"',
    '#include "plataforma/plataforma.h"',
    '#include "dados.h"',
    'const char* endereco = "https://exemplo.invalid/dev/proc";',
    '    const fs::path temporario = destino.parent_path() / (destino.filename().string() + ".tmp");',
    "    if (auto ec = plataforma::renomear(temporario, destino)) return falha(ec.message());",
    "    std::vector<int> v; v.erase(std::remove(v.begin(), v.end(), 0), v.end());",
    "    // fs::rename would not pass the seam.",
]


def ofensas_do_injetado(raiz, linha):
    injetado = os.path.join(raiz, "app", "core", "injetado.cpp")
    with open(injetado, "w", encoding="utf-8") as f:
        f.write(linha + "\n")
    return [o for o in verificar_camadas.verificar(raiz) if o.startswith("app/core/injetado.cpp:")]


def main():
    falhas = []
    with tempfile.TemporaryDirectory() as raiz:
        shutil.copytree(os.path.join(RAIZ, "app"), os.path.join(raiz, "app"),
                        ignore=shutil.ignore_patterns("icons"))
        for linha in RECUSADAS:
            if not ofensas_do_injetado(raiz, linha):
                falhas.append(f"not caught: {linha}")
        for linha in ACEITAS:
            for o in ofensas_do_injetado(raiz, linha):
                falhas.append(f"wrongly refused: {o}")
    for f in falhas:
        print(f)
    print(f"{len(falhas)} failed" if falhas else f"{len(RECUSADAS) + len(ACEITAS)} cases ok")
    return 1 if falhas else 0


if __name__ == "__main__":
    sys.exit(main())
