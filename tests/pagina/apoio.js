"use strict";

// Helpers of the page tests: one Debian chromium per test file, a fresh context per test,
// and a small handle on the fake page bridge.

const { after } = require("node:test");
const { chromium } = require("playwright-core");
const ambiente = require("./ambiente");

const { ARGS_CHROMIUM, CHROMIUM, iniciarServidor, instalarPonteFalsa, respostasPadrao } = ambiente;

let servidorCompartilhado = null;
let navegadorCompartilhado = null;

async function servidor() {
  if (!servidorCompartilhado) {
    servidorCompartilhado = await iniciarServidor();
    servidorCompartilhado.unref();
  }
  return servidorCompartilhado;
}

// One browser per test file, launched on a new empty profile folder that playwright makes
// (and removes) itself; every test gets its own fresh context on top of it.
async function navegador() {
  if (!navegadorCompartilhado) {
    navegadorCompartilhado = chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS_CHROMIUM });
  }
  return navegadorCompartilhado;
}

// Registered when a test file loads this module, so it runs once after the file's tests.
after(async () => {
  if (navegadorCompartilhado) await (await navegadorCompartilhado).close();
});

const INICIO_RELOGIO = new Date("2026-01-10T10:00:00Z").getTime();

// Opens the page in a fresh browser context. `opcoes.respostas` overrides the default answers;
// `opcoes.relogio` installs paused fake timers before the page loads (advance them with
// pagina.clock.runFor); `opcoes.antes(pagina)` runs before navigation.
async function abrirPagina(t, opcoes) {
  const o = opcoes || {};
  const srv = await servidor();
  const contexto = await (await navegador()).newContext({
    viewport: o.viewport || { width: 980, height: 680 },
    locale: "pt-BR",
  });
  const consola = [];
  let pagina = null;
  // Every test also fails on a policy violation or a script error of the page.
  t.after(async () => {
    try {
      const violacoes = pagina && !pagina.isClosed() ? await pagina.evaluate(() => window.falso.violacoes).catch(() => []) : [];
      const ruins = violacoes.concat(consola.filter((m) => /Content Security Policy|Refused to|pageerror/i.test(m)));
      if (ruins.length && !o.violacoesEsperadas) throw new Error("the page reported: " + ruins.join(" | "));
    } finally {
      await contexto.close();
    }
  });
  // Set on the context while it has no page: no frame runs the fake clock yet, so the pause cannot
  // fall in its past however slow the machine is; the page starts at the paused time.
  if (o.relogio) {
    await contexto.clock.install({ time: INICIO_RELOGIO });
    await contexto.clock.pauseAt(INICIO_RELOGIO + 1000);
  }
  pagina = await contexto.newPage();
  pagina.on("console", (m) => consola.push(m.type() + ": " + m.text()));
  pagina.on("pageerror", (e) => consola.push("pageerror: " + e.message));
  const respostas = Object.assign(respostasPadrao(), o.respostas || {});
  await pagina.addInitScript(instalarPonteFalsa, { respostas, recusarUrl: o.recusarUrl });
  if (o.antes) await o.antes(pagina);
  const porta = srv.address().port;
  await pagina.goto(`http://127.0.0.1:${porta}/index.html`);
  return {
    pagina,
    consola,
    // Fails when the page reported a policy violation or a script error.
    async semViolacoes() {
      const violacoes = await pagina.evaluate(() => window.falso.violacoes);
      const ruins = consola.filter((m) => /Content Security Policy|Refused to|pageerror/i.test(m));
      return violacoes.concat(ruins);
    },
    chamadas(nome) {
      return pagina.evaluate((n) => window.falso.chamadas.filter((c) => !n || c.nome === n), nome);
    },
    disparar(evento, payload) {
      return pagina.evaluate(([e, p]) => window.falso.disparar(e, p), [evento, payload]);
    },
    responder(nome, resposta) {
      return pagina.evaluate(([n, r]) => { window.falso.respostas[n] = r; }, [nome, resposta]);
    },
    // Settles the oldest pending call of a command answered with {pendente: true}.
    resolverAberto(nome, valor) {
      return pagina.evaluate(([n, v]) => window.falso.abertos[n].shift().resolver(v), [nome, valor]);
    },
    rejeitarAberto(nome, erro) {
      return pagina.evaluate(([n, e]) => window.falso.abertos[n].shift().rejeitar(e), [nome, erro]);
    },
    abertos(nome) {
      return pagina.evaluate((n) => (window.falso.abertos[n] || []).length, nome);
    },
    texto(seletor) {
      return pagina.locator(seletor).innerText();
    },
    visivel(seletor) {
      return pagina.locator(seletor).isVisible();
    },
  };
}

module.exports = Object.assign({ abrirPagina }, ambiente);
