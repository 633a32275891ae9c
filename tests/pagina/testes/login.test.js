"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { abrirPagina, SITE } = require("../apoio");

const SEM_CONTA = { valor: { versaoApp: "0.1.3", site: SITE, email: null, offline: false } };
const LOGIN = { valor: { codigo: "ABCD-EFGH", url: SITE + "/entrar/ABCD", intervalo: 5, expiraEm: 60 } };
const FALHA = { erro: { mensagem: "Sem internet agora.", codigo: "network" } };

async function comecarLogin(t, respostas, extra) {
  const p = await abrirPagina(t, Object.assign({
    relogio: true,
    respostas: Object.assign({ inicio: SEM_CONTA, login_site_iniciar: LOGIN }, respostas),
  }, extra));
  await p.pagina.waitForSelector("#login-inicio:not([hidden])");
  await p.pagina.click("#btn-entrar");
  await p.pagina.waitForSelector("#login-espera:not([hidden])");
  // Let the browser opening settle and the first poll get scheduled.
  await p.pagina.waitForFunction(() => window.falso.urls.length === 1);
  return p;
}

// Seconds since the click at which each poll asked.
async function momentosDasConsultas(p) {
  const chamadas = await p.chamadas();
  const inicio = chamadas.find((c) => c.nome === "login_site_iniciar").t;
  return chamadas.filter((c) => c.nome === "login_site_consultar").map((c) => (c.t - inicio) / 1000);
}

test("failing polls ask after intervalo, 2x, 4x ... and the deadline ends the attempt", async (t) => {
  const p = await comecarLogin(t, { login_site_consultar: FALHA });
  assert.equal(await p.texto("#login-codigo"), "ABCD-EFGH");
  assert.equal(await p.texto("#login-status"), "Esperando a autorização…");
  assert.deepEqual(await p.pagina.evaluate(() => window.falso.urls), [SITE + "/entrar/ABCD"]);

  await p.pagina.clock.runFor(4900);
  assert.deepEqual(await momentosDasConsultas(p), []);
  await p.pagina.clock.runFor(200);
  assert.deepEqual(await momentosDasConsultas(p), [5]);
  await p.pagina.waitForFunction(() => document.getElementById("login-status").textContent === "Sem internet agora.");

  await p.pagina.clock.runFor(10000);
  await p.pagina.clock.runFor(20000);
  assert.deepEqual(await momentosDasConsultas(p), [5, 15, 35]);
  assert.ok(await p.visivel("#login-espera"));

  // The next poll would come at 75 s, past the 60 s deadline: it ends without asking.
  await p.pagina.clock.runFor(40000);
  assert.deepEqual(await momentosDasConsultas(p), [5, 15, 35]);
  await p.pagina.waitForSelector("#login-inicio:not([hidden])");
  assert.ok(!(await p.visivel("#login-espera")));
  assert.equal(await p.texto("#erro-login"), "O pedido expirou. Tente entrar de novo.");
  assert.ok(await p.visivel("#erro-login"));

  // Nothing keeps polling afterwards.
  await p.pagina.clock.runFor(300000);
  assert.equal((await momentosDasConsultas(p)).length, 3);
  assert.deepEqual(await p.semViolacoes(), []);
});

test("a pendente answer after a failed poll keeps the doubled delay and clears the failure", async (t) => {
  const p = await comecarLogin(t, {
    login_site_consultar: { sequencia: [FALHA, { valor: { estado: "pendente" } }] },
  });
  await p.pagina.clock.runFor(5000);
  await p.pagina.waitForFunction(() => document.getElementById("login-status").textContent === "Sem internet agora.");
  await p.pagina.clock.runFor(10000);
  await p.pagina.clock.runFor(10000);
  await p.pagina.clock.runFor(10000);
  assert.deepEqual(await momentosDasConsultas(p), [5, 15, 25, 35]);
  // The site answers again: its earlier failure no longer shows.
  assert.equal(await p.texto("#login-status"), "Esperando a autorização…");
});

