"""A small W3C WebDriver client over plain HTTP JSON, enough to drive the program's window."""

import base64
import json
import time
import urllib.error
import urllib.request

ELEMENTO = "element-6066-11e4-a52e-4f735466cecf"


class ErroWebDriver(Exception):
    pass


class Sessao:
    def __init__(self, porta, binario, argumentos=(), limite=60):
        self.base = f"http://127.0.0.1:{porta}"
        capacidades = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binario, "args": list(argumentos)}}}}
        resposta = self._pedir("POST", "/session", capacidades, limite)
        self.id = resposta["sessionId"]
        self._pedir("POST", f"/session/{self.id}/timeouts", {"script": 20000, "implicit": 0})

    def _pedir(self, metodo, caminho, corpo=None, limite=30):
        dados = None if corpo is None else json.dumps(corpo).encode()
        pedido = urllib.request.Request(self.base + caminho, data=dados, method=metodo,
                                        headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(pedido, timeout=limite) as r:
                valor = json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise ErroWebDriver(f"{metodo} {caminho}: {e.code} {e.read()[:500]!r}") from None
        if isinstance(valor, dict) and "sessionId" in valor:
            return valor
        return valor

    def executar(self, script, *args):
        return self._pedir("POST", f"/session/{self.id}/execute/sync", {"script": script, "args": list(args)})

    def executar_async(self, script, *args):
        return self._pedir("POST", f"/session/{self.id}/execute/async", {"script": script, "args": list(args)})

    def elemento(self, css):
        valor = self._pedir("POST", f"/session/{self.id}/element", {"using": "css selector", "value": css})
        return valor[ELEMENTO]

    def clicar(self, css):
        return self._pedir("POST", f"/session/{self.id}/element/{self.elemento(css)}/click", {})

    def clique_duplo(self, css):
        origem = {ELEMENTO: self.elemento(css)}
        passos = [{"type": "pointerMove", "duration": 0, "origin": origem, "x": 0, "y": 0}]
        passos += [{"type": t, "button": 0} for t in ("pointerDown", "pointerUp", "pointerDown", "pointerUp")]
        self._pedir("POST", f"/session/{self.id}/actions",
                    {"actions": [{"type": "pointer", "id": "rato", "parameters": {"pointerType": "mouse"},
                                  "actions": passos}]})
        self._pedir("DELETE", f"/session/{self.id}/actions")

    def captura(self):
        return base64.b64decode(self._pedir("GET", f"/session/{self.id}/screenshot"))

    def esperar(self, script, limite=15.0, intervalo=0.2, *args):
        # The limit only guards against a hang (see janela_e2e.PRAZO_MINIMO).
        fim = time.monotonic() + max(limite, 90)
        while True:
            valor = self.executar(script, *args)
            if valor:
                return valor
            if time.monotonic() > fim:
                raise AssertionError(f"timed out waiting for: {script}")
            time.sleep(intervalo)

    def encerrar(self):
        try:
            self._pedir("DELETE", f"/session/{self.id}", limite=10)
        except Exception:
            pass
