"""A real pointer and keyboard on the X display, as a user's hand would use them: XTest motion, button
and key events (the window manager and the toolkit see them as the hardware's), and the cursor shown
under the pointer (XFixes). Plain ctypes over the X libraries the toolkit already needs."""

import ctypes
import ctypes.util
import time


def _biblioteca(nome, soname):
    caminho = ctypes.util.find_library(nome) or soname
    return ctypes.CDLL(caminho)


_x11 = _biblioteca("X11", "libX11.so.6")
_xtst = _biblioteca("Xtst", "libXtst.so.6")
_xfixes = _biblioteca("Xfixes", "libXfixes.so.3")

_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XFree.argtypes = [ctypes.c_void_p]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]


class _ImagemCursor(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


_xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_ImagemCursor)
_xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]


class Ponteiro:
    """The display's one pointer and keyboard. Each step is flushed and given a moment to reach the clients."""

    def __init__(self, tela=None, passo=0.03):
        self._tela = _x11.XOpenDisplay(tela.encode() if tela else None)
        if not self._tela:
            raise RuntimeError("cannot open the X display")
        self._passo = passo

    def fechar(self):
        if self._tela:
            _x11.XCloseDisplay(self._tela)
            self._tela = None

    def _enviar(self):
        _x11.XSync(self._tela, 0)
        time.sleep(self._passo)

    def mover(self, x, y):
        _xtst.XTestFakeMotionEvent(self._tela, -1, int(x), int(y), 0)
        self._enviar()

    def apertar(self, botao=1):
        _xtst.XTestFakeButtonEvent(self._tela, botao, 1, 0)
        self._enviar()

    def soltar(self, botao=1):
        _xtst.XTestFakeButtonEvent(self._tela, botao, 0, 0)
        self._enviar()

    def arrastar(self, de, para, passos=10):
        """Press at `de`, move to `para` in small steps (as a hand does), release there."""
        self.mover(*de)
        self.apertar()
        for i in range(1, passos + 1):
            self.mover(de[0] + (para[0] - de[0]) * i / passos, de[1] + (para[1] - de[1]) * i / passos)
        time.sleep(0.2)
        self.soltar()

    def cursor(self):
        """The cursor shown now: (name, serial). The name is the theme's cursor name when the toolkit
        loaded a named cursor, else empty."""
        imagem = _xfixes.XFixesGetCursorImage(self._tela)
        if not imagem:
            return ("", 0)
        nome = (imagem.contents.name or b"").decode(errors="replace")
        serial = imagem.contents.cursor_serial
        _x11.XFree(imagem)
        return (nome, serial)

    def teclar(self, combinacao):
        """Presses a key as a hand does, with its modifiers held: "Tab", "Shift+Tab". The X server's
        keymap turns the keys into what the toolkit sees (Shift+Tab arrives as ISO_Left_Tab)."""
        codigos = []
        for nome in combinacao.split("+"):
            nome = {"Shift": "Shift_L"}.get(nome, nome)
            codigo = _x11.XKeysymToKeycode(self._tela, _x11.XStringToKeysym(nome.encode()))
            if not codigo:
                raise ValueError(f"no key for {nome!r}")
            codigos.append(codigo)
        for codigo in codigos:
            _xtst.XTestFakeKeyEvent(self._tela, codigo, 1, 0)
            self._enviar()
        for codigo in reversed(codigos):
            _xtst.XTestFakeKeyEvent(self._tela, codigo, 0, 0)
            self._enviar()
