"""End to end: signing in as a user does. The real program against the local stand-in of the site
(on the development build's fixed address), the short code approved on the stand-in's own page,
a restart that keeps the session, and signing out. Run by executar.sh inside xvfb-run."""

import os
import re
import signal
import ssl
import subprocess
import sys
import tempfile
import traceback
import urllib.parse
import urllib.request

from janela_e2e import (AQUI, EXECUTAVEL, RAIZ, esperar, falhas, porta_livre, preparar_ambiente, salvar_captura,
                        verificar, _porta_aberta)
from webdriver import Sessao

SITE_SIMULADO = os.environ.get("QV_SITE_SIMULADO", os.path.join(RAIZ, "build", "site-simulado"))
CA = os.path.join(RAIZ, "ferramentas", "site-simulado", "chaves-desenvolvimento", "ca.pem")
EMAIL = "dev@quintaver.test"


def visivel(sessao, id_):
    return sessao.executar(f"const e = document.getElementById('{id_}'); return !!e && !e.closest('[hidden]');")


def abrir_sessao(porta_driver):
    return Sessao(porta_driver, os.path.join(AQUI, "envoltorio.sh"), ["--automation"])


def encerrar_programa(sessao, raiz):
    """Ends the driver's session and the program itself, so that the next start is a first instance."""
    sessao.encerrar()
    try:
        pid = int(open(os.path.join(raiz, "status.pid")).read())
        os.kill(pid, signal.SIGTERM)
    except (OSError, ValueError):
        return
    esperar(lambda: not os.path.exists(f"/proc/{pid}"), 10)


def aprovar_no_navegador(endereco):
    """What the user does in the browser: opens the address and presses "Aprovar"."""
    contexto = ssl.create_default_context(cafile=CA)
    with urllib.request.urlopen(endereco, context=contexto, timeout=10) as r:
        pagina = r.read().decode()
    acao = re.search(r'<form method="post" action="([^"]*)"', pagina).group(1)
    campos = dict(re.findall(r'<input type="hidden" name="([^"]*)" value="([^"]*)"', pagina))
    destino = urllib.parse.urljoin(endereco, acao)
    pedido = urllib.request.Request(destino, data=urllib.parse.urlencode(campos).encode(), method="POST")
    with urllib.request.urlopen(pedido, context=contexto, timeout=10) as r:
        return r.status


def main():
    raiz = tempfile.mkdtemp(prefix="qv-e2e-login-")
    env, aberturas = preparar_ambiente(raiz)
    processos, sessao = [], None
    sessao_bin = os.path.join(env["APPDATA"], "Quintaver", "App", "sessao.bin")
    try:
        processos.append(subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
        site = subprocess.Popen([SITE_SIMULADO, "--porta", "8443"], stdout=subprocess.PIPE, text=True)
        processos.append(site)
        verificar(site.stdout.readline().strip() == "porta 8443", "the stand-in site listens on 8443")

        porta = porta_livre()
        env_driver = dict(env, QV_EXECUTAVEL=EXECUTAVEL, QV_STATUS=os.path.join(raiz, "status"))
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={porta}"], env=env_driver,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, start_new_session=True)
        processos.append(driver)
        esperar(lambda: _porta_aberta(porta), 10)

        sessao = abrir_sessao(porta)
        verificar(esperar(lambda: visivel(sessao, "tela-login"), 20), "signed out at first: the sign-in screen")
        sessao.clicar("#btn-entrar")
        codigo = esperar(lambda: visivel(sessao, "login-espera") and
                         sessao.executar("return document.getElementById('login-codigo').textContent;"), 15)
        verificar(bool(codigo), "the short code is shown", str(codigo))
        endereco = esperar(lambda: os.path.exists(aberturas) and
                           next((l.strip() for l in open(aberturas) if "/app/autorizar" in l), None), 10)
        verificar(bool(endereco) and endereco.startswith("https://localhost:8443/"),
                  "the browser is asked to open the site's approval page", str(endereco))
        verificar(aprovar_no_navegador(endereco) == 200, "the approval page accepts the user's approval")
        conta = esperar(lambda: visivel(sessao, "tela-app") and
                        sessao.executar("return document.getElementById('conta-email').textContent;"), 30)
        verificar(conta == EMAIL, "after the approval the list shows the account", str(conta))
        verificar(os.path.exists(sessao_bin), "the session file is written")
        salvar_captura(sessao, "lista-com-conta.png")
        encerrar_programa(sessao, raiz)
        sessao = None

        sessao = abrir_sessao(porta)
        conta = esperar(lambda: visivel(sessao, "tela-app") and
                        sessao.executar("return document.getElementById('conta-email').textContent;"), 30)
        verificar(conta == EMAIL, "after a restart the user is still signed in", str(conta))

        sessao.clicar("#btn-conta")
        esperar(lambda: visivel(sessao, "btn-sair"), 5)
        sessao.clicar("#btn-sair")
        verificar(esperar(lambda: visivel(sessao, "tela-login"), 20), "signing out shows the sign-in screen")
        verificar(esperar(lambda: not os.path.exists(sessao_bin), 5), "signing out deletes the session file")
    except Exception:
        traceback.print_exc()
        falhas.append("exception")
    finally:
        if sessao:
            encerrar_programa(sessao, raiz)
        for p in reversed(processos):
            try:
                p.terminate()
                p.wait(5)
            except Exception:
                p.kill()
        subprocess.run(["rm", "-rf", raiz])
    if falhas:
        print(f"{len(falhas)} check(s) failed: " + "; ".join(falhas))
        return 1
    print("sign-in end-to-end: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
