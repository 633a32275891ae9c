"""End to end: the real program's window under Xvfb (with a window manager), driven as a user would
through WebDriver. Run by executar.sh inside xvfb-run."""

import hashlib
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

from ponteiro import Ponteiro
from webdriver import Sessao

AQUI = os.path.dirname(os.path.abspath(__file__))
RAIZ = os.path.dirname(os.path.dirname(AQUI))
EXECUTAVEL = os.environ.get("QV_EXECUTAVEL", os.path.join(RAIZ, "build", "quintaver"))
SITE = os.environ.get("QV_SITE", "https://localhost:8443")
# The Xvfb screen: a maximized window fills it (the size may pass through other values on the way).
TELA_CHEIA = [1280, 800]
# The version the build gives the program: CMake's project version.
VERSAO = re.search(r"project\(quintaver VERSION ([0-9.]+)", open(os.path.join(RAIZ, "CMakeLists.txt")).read()).group(1)
ARQUIVOS_PAGINA = ["index.html", "styles.css", "idiomas.js", "icones.js", "app.js"]

falhas = []


def verificar(condicao, descricao, detalhe=""):
    print(("ok    " if condicao else "FALHA ") + descricao + (f"  [{detalhe}]" if detalhe and not condicao else ""),
          flush=True)
    if not condicao:
        falhas.append(descricao)


# A wait ends as soon as its condition holds; its limit only guards against a hang, so a busy machine
# never fails a check that a quiet one passes.
PRAZO_MINIMO = 90


def esperar(condicao, limite, intervalo=0.2):
    fim = time.monotonic() + max(limite, PRAZO_MINIMO)
    while time.monotonic() < fim:
        valor = condicao()
        if valor:
            return valor
        time.sleep(intervalo)
    return condicao()


def porta_livre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def preparar_ambiente(raiz):
    env = dict(os.environ)
    pastas = {"HOME": "casa", "XDG_RUNTIME_DIR": "runtime", "XDG_CONFIG_HOME": "config", "XDG_DATA_HOME": "dados",
              "XDG_CACHE_HOME": "cache", "LOCALAPPDATA": "local", "APPDATA": "appdata", "TMPDIR": "tmp"}
    for variavel, pasta in pastas.items():
        caminho = os.path.join(raiz, pasta)
        os.makedirs(caminho, mode=0o700, exist_ok=True)
        env[variavel] = caminho
    env["LANGUAGE"] = "pt_BR"
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    # A stand-in browser: the default https handler records every address it is given.
    aberturas = os.path.join(raiz, "aberturas.txt")
    navegador = os.path.join(raiz, "navegador.sh")
    with open(navegador, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{aberturas}"\n')
    os.chmod(navegador, 0o755)
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "navegador-teste.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Navegador de teste\n"
                f"Exec={navegador} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=navegador-teste.desktop\n"
                "x-scheme-handler/http=navegador-teste.desktop\n")
    return env, aberturas


def pasta_dados(env):
    return os.path.join(env["LOCALAPPDATA"], "Quintaver", "App")


def info_janela(env):
    r = subprocess.run(["xwininfo", "-name", "Quintaver"], env=env, capture_output=True, text=True)
    if r.returncode != 0:
        return None
    info = {}
    for linha in r.stdout.splitlines():
        if ":" in linha:
            chave, _, valor = linha.strip().partition(":")
            info[chave.strip()] = valor.strip()
    return info


def mapeada(env):
    info = info_janela(env)
    return info is not None and info.get("Map State") == "IsViewable"


def cor_em(x, y, env):
    r = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"], env=env,
                       capture_output=True, text=True)
    for linha in r.stdout.splitlines():
        if linha.startswith("0,0:"):
            return linha.split()[2].upper()
    return None


def encerrar(processo):
    if processo and processo.poll() is None:
        processo.terminate()
        try:
            processo.wait(5)
        except subprocess.TimeoutExpired:
            processo.kill()
            processo.wait()


