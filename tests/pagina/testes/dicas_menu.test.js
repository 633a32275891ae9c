"use strict";

// Tooltips and the account menu: each goes away when what it belongs to is no longer in front.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { abrirPagina, efeitosExemplo, listaExemplo } = require("../apoio");

async function abrirLista(t, opcoes) {
  const o = opcoes || {};
  const p = await abrirPagina(t, Object.assign({}, o, {
    respostas: Object.assign({
      listar: { valor: listaExemplo() }, listar_efeitos: { valor: efeitosExemplo() }, diagnostico: { pendente: true },
    }, o.respostas),
  }));
  await p.pagina.waitForSelector("#lista article.ext");
  return p;
}

// Rests the pointer on `seletor` until its tooltip shows; the tooltip's text.
async function pairar(p, seletor) {
  await p.pagina.hover(seletor);
  await p.pagina.waitForSelector("#dica:not([hidden])");
  return p.texto("#dica");
}

function dicaVisivel(p) {
  return p.visivel("#dica");
}

test("a tooltip shows after a rest of the pointer, beside its control and inside the window", async (t) => {
  const p = await abrirLista(t, { respostas: { idioma: { valor: "jp" } } });
  assert.equal(await pairar(p, "#jan-fechar"), "閉じる");
  const [dica, janela] = await p.pagina.evaluate(() => [document.getElementById("dica").getBoundingClientRect().toJSON(),
    { w: window.innerWidth, h: window.innerHeight }]);
  assert.ok(dica.left >= 0 && dica.right <= janela.w && dica.top >= 38, JSON.stringify(dica));
  assert.equal(await pairar(p, '[data-slug="cutvanta"] .host-selo'), "Premiere Pro で動作");
  // Leaving the control closes it.
  await p.pagina.mouse.move(5, 300);
  assert.ok(!(await dicaVisivel(p)));
  // No element keeps a native tooltip, which the page could not close.
  assert.equal(await p.pagina.locator("[title]").count(), 0);
});

test("a tooltip closes when a dialog opens, the window changes state or loses the focus", async (t) => {
  const casos = [
    ["the diagnostics dialog opens", "#btn-diagnostico", async (p) => {
      await p.pagina.mouse.down();
      await p.pagina.mouse.up();
      await p.pagina.waitForSelector("#dlg-diagnostico[open]");
    }],
    ["a confirmation opens from the keyboard", '[data-slug="autovanta"] .ext-icone', async (p) => {
      await p.pagina.focus('[data-slug="autovanta"] .ext-acoes .texto-btn');
      await p.pagina.evaluate(() => document.querySelector('[data-slug="autovanta"] .ext-acoes .texto-btn').click());
      await p.pagina.waitForSelector("#dlg-confirmar[open]");
    }],
    ["the window is maximized", "#jan-max", (p) => p.pagina.setViewportSize({ width: 1280, height: 800 })],
    ["the window loses the focus", "#btn-recarregar", (p) => p.pagina.evaluate(() => window.dispatchEvent(new Event("blur")))],
    ["the list scrolls", '[data-slug="vantasfx"] .ext-icone',
      (p) => p.pagina.evaluate(() => { document.getElementById("tela-app").scrollTop += 40; })],
  ];
  for (const [quando, alvo, fazer] of casos) {
    await t.test(quando, async (t2) => {
      const p = await abrirLista(t2);
      await p.pagina.locator(alvo).scrollIntoViewIfNeeded();
      await pairar(p, alvo);
      await fazer(p);
      await p.pagina.waitForFunction(() => document.getElementById("dica").hidden);
      // The pointer resting where it was does not bring it back over the dialog.
      await p.pagina.waitForTimeout(900);
      assert.ok(!(await dicaVisivel(p)));
    });
  }
});

test("account menu: Escape closes it and gives the focus back to the chip; tabbing out closes it", async (t) => {
  const p = await abrirLista(t);
  const aberto = () => p.visivel("#menu-conta");

  await p.pagina.click("#btn-conta");
  assert.ok(await aberto());
  await p.pagina.keyboard.press("Escape");
  assert.ok(!(await aberto()));
  assert.equal(await p.pagina.evaluate(() => document.activeElement.id), "btn-conta");

  // Opened from the keyboard, walked through, and left.
  await p.pagina.keyboard.press("Enter");
  assert.ok(await aberto());
  await p.pagina.keyboard.press("Tab");
  assert.equal(await p.pagina.evaluate(() => document.activeElement.id), "btn-abrir-conta");
  await p.pagina.keyboard.press("Tab");
  assert.equal(await p.pagina.evaluate(() => document.activeElement.id), "btn-sair");
  assert.ok(await aberto(), "moving inside the menu keeps it open");
  await p.pagina.keyboard.press("Tab");
  assert.ok(!(await aberto()), "the focus left the menu");

  // Back into the chip, backwards out of it.
  await p.pagina.focus("#btn-conta");
  await p.pagina.keyboard.press("Enter");
  assert.ok(await aberto());
  await p.pagina.keyboard.press("Shift+Tab");
  assert.ok(!(await aberto()));

  // A click on a menu entry still lands.
  await p.pagina.click("#btn-conta");
  await p.pagina.click("#btn-abrir-conta");
  await p.pagina.waitForFunction(() => window.falso.urls.length === 1);
  assert.ok(!(await aberto()));
});
