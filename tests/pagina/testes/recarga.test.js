"use strict";

// A list reload never takes away what the user is doing: a press that a reload interrupts still
// clicks, open change notes stay open, and a burst of window focus loads the list once.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { abrirPagina, efeitosExemplo, listaExemplo } = require("../apoio");

async function abrirLista(t, extra, opcoes) {
  const p = await abrirPagina(t, Object.assign({
    respostas: Object.assign({ listar: { valor: listaExemplo() }, listar_efeitos: { valor: efeitosExemplo() } }, extra),
  }, opcoes));
  await p.pagina.waitForSelector("#lista article.ext");
  return p;
}

function contar(p, nome) {
  return p.chamadas(nome).then((c) => c.length);
}

// Waits until a load that started after `antes` calls of listar has been drawn.
async function esperarRecarga(p, antes) {
  await p.pagina.waitForFunction((n) =>
    window.falso.chamadas.filter((c) => c.nome === "listar").length > n
    && !document.getElementById("btn-recarregar").classList.contains("girando"), antes);
  await p.pagina.evaluate(() => new Promise((pronto) => requestAnimationFrame(() => requestAnimationFrame(pronto))));
}

// Presses the mouse over the middle of `seletor` and leaves it down.
async function apertar(p, seletor) {
  const alvo = p.pagina.locator(seletor);
  await alvo.scrollIntoViewIfNeeded();
  const caixa = await alvo.boundingBox();
  await p.pagina.mouse.move(caixa.x + caixa.width / 2, caixa.y + caixa.height / 2);
  await p.pagina.mouse.down();
  // The press reached the control itself, not what lies around it.
  assert.ok(await alvo.evaluate((b) => b.matches(":active")), seletor);
}

// Every way a reload starts without the user asking for it, while their pointer may be down.
const RECARGAS = [
  ["the window regains the focus", (p) => p.pagina.evaluate(() => window.dispatchEvent(new Event("focus")))],
  ["new notices arrive", (p) => p.disparar("avisos")],
  ["a queued install ends", (p) => p.disparar("fila-resultado", { slug: "kvanta", versao: "2.1.0", erro: null })],
];

test("a reload that lands between the press and the release still clicks", async (t) => {
  for (const [quando, recarregar] of RECARGAS) {
    await t.test(quando, async (t2) => {
      const p = await abrirLista(t2, { instalar: { pendente: true } });
      await apertar(p, '[data-slug="vantadrop"] .ext-acoes .primario');
      const antes = await contar(p, "listar");
      await recarregar(p);
      await esperarRecarga(p, antes);
      await p.pagina.mouse.up();
      await p.pagina.waitForFunction(() => window.falso.chamadas.some((c) => c.nome === "instalar"));
      assert.deepEqual((await p.chamadas("instalar")).map((c) => c.args), [{ slug: "vantadrop" }]);
    });
  }

  await t.test("the confirmation that a press on Desinstalar opens", async (t2) => {
    const p = await abrirLista(t2);
    await apertar(p, '[data-slug="autovanta"] .ext-acoes .texto-btn');
    const antes = await contar(p, "listar");
    await p.pagina.evaluate(() => document.getElementById("btn-recarregar").click());
    await esperarRecarga(p, antes);
    await p.pagina.mouse.up();
    await p.pagina.waitForSelector("#dlg-confirmar[open]");
    assert.equal(await p.texto("#confirmar-titulo"), "Desinstalar AutoVanta?");
  });
});