def teste_primeira_pintura(env):
    """A direct start: the first colour shown is the configured background, never white."""
    # What an earlier self-update left behind; the start removes the installer, not an effect's package.
    downloads = os.path.join(pasta_dados(env), "downloads")
    os.makedirs(downloads, exist_ok=True)
    instalador = os.path.join(downloads, "quintaver-app-0.0.9-instalador")
    outro = os.path.join(downloads, "brilho-1.0.0.zip")
    for caminho in (instalador, outro):
        with open(caminho, "w") as f:
            f.write("x")
    processo = subprocess.Popen([EXECUTAVEL], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        cores = []
        fim = time.monotonic() + 15
        while time.monotonic() < fim:
            cor = cor_em(640, 560, env)
            if cor and (not cores or cores[-1] != cor):
                cores.append(cor)
            if cor not in (None, "#000000", "#0B0C10"):
                break
        visiveis = [c for c in cores if c != "#000000"]
        verificar(bool(visiveis), "the window appears", str(cores))
        verificar("#FFFFFF" not in cores, "no white flash before the page paints", str(cores))
        if visiveis:
            verificar(visiveis[0] in ("#0B0C10", "#050505"), "first paint is #0B0C10 (or already the page)",
                      str(cores))
        info = esperar(lambda: info_janela(env), 10)
        verificar(info is not None and info.get("Width") == "980" and info.get("Height") == "680",
                  "window is 980x680", str(info))
        if info:
            x, y = int(info.get("Absolute upper-left X", -1)), int(info.get("Absolute upper-left Y", -1))
            verificar((x, y) == ((1280 - 980) // 2, (800 - 680) // 2), "window is centred", f"{x},{y}")
        dicas = subprocess.run(["xprop", "-name", "Quintaver", "_MOTIF_WM_HINTS"], env=env, capture_output=True,
                               text=True).stdout
        verificar("0x2, 0x0" in dicas, "window asks for no system frame", dicas.strip())

        presenca = os.path.join(pasta_dados(env), "presenca.json")
        esperar(lambda: os.path.exists(presenca), 5)
        verificar(esperar(lambda: not os.path.exists(instalador), 5) and os.path.exists(outro),
                  "an earlier self-update's installer is deleted at start, other downloads stay")
        try:
            conteudo = open(presenca, encoding="utf-8").read()
        except OSError:
            conteudo = ""
        esperado = json.dumps({"protocol": True, "exe": os.path.realpath(EXECUTAVEL), "versao": VERSAO},
                              separators=(",", ":"))
        verificar(conteudo == esperado, "presenca.json", conteudo)
        registro_arquivo = os.path.join(env["XDG_CONFIG_HOME"], "quintaver", "registro.json")
        try:
            chaves = json.load(open(registro_arquivo))["chaves"]
            raiz = chaves["software\\classes\\quintaver"]["valores"]
            comando = chaves["software\\classes\\quintaver\\shell\\open\\command"]["valores"]
            valores = (raiz[""]["dados"], raiz["url protocol"]["dados"], comando[""]["dados"])
        except (OSError, KeyError, ValueError) as e:
            valores = repr(e)
        verificar(valores == ("URL:Quintaver App", "", f'"{os.path.realpath(EXECUTAVEL)}" "%1"'),
                  "URL protocol registered (three values)", str(valores))
    finally:
        encerrar(processo)


def geometria(env):
    """(x, y, width, height) of the window as the window system has it, or None."""
    info = info_janela(env)
    if not info:
        return None
    try:
        return tuple(int(info[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
    except (KeyError, ValueError):
        return None


def teste_redimensionar(env):
    """Without a system frame the window still resizes from its edges and corners with a real pointer,
    shows the resize cursors there, and stops at its minimum size; maximized, it has no edges."""
    processo = subprocess.Popen([EXECUTAVEL], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ponteiro = Ponteiro(env["DISPLAY"])
    try:
        inicio = esperar(lambda: mapeada(env) and geometria(env), 15)
        verificar(bool(inicio) and inicio[2:] == (980, 680), "the window starts at 980x680", str(inicio))
        if not inicio:
            return

        def depois_de(condicao):
            # The window manager applies the last size a moment after the release.
            return esperar(lambda: (lambda g: g if g and condicao(g) else None)(geometria(env)), 5) or geometria(env)

        # The cursor over each edge and corner, the page's own in the middle.
        x, y, w, h = inicio
        pontos = {"nw-resize": (x + 1, y + 1), "n-resize": (x + w // 2, y + 1), "ne-resize": (x + w - 2, y + 1),
                  "w-resize": (x + 1, y + h // 2), "e-resize": (x + w - 2, y + h // 2),
                  "sw-resize": (x + 1, y + h - 2), "s-resize": (x + w // 2, y + h - 2),
                  "se-resize": (x + w - 2, y + h - 2)}
        vistos = {}
        for nome, ponto in pontos.items():
            ponteiro.mover(*ponto)
            vistos[nome] = esperar(lambda: (lambda c: c if c == nome else None)(ponteiro.cursor()[0]), 2) \
                or ponteiro.cursor()[0]
        verificar(all(vistos[n] == n for n in pontos), "each edge and corner shows its resize cursor", str(vistos))
        ponteiro.mover(x + w // 2, y + h // 2)
        meio = esperar(lambda: (lambda c: c if not c.endswith("-resize") else None)(ponteiro.cursor()[0]), 2)
        verificar(bool(meio), "inside the page the cursor is no resize cursor", str(ponteiro.cursor()))

        # The right edge, 100 px outwards: only the width grows, the window stays in place.
        ponteiro.arrastar((x + w - 2, y + h // 2), (x + w + 98, y + h // 2))
        g = depois_de(lambda g: g[2] != w)
        verificar(g == (x, y, w + 100, h), "dragging the right edge by 100 px widens the window by 100 px",
                  f"{inicio} -> {g}")

        # The bottom-left corner, 60 px left and 40 px down: both sizes grow, the right edge stays.
        x, y, w, h = g
        ponteiro.arrastar((x + 1, y + h - 2), (x - 59, y + h + 38))
        g = depois_de(lambda g: g[3] != h)
        verificar(g == (x - 60, y, w + 60, h + 40), "dragging the bottom-left corner grows both sizes",
                  f"{(x, y, w, h)} -> {g}")

        # The top-left corner dragged far inwards: the window stops at 760x520, its right and bottom
        # edges where they were.
        x, y, w, h = g
        ponteiro.arrastar((x + 1, y + 1), (x + 600, y + 500))
        g = depois_de(lambda g: g[2] != w)
        verificar(g == (x + w - 760, y + h - 520, 760, 520),
                  "dragging the top-left corner inwards stops at the minimum 760x520", f"{(x, y, w, h)} -> {g}")

        # The bottom edge dragged up: still not below the minimum.
        x, y, w, h = g
        ponteiro.arrastar((x + w // 2, y + h - 2), (x + w // 2, y + h - 200))
        time.sleep(0.5)
        g = geometria(env)
        verificar(g == (x, y, 760, 520), "the bottom edge cannot make it shorter than 520", str(g))

        # Maximized (a double click on the title strip), the edges are gone; restored, they are back.
        ponteiro.mover(x + w // 3, y + 20)
        for _ in range(2):
            ponteiro.apertar()
            ponteiro.soltar()
        cheia = depois_de(lambda g: list(g[2:]) == TELA_CHEIA)
        verificar(cheia is not None and list(cheia[2:]) == TELA_CHEIA, "a double click on the strip maximizes",
                  str(cheia))
        ponteiro.mover(TELA_CHEIA[0] - 2, TELA_CHEIA[1] // 2)
        time.sleep(0.3)
        verificar(not ponteiro.cursor()[0].endswith("-resize"), "a maximized window shows no resize edge",
                  str(ponteiro.cursor()))
        ponteiro.arrastar((TELA_CHEIA[0] - 2, TELA_CHEIA[1] // 2), (TELA_CHEIA[0] - 200, TELA_CHEIA[1] // 2))
        time.sleep(0.5)
        g = geometria(env)
        verificar(g is not None and list(g[2:]) == TELA_CHEIA, "dragging a maximized window's edge changes nothing",
                  str(g))
    finally:
        ponteiro.fechar()
        encerrar(processo)


def teste_sem_tela(env):
    """Without a display the shell cannot start: status 101, the line on the error stream, no window."""
    sem_tela = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    r = subprocess.run([EXECUTAVEL], env=sem_tela, capture_output=True, text=True, timeout=30)
    verificar(r.returncode == 101 and r.stderr.startswith("falha ao abrir o Quintaver App: "),
              "no display: exit 101 with \"falha ao abrir o Quintaver App\"", f"{r.returncode} {r.stderr!r}")


def salvar_captura(sessao, nome):
    pasta = os.environ.get("QV_E2E_CAPTURAS")
    if pasta:
        os.makedirs(pasta, exist_ok=True)
        with open(os.path.join(pasta, nome), "wb") as f:
            f.write(sessao.captura())


def invocar(sessao, nome, args=None):
    return sessao.executar_async(
        "const feito = arguments[arguments.length - 1];"
        "window.ponte.invocar(arguments[0], arguments[1]).then("
        "  v => feito({ok: true, valor: v}),"
        "  e => feito({ok: false, tipo: typeof e, valor: e}));",
        nome, {} if args is None else args)


def abrir_url(sessao, url):
    return sessao.executar_async(
        "const feito = arguments[arguments.length - 1];"
        "window.ponte.abrirUrl(arguments[0]).then(v => feito({ok: true, valor: v}),"
        "  e => feito({ok: false, tipo: typeof e, valor: e}));", url)


def teste_ponte(sessao, env, aberturas, log_driver):
    sessao.esperar("return document.readyState === 'complete' && !!window.ponte", 20)
    tela = sessao.esperar(
        "for (const id of ['tela-login', 'tela-offline', 'tela-app']) {"
        "  const e = document.getElementById(id); if (e && e.offsetWidth > 0) return id; }"
        "return null;", 20)
    verificar(tela in ("tela-login", "tela-offline", "tela-app"), "the page shows its first screen", str(tela))

    with open(log_driver, errors="replace") as f:
        violacoes = [l for l in f if "Content Security Policy" in l or "Refused to" in l]
    verificar(not violacoes, "no CSP violation while the page loads", "".join(violacoes[:3]))

    r = invocar(sessao, "idioma")
    verificar(r == {"ok": True, "valor": "pt"}, "idioma answers through the dispatcher", str(r))
    r = sessao.executar_async(
        "const feito = arguments[arguments.length - 1];"
        "window.ponte.invocar('estado_fila', {}).then(v => feito(JSON.stringify(v)), e => feito(String(e)));")
    verificar(r == '{"fila":[],"hostsAbertos":[]}', "estado_fila answers {fila, hostsAbertos} in this order", str(r))
    r = invocar(sessao, "avisos_pendentes")
    verificar(r == {"ok": True, "valor": []}, "avisos_pendentes answers []", str(r))
    r = invocar(sessao, "login_site_cancelar")
    verificar(r == {"ok": True, "valor": None}, "login_site_cancelar answers null", str(r))
    for nome in ("Idioma", "nao_existe"):
        r = invocar(sessao, nome)
        verificar(not r["ok"] and r["tipo"] == "string" and "unknown command" in r["valor"],
                  f"unknown command {nome!r} refused with plain text", str(r))
    # A body's own failure (here: the site cannot be reached) arrives as the ErroComando object.
    r = invocar(sessao, "login_site_iniciar")
    if not r["ok"]:
        verificar(r["tipo"] == "object" and sorted(r["valor"]) == ["codigo", "mensagem"]
                  and isinstance(r["valor"]["mensagem"], str) and r["valor"]["mensagem"],
                  "a command body's failure rejects with {mensagem, codigo}", str(r))
    for nome in ("plugin:updater|check", "shell:atualizar", "app_instalar_atualizacao_"):
        r = invocar(sessao, nome)
        verificar(not r["ok"] and r["tipo"] == "string", f"{nome!r} refused by the shell", str(r))
    r = invocar(sessao, "instalar", {})
    verificar(not r["ok"] and r["tipo"] == "string", "instalar without slug refused with plain text", str(r))
    if "unknown command" not in str(r.get("valor")):
        verificar("`slug`" in r["valor"], "the refusal names the missing slug", str(r))
    r = invocar(sessao, "instalar", {"slug": 7})
    verificar(not r["ok"] and r["tipo"] == "string", "instalar with a numeric slug refused with plain text", str(r))

    # Every page file, byte for byte, with its type and the security policy.
    for nome in ARQUIVOS_PAGINA:
        r = sessao.executar_async(
            "const feito = arguments[arguments.length - 1];"
            "fetch('/' + arguments[0]).then(async resposta => {"
            "  const dados = await resposta.arrayBuffer();"
            "  const resumo = await crypto.subtle.digest('SHA-256', dados);"
            "  feito({status: resposta.status, tamanho: dados.byteLength,"
            "        tipo: resposta.headers.get('content-type'),"
            "        politica: resposta.headers.get('content-security-policy'),"
            "        sha: Array.from(new Uint8Array(resumo)).map(b => b.toString(16).padStart(2, '0')).join('')});"
            "}, e => feito({erro: String(e)}));", nome)
        esperado = hashlib.sha256(open(os.path.join(RAIZ, "src", nome), "rb").read()).hexdigest()
        verificar(r.get("sha") == esperado, f"/{nome} served byte for byte", str(r))
        tipo = {"html": "text/html", "css": "text/css", "js": "text/javascript"}[nome.rsplit(".", 1)[1]]
        verificar((r.get("tipo") or "").startswith(tipo), f"/{nome} is served as {tipo}", str(r.get("tipo")))
        verificar((r.get("politica") or "").startswith("default-src 'self'; img-src 'self' data:"),
                  f"/{nome} carries the security policy", str(r.get("politica")))
    r = sessao.executar_async(
        "const feito = arguments[arguments.length - 1];"
        "fetch('/nao-existe.js').then(r => feito('status ' + r.status), e => feito('falhou'));")
    verificar(r != "status 200", "an unknown path is not served", str(r))

    # The policy is enforced: an inline script does not run and is reported.
    r = sessao.executar_async(
        "const feito = arguments[arguments.length - 1];"
        "let violou = false;"
        "document.addEventListener('securitypolicyviolation', () => { violou = true; });"
        "const s = document.createElement('script'); s.textContent = 'window.__embutido = 1;';"
        "document.body.appendChild(s);"
        "setTimeout(() => feito({rodou: window.__embutido === 1, violou: violou}), 300);")
    verificar(r == {"rodou": False, "violou": True}, "inline script blocked by the policy", str(r))

    # Open-URL scope.
    for url in ("http://localhost:8443/", "https://evil.example/", SITE + ".evil.example/",
                SITE + "@evil.example/", "javascript:alert(1)"):
        r = abrir_url(sessao, url)
        verificar(not r["ok"] and r["tipo"] == "string", f"abrirUrl refuses {url}", str(r))
    alvo = SITE + "/pt/conta"
    r = abrir_url(sessao, alvo)
    verificar(r == {"ok": True, "valor": None}, "abrirUrl opens an address under the site", str(r))
    abertos = esperar(lambda: os.path.exists(aberturas) and open(aberturas).read().split(), 5) or []
    verificar(abertos == [alvo], "only the allowed address reached the browser", str(abertos))

    # A window button reaches the native side: maximize and back.
    antes = sessao.executar("return [window.outerWidth, window.outerHeight];")
    sessao.clicar("#jan-max")
    depois = esperar(lambda: (lambda v: v if v == TELA_CHEIA else None)(
        sessao.executar("return [window.outerWidth, window.outerHeight];")), 10)
    verificar(depois == TELA_CHEIA, "#jan-max maximizes the window", f"{antes} -> {depois}")
    sessao.clicar("#jan-max")
    de_volta = esperar(lambda: (lambda v: v if v == antes else None)(
        sessao.executar("return [window.outerWidth, window.outerHeight];")), 10)
    verificar(de_volta == antes, "#jan-max again restores it", f"{de_volta}")

    # The title strip: a double click toggles maximize.
    time.sleep(1.0)
    sessao.clique_duplo("[data-arrastar-janela]")
    depois = esperar(lambda: (lambda v: v if v == TELA_CHEIA else None)(
        sessao.executar("return [window.outerWidth, window.outerHeight];")), 10)
    verificar(depois == TELA_CHEIA, "a double click on the title strip maximizes", f"{antes} -> {depois}")
    time.sleep(1.0)  # past the double-click time, so the next press starts a new count
    sessao.clique_duplo("[data-arrastar-janela]")
    de_volta = esperar(lambda: (lambda v: v if v == antes else None)(
        sessao.executar("return [window.outerWidth, window.outerHeight];")), 10)
    verificar(de_volta == antes, "a second double click restores it", f"{de_volta}")
    salvar_captura(sessao, "primeira-tela.png")


def teste_dica(sessao, env):
    """With the real pointer: resting on a window button shows the page's tooltip; maximizing with it
    closes the tooltip, which does not come back over the page."""
    g = geometria(env)
    r = sessao.executar("const r = document.getElementById('jan-max').getBoundingClientRect();"
                        "return [r.left + r.width / 2, r.top + r.height / 2];")
    ponteiro = Ponteiro(env["DISPLAY"])
    try:
        ponteiro.mover(g[0] + r[0], g[1] + r[1])
        dica = esperar(lambda: sessao.executar("const d = document.getElementById('dica');"
                                               "return d.hidden ? null : d.textContent;"), 5)
        verificar(dica == "Maximizar", "resting on Maximizar shows its tooltip", str(dica))
        ponteiro.apertar()
        ponteiro.soltar()
        cheia = esperar(lambda: (lambda g: g if g and list(g[2:]) == TELA_CHEIA else None)(geometria(env)), 10)
        verificar(cheia is not None, "the pressed button maximizes the window", str(geometria(env)))
        time.sleep(1.5)
        verificar(sessao.executar("return document.getElementById('dica').hidden;"),
                  "no tooltip stays over the maximized window")
        ponteiro.mover(10, TELA_CHEIA[1] // 2)
    finally:
        ponteiro.fechar()
    sessao.executar("window.ponte.janela.alternarMaximizar();")
    esperar(lambda: (lambda g: g if g and g[2:] == (980, 680) else None)(geometria(env)), 10)


def teste_teclado(sessao, env):
    """With the real keyboard, Tab from the last control and Shift+Tab from the first wrap to the other
    end, on the view and inside a dialog: the page keeps the keyboard and a ring shows where it is."""
    controles = ("[...(document.querySelector('dialog[open]') || document.body)"
                 "  .querySelectorAll('button, textarea, summary, [href], input, select')]"
                 "  .filter(e => !e.disabled && e.tabIndex >= 0 && e.getClientRects().length > 0)")
    nome = "(e => e.id || e.tagName + ' ' + e.textContent.trim())"
    foco = (f"const a = document.activeElement; return {{id: {nome}(a), pagina: document.hasFocus(),"
            "  anel: a.matches(':focus-visible') && getComputedStyle(a).outlineStyle !== 'none'};")
    teclado = Ponteiro(env["DISPLAY"])
    try:
        verificar(esperar(lambda: sessao.executar("return document.hasFocus();"), 5), "the window has the keyboard")
        # A key first: until the user acts, the page hands a window button's focus to the view's control.
        teclado.teclar("Tab")
        for onde, abrir in (("the view", None), ("a dialog", "abrirDiagnostico();")):
            if abrir:
                sessao.executar(abrir)
                sessao.esperar("return !!document.querySelector('dialog[open]');", 10)
            ids = sessao.executar(f"return {controles}.map({nome});")
            for tecla, de, para in (("Tab", -1, 0), ("Shift+Tab", 0, -1)):
                sessao.executar(f"{controles}.at(arguments[0]).focus();", de)
                teclado.teclar(tecla)
                # Done once the focus has moved, within the page or out of it.
                esperar(lambda: sessao.executar(f"return {nome}(document.activeElement) !== arguments[0]"
                                                "  || !document.hasFocus();", ids[de]), 5)
                f = sessao.executar(foco)
                verificar(f["id"] == ids[para] and f["pagina"] and f["anel"],
                          f"{onde}: {tecla} from the {'first' if de == 0 else 'last'} control wraps to the "
                          f"{'first' if para == 0 else 'last'}, with a ring", f"{ids}: {f}")
        # The capture shows the last frame painted: one more frame puts the ring where the focus is.
        sessao.executar_async("const feito = arguments[arguments.length - 1];"
                              "requestAnimationFrame(() => requestAnimationFrame(feito));")
        salvar_captura(sessao, "teclado-dialogo.png")
        sessao.executar("document.getElementById('dlg-diagnostico').close();")
    finally:
        teclado.fechar()


def teste_dialogo_na_janela_minima(sessao, env):
    """In the real web view, at the smallest window and in Japanese (the longest texts), the
    diagnostics dialog is whole on screen: its report scrolls inside, its buttons stay in view."""
    ponteiro = Ponteiro(env["DISPLAY"])
    try:
        g = geometria(env)
        if g is None:
            verificar(False, "the window is there to make it small")
            return
        x, y, w, h = g
        ponteiro.arrastar((x + w - 2, y + h - 2), (x + 10, y + 10))
        g = esperar(lambda: (lambda g: g if g and g[2:] == (760, 520) else None)(geometria(env)), 5)
        verificar(g is not None, "the window is down to 760x520 for the dialog check", str(geometria(env)))
    finally:
        ponteiro.fechar()
    sessao.executar("definirIdioma('jp'); abrirDiagnostico();")
    sessao.esperar("const a = document.getElementById('txt-diagnostico');"
                   "return a.value !== T('Coletando…') && a.value.length > 0;", 30)
    medidas = sessao.executar(
        "const d = document.getElementById('dlg-diagnostico').getBoundingClientRect();"
        "const a = document.getElementById('txt-diagnostico');"
        "return {janela: [innerWidth, innerHeight], dialogo: [d.top, d.bottom],"
        "  botoes: [...document.querySelectorAll('#dlg-diagnostico button')].map(b => {"
        "    const r = b.getBoundingClientRect();"
        "    const alvo = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
        "    return [b.textContent, r.top, r.bottom, !!alvo && b.contains(alvo)]; }),"
        "  area: [a.clientHeight, a.scrollHeight]};")
    janela_alt = medidas["janela"][1]
    verificar(medidas["janela"] == [760, 520], "the page sees a 760x520 window", str(medidas))
    verificar(0 <= medidas["dialogo"][0] and medidas["dialogo"][1] <= janela_alt, "the dialog is whole on screen",
              str(medidas))
    verificar(len(medidas["botoes"]) == 2 and all(b[2] <= medidas["dialogo"][1] and b[3] for b in medidas["botoes"]),
              "both buttons of the diagnostics dialog are in view and can be pressed", str(medidas))
    salvar_captura(sessao, "diagnostico-760x520-ja.png")
    sessao.executar("document.getElementById('dlg-diagnostico').close();")


def teste_segunda_partida(sessao, env):
    sessao.executar("window.__eventos = [];"
                    "for (const nome of ['fila', 'fila-segura']) "
                    "  window.ponte.escutar(nome, p => window.__eventos.push([nome, p]));")
    # A driver click would wait for a release that the minimizing window may no longer get.
    sessao.executar("setTimeout(() => document.getElementById('jan-min').click(), 50);")
    verificar(esperar(lambda: not mapeada(env), 5), "#jan-min minimizes the window")

    segunda = subprocess.run([EXECUTAVEL, "quintaver://atualizar/abc-1"], env=env, timeout=20,
                             capture_output=True)
    verificar(segunda.returncode == 0, "a second start with an update link exits 0", str(segunda.returncode))
    fila = open(os.path.join(pasta_dados(env), "fila.json")).read()
    verificar(fila == '["abc-1"]', "fila.json gains the slug", fila)
    inicio = time.monotonic()
    verificar(esperar(lambda: mapeada(env), 8), "the first instance's window comes forward",
              f"{time.monotonic() - inicio:.1f}s")
    eventos = esperar(lambda: sessao.executar("return window.__eventos;"), 8)
    verificar(eventos == [["fila", {"fila": ["abc-1"], "hostsAbertos": []}]], "the page receives \"fila\"",
              str(eventos))
    salvar_captura(sessao, "fila.png")

    # Closing with a queued slug keeps the process: minimized, and the page is told.
    sessao.executar("window.__eventos = [];")
    # A driver click would wait for a release that the minimized window no longer gets.
    sessao.executar("document.getElementById('jan-fechar').click();")
    eventos = esperar(lambda: sessao.executar("return window.__eventos;"), 5)
    verificar(eventos == [["fila-segura", None]], "close with a queued slug sends \"fila-segura\"", str(eventos))
    verificar(esperar(lambda: not mapeada(env), 5), "close with a queued slug minimizes the window")


def teste_links_pelos_abridores(sessao, env):
    """A panel's link reaches the program through the desktop's openers, each running the desktop entry the
    program wrote: xdg-open's generic path (a plain window manager, no desktop environment) and gio open."""
    entrada = os.path.join(env["XDG_DATA_HOME"], "applications", "quintaver.desktop")
    verificar(os.path.exists(entrada), "the program wrote its desktop entry")
    # No session bus: the openers must not start one that outlives the test.
    sem_barramento = dict(env, DBUS_SESSION_BUS_ADDRESS="disabled:")
    abridores = (("xdg-open", ["xdg-open"], dict(sem_barramento, XDG_CURRENT_DESKTOP="X-Generic")),
                 ("gio open", ["gio", "open"], sem_barramento))
    for nome, comando, ambiente in abridores:
        slug = nome.replace(" ", "-") + "-1"
        sessao.executar("window.__eventos = [];")
        r = subprocess.run(comando + [f"quintaver://atualizar/{slug}"], env=ambiente, timeout=60,
                           capture_output=True, text=True)
        verificar(r.returncode == 0, f"{nome} opens an update link", f"{r.returncode}: {r.stderr.strip()}")
        # The event, not the file: the loop may already have passed the slug on (and so out of the queue).
        eventos = esperar(lambda: [e for e in sessao.executar("return window.__eventos;")
                                   if e[0] == "fila" and slug in e[1]["fila"]], 10)
        verificar(bool(eventos), f"{nome}: the first instance sees the slug queued (\"fila\")",
                  str(sessao.executar("return window.__eventos;")))


def teste_fechar(sessao, env, arquivo_status):
    subprocess.run([EXECUTAVEL], env=env, timeout=20)  # show request
    verificar(esperar(lambda: mapeada(env), 8), "a second start without a link brings the window back")
    with open(os.path.join(pasta_dados(env), "fila.json"), "w") as f:
        f.write("[]")
    verificar(not os.path.exists(arquivo_status), "the program still runs before the close")
    try:
        sessao.executar("setTimeout(() => document.getElementById('jan-fechar').click(), 100);")
    except Exception:
        pass
    status = esperar(lambda: os.path.exists(arquivo_status) and open(arquivo_status).read().strip(), 10)
    verificar(status == "0", "close with an empty queue ends the process with status 0", str(status))


def main():
    raiz = tempfile.mkdtemp(prefix="quintaver-e2e-")
    env, aberturas = preparar_ambiente(raiz)
    processos = []
    sessao = None
    try:
        wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processos.append(wm)
        time.sleep(1.0)

        teste_sem_tela(env)
        teste_primeira_pintura(env)
        teste_redimensionar(env)
        subprocess.run(["rm", "-f", os.path.join(pasta_dados(env), "presenca.json")])

        porta = porta_livre()
        arquivo_status = os.path.join(raiz, "status")
        env_driver = dict(env, QV_EXECUTAVEL=EXECUTAVEL, QV_STATUS=arquivo_status)
        log_driver = os.path.join(raiz, "driver.log")
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={porta}"], env=env_driver,
                                  stdout=open(log_driver, "w"), stderr=subprocess.STDOUT,
                                  start_new_session=True)
        processos.append(driver)
        esperar(lambda: _porta_aberta(porta), 10)
        sessao = Sessao(porta, os.path.join(AQUI, "envoltorio.sh"), ["--automation"])
        teste_ponte(sessao, env, aberturas, log_driver)
        teste_dica(sessao, env)
        teste_teclado(sessao, env)
        teste_dialogo_na_janela_minima(sessao, env)
        teste_segunda_partida(sessao, env)
        teste_links_pelos_abridores(sessao, env)
        teste_fechar(sessao, env, arquivo_status)
    except Exception:
        traceback.print_exc()
        falhas.append("exception")
    finally:
        if sessao:
            sessao.encerrar()
        try:
            os.kill(int(open(os.path.join(raiz, "status.pid")).read()), signal.SIGTERM)
        except (OSError, ValueError):
            pass
        for p in reversed(processos):
            try:
                os.killpg(p.pid, signal.SIGTERM) if p.args[0] == "WebKitWebDriver" else p.terminate()
            except (ProcessLookupError, PermissionError):
                pass
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        subprocess.run(["rm", "-rf", raiz])
    if falhas:
        print(f"{len(falhas)} check(s) failed: " + "; ".join(falhas))
        return 1
    print("window end-to-end: all checks passed")
    return 0


def _porta_aberta(porta):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", porta)) == 0


if __name__ == "__main__":
    sys.exit(main())
