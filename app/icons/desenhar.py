#!/usr/bin/env python3
"""Draws the product's mark (the same geometry as quintaver.svg, in a 32-unit square) into the PNG
images the installer takes from this folder, and joins the Windows icon file with ImageMagick.
Run it again after changing the drawing: python3 desenhar.py"""

import math
import os
import struct
import subprocess
import zlib

AQUI = os.path.dirname(os.path.abspath(__file__))


def degrade(t):
    paradas = [(220, 38, 38), (239, 68, 68), (249, 115, 22)]
    t = min(max(t, 0.0), 1.0)
    a, b, u = (paradas[0], paradas[1], t * 2) if t < 0.5 else (paradas[1], paradas[2], (t - 0.5) * 2)
    return tuple(a[i] + (b[i] - a[i]) * u for i in range(3))


def no_quadrado(x, y):
    r, x0, y0, x1, y1 = 7, 1, 1, 31, 31
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    cx, cy = min(max(x, x0 + r), x1 - r), min(max(y, y0 + r), y1 - r)
    return math.hypot(x - cx, y - cy) <= r


def distancia_segmento(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    u = min(max(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0), 1.0)
    return math.hypot(px - (ax + u * dx), py - (ay + u * dy))


def desenhar(lado, amostras=4):
    escala = 32.0 / lado
    linhas = []
    for y in range(lado):
        linha = bytearray([0])
        for x in range(lado):
            r = g = b = a = 0.0
            for sy in range(amostras):
                for sx in range(amostras):
                    px, py = (x + (sx + 0.5) / amostras) * escala, (y + (sy + 0.5) / amostras) * escala
                    if not no_quadrado(px, py):
                        continue
                    marca = abs(math.hypot(px - 15, py - 15) - 8) <= 1.6 or \
                        distancia_segmento(px, py, 18.5, 18.5, 24, 24) <= 1.6
                    cor = degrade((px - 7) / 18) if marca else (11, 12, 16)
                    r, g, b, a = r + cor[0], g + cor[1], b + cor[2], a + 1
            if a:
                linha += bytes([round(r / a), round(g / a), round(b / a), round(255 * a / amostras ** 2)])
            else:
                linha += bytes(4)
        linhas.append(bytes(linha))
    return linhas


def gravar_png(caminho, lado):
    def bloco(tipo, dados):
        return struct.pack(">I", len(dados)) + tipo + dados + struct.pack(">I", zlib.crc32(tipo + dados))
    cabecalho = struct.pack(">IIBBBBB", lado, lado, 8, 6, 0, 0, 0)
    dados = zlib.compress(b"".join(desenhar(lado)), 9)
    with open(caminho, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + bloco(b"IHDR", cabecalho) + bloco(b"IDAT", dados) + bloco(b"IEND", b""))


def main():
    for nome, lado in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        gravar_png(os.path.join(AQUI, nome), lado)
    temporarios = []
    for lado in (16, 24, 32, 48, 64, 256):
        caminho = os.path.join(AQUI, f".icone-{lado}.png")
        gravar_png(caminho, lado)
        temporarios.append(caminho)
    try:
        subprocess.run(["convert", *temporarios, os.path.join(AQUI, "icon.ico")],
                       check=True)
    finally:
        for caminho in temporarios:
            os.remove(caminho)


if __name__ == "__main__":
    main()