test("a reload keeps unchanged cards as they are, open notes included, and redraws the changed ones", async (t) => {
  const p = await abrirLista(t);
  await p.pagina.click('[data-slug="vantasfx"] .notas summary');
  assert.ok(await p.pagina.locator('[data-slug="vantasfx"] .notas').evaluate((d) => d.open));
  await p.pagina.evaluate(() => {
    for (const a of document.querySelectorAll("#lista article.ext")) a.marcaDoTeste = a.dataset.slug;
  });
  const mantidos = () => p.pagina.evaluate(() =>
    [...document.querySelectorAll("#lista article.ext")].filter((a) => a.marcaDoTeste === a.dataset.slug).map((a) => a.dataset.slug));
  const todos = await p.pagina.evaluate(() => [...document.querySelectorAll("#lista article.ext")].map((a) => a.dataset.slug));

  let antes = await contar(p, "listar");
  await p.pagina.click("#btn-recarregar");
  await esperarRecarga(p, antes);
  assert.deepEqual(await mantidos(), todos, "the same data keeps every card");
  assert.ok(await p.pagina.locator('[data-slug="vantasfx"] .notas').evaluate((d) => d.open), "the notes stay open");

  // KVanta gets a newer version; nothing else changes.
  const lista = listaExemplo();
  lista.itens.find((i) => i.slug === "kvanta").ultima = "2.2.0";
  await p.responder("listar", { valor: lista });
  antes = await contar(p, "listar");
  await p.pagina.click("#btn-recarregar");
  await esperarRecarga(p, antes);
  assert.deepEqual(await mantidos(), todos.filter((s) => s !== "kvanta"), "only the changed card is redrawn");
  assert.equal(await p.texto('[data-slug="kvanta"] .versao-linha'), "2.0.0→2.2.0");
  assert.ok(await p.pagina.locator('[data-slug="vantasfx"] .notas').evaluate((d) => d.open));

  // An item that leaves its group leaves it; the last outcome lines go with the reload, as before.
  await p.disparar("fila-resultado", { slug: "vantadrop", versao: null, erro: "Download recusado." });
  assert.ok(await p.visivel('[data-slug="vantadrop"] .progresso-texto.falhou'));
  lista.itens = lista.itens.filter((i) => i.slug !== "autovanta");
  await p.responder("listar", { valor: lista });
  antes = await contar(p, "listar");
  await p.pagina.click("#btn-recarregar");
  await esperarRecarga(p, antes);
  assert.equal(await p.pagina.locator('[data-slug="autovanta"]').count(), 0);
  assert.equal(await p.pagina.locator('[data-slug="vantadrop"] .progresso-area').count(), 0);
  assert.ok((await mantidos()).includes("vantadrop"));
  const grupos = await p.pagina.evaluate(() => [...document.querySelectorAll("#lista .grupo")].map((g) =>
    g.querySelector(".grupo-nome").textContent + " " + g.querySelector(".conta-n").textContent));
  assert.ok(grupos.includes("Instaladas 2"), JSON.stringify(grupos));
});

test("a burst of window focus loads the list once", async (t) => {
  const p = await abrirLista(t, {}, { relogio: true });
  const listar = await contar(p, "listar");
  const efeitos = await contar(p, "listar_efeitos");
  await p.pagina.evaluate(() => {
    window.dispatchEvent(new Event("focus"));
    window.dispatchEvent(new Event("blur"));
    window.dispatchEvent(new Event("focus"));
    window.dispatchEvent(new Event("focus"));
  });
  await p.pagina.clock.runFor(120);
  await p.pagina.evaluate(() => window.dispatchEvent(new Event("focus")));
  await p.pagina.clock.runFor(2000);
  await p.pagina.waitForFunction(() => !document.getElementById("btn-recarregar").classList.contains("girando"));
  assert.equal(await contar(p, "listar"), listar + 1);
  assert.equal(await contar(p, "listar_efeitos"), efeitos + 1);

  // A later focus is a new burst, and loads again.
  await p.pagina.evaluate(() => window.dispatchEvent(new Event("focus")));
  await p.pagina.clock.runFor(2000);
  await p.pagina.waitForFunction((n) => window.falso.chamadas.filter((c) => c.nome === "listar").length > n, listar + 1);
  assert.equal(await contar(p, "listar"), listar + 2);
});

test("never two loads at once: reloads asked meanwhile become one load after it", async (t) => {
  const p = await abrirLista(t);
  await p.responder("listar", { pendente: true });
  const antes = await contar(p, "listar");
  for (let i = 0; i < 3; i++) await p.pagina.evaluate(() => document.getElementById("btn-recarregar").click());
  await p.disparar("avisos");
  assert.equal(await contar(p, "listar"), antes + 1);
  assert.equal(await p.abertos("listar"), 1);
  await p.resolverAberto("listar", listaExemplo());
  await p.pagina.waitForFunction((n) => window.falso.chamadas.filter((c) => c.nome === "listar").length === n + 2, antes);
  await p.resolverAberto("listar", listaExemplo());
  await p.pagina.waitForFunction(() => !document.getElementById("btn-recarregar").classList.contains("girando"));
  assert.equal(await contar(p, "listar"), antes + 2);
  assert.equal(await p.abertos("listar"), 0);
});

test("the head's buttons stay where they are when the first load arrives", async (t) => {
  const p = await abrirPagina(t, { respostas: { listar: { pendente: true }, listar_efeitos: { valor: efeitosExemplo() } } });
  await p.pagina.waitForFunction(() => window.falso.abertos.listar && window.falso.abertos.listar.length === 1);
  const lugares = () => p.pagina.evaluate(() => ["btn-recarregar", "btn-diagnostico", "btn-conta"].map((id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return [id, r.left, r.top];
  }));
  const antes = await lugares();
  await p.resolverAberto("listar", listaExemplo());
  await p.pagina.waitForSelector("#lista article.ext");
  assert.notEqual(await p.texto("#resumo"), "");
  assert.deepEqual(await lugares(), antes);
});
