"use strict";

// Every dialog at the smallest window the shell allows (760 × 520), in the three languages: the
// whole dialog is on screen and its buttons can be seen and pressed; a long content scrolls inside.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { abrirPagina, efeitosExemplo, listaExemplo } = require("../apoio");

const MINIMA = { width: 760, height: 520 };
const NOME_LONGO = "CutVantaProfessionalTimelineMarkersAndRippleEditsForLongFormProjects";

// A report as long as a real machine's, with a line wider than the dialog.
const RELATORIO = Array.from({ length: 80 }, (_, i) =>
  `Linha ${i + 1}: C:\\Users\\<usuário>\\AppData\\Roaming\\Adobe\\CEP\\extensions\\com.quintaver.cutvanta ${"x".repeat(i % 7 ? 0 : 140)}`)
  .join("\n");

function listaLonga() {
  const lista = listaExemplo();
  lista.itens[0].nome = NOME_LONGO;
  return lista;
}

// Each dialog the page has, opened the way the user opens it.
const DIALOGOS = [
  ["diagnostics", "#dlg-diagnostico", async (p) => {
    await p.pagina.click("#btn-diagnostico");
    await p.pagina.waitForFunction((r) => document.getElementById("txt-diagnostico").value === r, RELATORIO);
  }],
  ["uninstall an effect", "#dlg-confirmar", (p) => p.pagina.click('[data-slug="glowvanta"] .ext-acoes .texto-btn')],
  ["uninstall an extension with old copies", "#dlg-confirmar",
    (p) => p.pagina.click('[data-slug="vantasearch"] .ext-acoes .texto-btn')],
  ["migrate all, one of them for all users", "#dlg-confirmar", (p) => p.pagina.click(".grupo .acao-grupo >> nth=0")],
];

// What keeps the dialog or one of its buttons from being seen whole and pressed, as text; empty
// when nothing does.
function problemas(pagina, seletor) {
  return pagina.evaluate((s) => {
    const dialogo = document.querySelector(s);
    const achados = [];
    const janela = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
    const dentro = (r, de) => r.left >= de.left - 0.5 && r.top >= de.top - 0.5 && r.right <= de.right + 0.5
      && r.bottom <= de.bottom + 0.5;
    const caixa = dialogo.getBoundingClientRect();
    if (!dentro(caixa, janela)) achados.push(`dialog ${JSON.stringify(caixa)} leaves the window`);
    if (dialogo.scrollTop !== 0 || dialogo.scrollHeight > dialogo.clientHeight + 1) achados.push("the dialog itself scrolls");
    for (const botao of dialogo.querySelectorAll("button")) {
      const r = botao.getBoundingClientRect();
      const nome = botao.textContent.trim();
      if (!dentro(r, janela)) achados.push(`${nome}: ${r.bottom - janela.bottom}px below the window`);
      if (!dentro(r, caixa)) achados.push(`${nome}: outside the dialog's box`);
      const alvo = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!alvo || !botao.contains(alvo)) achados.push(`${nome}: covered or clipped at its middle`);
    }
    return achados;
  }, seletor);
}

test("every dialog fits the smallest window in every language, its buttons in view", async (t) => {
  for (const idioma of ["pt", "en", "jp"]) {
    for (const [nome, seletor, abrir] of DIALOGOS) {
      await t.test(`${idioma}: ${nome}`, async (t2) => {
        const p = await abrirPagina(t2, {
          viewport: MINIMA,
          respostas: {
            idioma: { valor: idioma },
            listar: { valor: listaLonga() },
            listar_efeitos: { valor: efeitosExemplo() },
            diagnostico: { valor: RELATORIO },
          },
        });
        await p.pagina.waitForSelector("#lista article.ext");
        await abrir(p);
        await p.pagina.waitForSelector(`${seletor}[open]`);
        assert.deepEqual(await problemas(p.pagina, seletor), []);
        if (seletor === "#dlg-diagnostico") {
          // The report scrolls inside its text area, which still shows a good part of it.
          const area = await p.pagina.locator("#txt-diagnostico").evaluate((a) =>
            ({ altura: a.clientHeight, rola: a.scrollHeight > a.clientHeight }));
          assert.ok(area.rola && area.altura >= 120, JSON.stringify(area));
        }
      });
    }
  }
});

test("in a large window the diagnostics text area keeps its full height", async (t) => {
  const p = await abrirPagina(t, { respostas: { diagnostico: { valor: RELATORIO } } });
  await p.pagina.waitForSelector("#tela-app:not([hidden])");
  await p.pagina.click("#btn-diagnostico");
  await p.pagina.waitForSelector("#dlg-diagnostico[open]");
  assert.equal(await p.pagina.locator("#txt-diagnostico").evaluate((a) => a.getBoundingClientRect().height), 340);
  assert.deepEqual(await problemas(p.pagina, "#dlg-diagnostico"), []);
});
