"use strict";

// What the user may need to copy can be selected: the sign-in code and address whole, in one go, and
// the failure texts; a browser that cannot open is said, with the address to copy.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { abrirPagina, listaExemplo, SITE } = require("../apoio");

const SEM_CONTA = { valor: { versaoApp: "0.1.3", site: SITE, email: null, offline: false } };
const URL_LOGIN = SITE + "/entrar/ABCD-EFGH?origem=app";

function selecao(p) {
  return p.pagina.evaluate(() => window.getSelection().toString().trim());
}

async function esperandoSemNavegador(t) {
  const p = await abrirPagina(t, {
    recusarUrl: true,
    respostas: {
      inicio: SEM_CONTA,
      login_site_iniciar: { valor: { codigo: "ABCD-EFGH", url: URL_LOGIN, intervalo: 5, expiraEm: 60 } },
      login_site_consultar: { valor: { estado: "pendente" } },
    },
  });
  await p.pagina.click("#btn-entrar");
  await p.pagina.waitForFunction(() => document.getElementById("login-status").textContent.includes("Acesse"));
  return p;
}

test("the code and the address are taken whole by a double click, and copied", async (t) => {
  const p = await esperandoSemNavegador(t);
  await p.pagina.dblclick("#login-codigo");
  assert.equal(await selecao(p), "ABCD-EFGH");
  await p.pagina.dblclick("#login-status .endereco");
  assert.equal(await selecao(p), URL_LOGIN);
  // The copy command takes what is selected.
  const copiado = await p.pagina.evaluate(() => {
    let texto = null;
    document.addEventListener("copy", (e) => { texto = window.getSelection().toString(); }, { once: true });
    document.execCommand("copy");
    return texto;
  });
  assert.equal(copiado.trim(), URL_LOGIN);
});

test("failure texts can be selected wherever they show", async (t) => {
  const falha = { erro: { mensagem: "Sem conexão com o site (recusada).", codigo: "network" } };
  const casos = [
    ["sign-in error", { inicio: SEM_CONTA, login_site_iniciar: falha }, (p) => p.pagina.click("#btn-entrar"), "#erro-login"],
    ["list load", { listar: falha }, null, "#resumo"],
    ["a card's failure", { listar: { valor: listaExemplo() }, instalar: falha },
      (p) => p.pagina.click('[data-slug="vantadrop"] .ext-acoes .primario'), '[data-slug="vantadrop"] .progresso-texto'],
    ["effects", { listar: { valor: listaExemplo() }, listar_efeitos: falha }, null, ".lista-observacao"],
  ];
  for (const [nome, respostas, agir, seletor] of casos) {
    await t.test(nome, async (t2) => {
      const p = await abrirPagina(t2, { respostas });
      if (agir) {
        await p.pagina.waitForSelector(".tela:not([hidden]) button:not([disabled])");
        await agir(p);
      }
      await p.pagina.waitForFunction((s) => {
        const e = document.querySelector(s);
        return e && e.getClientRects().length && e.textContent.includes("Sem conexão");
      }, seletor);
      await p.pagina.click(seletor, { clickCount: 3 });
      assert.match(await selecao(p), /Sem conexão com o site \(recusada\)\./);
    });
  }
});

test("the account page without a browser says so and shows its address to copy", async (t) => {
  const p = await abrirPagina(t, { recusarUrl: true, respostas: { listar: { valor: listaExemplo() } } });
  await p.pagina.waitForSelector("#lista article.ext");
  await p.pagina.click("#btn-conta");
  await p.pagina.click("#btn-abrir-conta");
  await p.pagina.waitForSelector("#erro-navegador:not([hidden])");
  const endereco = SITE + "/pt/conta";
  assert.equal(await p.texto("#erro-navegador"), "Não deu para abrir o navegador. Acesse " + endereco);
  await p.pagina.dblclick("#erro-navegador .endereco");
  assert.equal(await selecao(p), endereco);

  // Opened on a later try, the line goes.
  await p.pagina.evaluate(() => { window.falso.recusarUrl = false; });
  await p.pagina.click("#btn-conta");
  await p.pagina.click("#btn-abrir-conta");
  await p.pagina.waitForSelector("#erro-navegador", { state: "hidden" });
});