test("a screen shows only the error of its latest attempt", async (t) => {
  await t.test("expired, continued without an account, then the sign-in again", async (t2) => {
    const p = await comecarLogin(t2, {
      login_site_consultar: { valor: { estado: "expirado" } }, listar: { valor: { logado: false, offline: false, itens: [] } },
    });
    await p.pagina.clock.runFor(5000);
    await p.pagina.waitForSelector("#erro-login:not([hidden])");
    await p.pagina.click("#btn-sem-conta");
    await p.pagina.waitForSelector("#tela-app:not([hidden])");
    await p.pagina.click("#btn-entrar-topo");
    await p.pagina.waitForSelector("#login-inicio:not([hidden])");
    assert.ok(!(await p.visivel("#erro-login")), "the expired request's error is gone");
  });
  await t.test("a refused browser, then opened on the second try", async (t2) => {
    const p = await comecarLogin(t2, { login_site_consultar: { valor: { estado: "pendente" } } }, { recusarUrl: true });
    await p.pagina.waitForFunction(() => document.getElementById("login-status").textContent.includes("Acesse"));
    await p.pagina.evaluate(() => { window.falso.recusarUrl = false; });
    await p.pagina.click("#btn-reabrir");
    await p.pagina.waitForFunction(() => window.falso.urls.length === 2);
    await p.pagina.waitForFunction(() => document.getElementById("login-status").textContent === "Esperando a autorização…");
  });
  await t.test("a failed list load, then the reload", async (t2) => {
    const p = await abrirPagina(t2, { respostas: { listar: { erro: { mensagem: "Sem conexão com o site (recusada).", codigo: "network" } } } });
    await p.pagina.waitForFunction(() => document.getElementById("resumo").textContent.startsWith("Sem conexão"));
    await p.responder("listar", { pendente: true });
    await p.pagina.click("#btn-recarregar");
    await p.pagina.waitForFunction(() => window.falso.abertos.listar && window.falso.abertos.listar.length === 1);
    assert.equal(await p.texto("#resumo"), "", "the old failure is gone while the new load runs");
  });
  await t.test("a failed roll back, then the second try", async (t2) => {
    const p = await abrirPagina(t2, {
      respostas: {
        avisos_pendentes: { valor: [{ slug: "cutvanta", texto: "A extensão não abriu.", tipo: "sem_batimento" }] },
        voltar_versao: { sequencia: [{ erro: { mensagem: "Feche o Premiere.", codigo: null } }, { pendente: true }] },
      },
    });
    await p.pagina.waitForSelector("#btn-fila-voltar:not([hidden])");
    await p.pagina.click("#btn-fila-voltar");
    await p.pagina.waitForFunction(() => document.getElementById("faixa-fila-texto").textContent === "Feche o Premiere.");
    await p.pagina.click("#btn-fila-voltar");
    await p.pagina.waitForFunction(() => window.falso.abertos.voltar_versao && window.falso.abertos.voltar_versao.length === 1);
    assert.equal(await p.texto("#faixa-fila-texto"), "A extensão não abriu.");
  });
});

test("an approved poll enters the list with the account", async (t) => {
  const p = await comecarLogin(t, {
    login_site_consultar: { sequencia: [{ valor: { estado: "pendente" } }, { valor: { estado: "aprovado", email: "dora@exemplo.com" } }] },
  });
  await p.pagina.clock.runFor(5000);
  await p.pagina.clock.runFor(5000);
  await p.pagina.waitForSelector("#tela-app:not([hidden])");
  assert.equal(await p.texto("#conta-email"), "dora@exemplo.com");
  assert.equal(await p.texto("#conta-inicial"), "D");
  assert.ok(!(await p.visivel("#tela-login")));
  await p.pagina.clock.runFor(60000);
  assert.equal((await momentosDasConsultas(p)).length, 2);
});

test("an expirado answer ends the attempt", async (t) => {
  const p = await comecarLogin(t, { login_site_consultar: { valor: { estado: "expirado" } } });
  await p.pagina.clock.runFor(5000);
  await p.pagina.waitForSelector("#erro-login:not([hidden])");
  assert.equal(await p.texto("#erro-login"), "O pedido expirou. Tente entrar de novo.");
});

test("a refused browser opening shows the address and the poll still runs", async (t) => {
  const p = await comecarLogin(t, { login_site_consultar: { valor: { estado: "pendente" } } }, { recusarUrl: true });
  await p.pagina.waitForFunction(() => document.getElementById("login-status").textContent.includes("Acesse"));
  assert.equal(await p.texto("#login-status"), "Não deu para abrir o navegador. Acesse " + SITE + "/entrar/ABCD");
  assert.ok(p.consola.some((m) => m.includes("open_url")));
  await p.pagina.clock.runFor(5000);
  assert.deepEqual(await momentosDasConsultas(p), [5]);

  // "Abrir o site de novo" tries again and, refused again, shows the address again.
  await p.pagina.evaluate(() => { document.getElementById("login-status").textContent = ""; });
  await p.pagina.click("#btn-reabrir");
  await p.pagina.waitForFunction(() => document.getElementById("login-status").textContent.includes("Acesse"));
  assert.equal((await p.pagina.evaluate(() => window.falso.urls)).length, 2);
});

test("cancelling stops the poll, tells the native side and shows the start block", async (t) => {
  const p = await comecarLogin(t, { login_site_consultar: { valor: { estado: "pendente" } } });
  await p.pagina.click("#btn-cancelar-login");
  assert.ok(await p.visivel("#login-inicio"));
  assert.equal((await p.chamadas("login_site_cancelar")).length, 1);
  await p.pagina.clock.runFor(60000);
  assert.deepEqual(await momentosDasConsultas(p), []);
});

test("a failed start of the sign-in shows its message and keeps the start block", async (t) => {
  const p = await abrirPagina(t, {
    respostas: { inicio: SEM_CONTA, login_site_iniciar: { erro: { mensagem: "O site respondeu 500.", codigo: null } } },
  });
  await p.pagina.waitForSelector("#login-inicio:not([hidden])");
  await p.pagina.click("#btn-entrar");
  await p.pagina.waitForSelector("#erro-login:not([hidden])");
  assert.equal(await p.texto("#erro-login"), "O site respondeu 500.");
  assert.ok(await p.pagina.isEnabled("#btn-entrar"));
  assert.ok(!(await p.visivel("#login-espera")));

  // A refusal by the shell is a plain string; an empty failure says something went wrong.
  for (const [erro, texto] of [["comando desconhecido", "comando desconhecido"], [null, "Algo deu errado."],
    [{ mensagem: "", codigo: null }, "Algo deu errado."]]) {
    await p.responder("login_site_iniciar", { erro });
    await p.pagina.click("#btn-entrar");
    await p.pagina.waitForFunction((x) => document.getElementById("erro-login").textContent === x, texto);
  }
});
