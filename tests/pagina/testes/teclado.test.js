"use strict";

// The keyboard never gets lost: each change of screen or dialog puts the focus on a control of what
// is shown, Tab walks the visible controls only and wraps inside the page, and a ring shows where the
// focus is.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { abrirPagina, listaExemplo, SITE } = require("../apoio");

const SEM_CONTA = { valor: { versaoApp: "0.1.3", site: SITE, email: null, offline: false } };

// The focused element as the user sees it: which one, whether the page still has the keyboard, and
// whether a ring is drawn around it.
function foco(p) {
  return p.pagina.evaluate(() => {
    const a = document.activeElement;
    const estilo = getComputedStyle(a);
    return {
      id: a.id || (a === document.body ? "BODY" : a.textContent.trim()),
      naPagina: document.hasFocus() && a !== document.body,
      visivel: a.getClientRects().length > 0,
      anel: a.matches(":focus-visible") && estilo.outlineStyle !== "none" && parseFloat(estilo.outlineWidth) > 0,
    };
  });
}

// The visible, enabled controls of the page (or of the open dialog), in document order.
function controlesVisiveis(p) {
  return p.pagina.evaluate(() => {
    const escopo = document.querySelector("dialog[open]") || document.body;
    return [...escopo.querySelectorAll("button, textarea, summary")]
      .filter((e) => !e.disabled && e.getClientRects().length > 0)
      .map((e) => e.id || e.textContent.trim());
  });
}

// Presses the key as many times as there are controls and then once more, and checks that each
// press lands on a visible control with a ring, every control is visited once, and the walk wraps.
async function percorrer(p, tecla) {
  const controles = await controlesVisiveis(p);
  const vistos = [];
  for (let i = 0; i <= controles.length; i++) {
    await p.pagina.keyboard.press(tecla);
    const f = await foco(p);
    assert.ok(f.naPagina && f.visivel, `${tecla} ${i + 1} left the page's visible controls: ${JSON.stringify(f)}`);
    assert.ok(f.anel, `${tecla} ${i + 1}: no ring on ${f.id}`);
    vistos.push(f.id);
  }
  assert.deepEqual([...vistos.slice(0, -1)].sort(), [...controles].sort());
  assert.equal(vistos[vistos.length - 1], vistos[0], "the walk wraps to where it began");
  return vistos;
}

test("after the top sign-in button the keyboard is on the sign-in button and Tab never leaves the page", async (t) => {
  const p = await abrirPagina(t, {
    respostas: { inicio: SEM_CONTA, listar: { valor: listaExemplo({ logado: false }) }, login_site_iniciar: { pendente: true } },
  });
  await p.pagina.waitForSelector("#login-inicio:not([hidden])");
  await p.pagina.click("#btn-sem-conta");
  await p.pagina.waitForSelector("#lista article.ext");
  assert.equal((await foco(p)).id, "btn-recarregar");
  await p.pagina.click("#btn-entrar-topo");
  await p.pagina.waitForSelector("#tela-login:not([hidden])");
  assert.equal((await foco(p)).id, "btn-entrar");

  const vistos = await percorrer(p, "Tab");
  assert.deepEqual(vistos.slice(0, 2), ["btn-sem-conta", "jan-min"], "after the last button comes the first");
  await percorrer(p, "Shift+Tab");

  // Enter acts on the focused control.
  await p.pagina.focus("#btn-entrar");
  await p.pagina.keyboard.press("Enter");
  await p.pagina.waitForFunction(() => window.falso.chamadas.some((c) => c.nome === "login_site_iniciar"));
});

test("the focus the web view hands to a window button at start goes to the view's own control", async (t) => {
  const p = await abrirPagina(t, { respostas: { inicio: SEM_CONTA } });
  await p.pagina.waitForSelector("#login-inicio:not([hidden])");
  // As the web view does when the window first gets the keyboard: no key or pointer press before it.
  await p.pagina.evaluate(() => document.getElementById("jan-min").focus());
  assert.equal((await foco(p)).id, "btn-entrar");
  // Once the user has acted, a window button keeps the focus it is given.
  await p.pagina.keyboard.press("Shift+Tab");
  await p.pagina.evaluate(() => document.getElementById("jan-min").focus());
  assert.equal((await foco(p)).id, "jan-min");
});

test("each screen and block change puts the focus on that view's own control", async (t) => {
  const p = await abrirPagina(t, {
    relogio: true,
    respostas: {
      inicio: SEM_CONTA,
      login_site_iniciar: { valor: { codigo: "ABCD-EFGH", url: SITE + "/entrar/ABCD", intervalo: 5, expiraEm: 60 } },
      login_site_consultar: { valor: { estado: "expirado" } },
    },
  });
  await p.pagina.waitForSelector("#login-inicio:not([hidden])");
  assert.equal((await foco(p)).id, "btn-entrar", "at the start");
  await p.pagina.keyboard.press("Enter");
  await p.pagina.waitForSelector("#login-espera:not([hidden])");
  assert.equal((await foco(p)).id, "btn-reabrir", "waiting for the browser");
  await p.pagina.clock.runFor(5000);
  await p.pagina.waitForSelector("#login-inicio:not([hidden])");
  assert.equal((await foco(p)).id, "btn-entrar", "after the request expired");

  // The list screen, then offline from a load, then signed out through the menu.
  await p.responder("inicio", { valor: { versaoApp: "0.1.3", site: SITE, email: "ana@exemplo.com", offline: false } });
  await p.responder("listar", { valor: listaExemplo() });
  await p.pagina.evaluate(() => iniciar());
  await p.pagina.waitForSelector("#lista article.ext");
  assert.equal((await foco(p)).id, "btn-recarregar");
  await p.pagina.click("#btn-conta");
  await p.pagina.click("#btn-sair");
  await p.pagina.waitForSelector("#tela-login:not([hidden])");
  assert.equal((await foco(p)).id, "btn-entrar", "after signing out");
  await p.responder("inicio", { valor: { versaoApp: "0.1.3", site: SITE, email: null, offline: true } });
  await p.pagina.evaluate(() => iniciar());
  await p.pagina.waitForSelector("#tela-offline:not([hidden])");
  assert.equal((await foco(p)).id, "btn-tentar");
});

test("a dialog takes the focus, Tab stays inside it, and closing gives the keyboard back", async (t) => {
  const p = await abrirPagina(t, { respostas: { listar: { valor: listaExemplo() }, diagnostico: { valor: "relatório" } } });
  await p.pagina.waitForSelector("#lista article.ext");

  await p.pagina.focus("#btn-diagnostico");
  await p.pagina.keyboard.press("Enter");
  await p.pagina.waitForSelector("#dlg-diagnostico[open]");
  assert.equal((await foco(p)).id, "btn-copiar");
  const vistos = await percorrer(p, "Tab");
  assert.ok(vistos.every((id) => ["txt-diagnostico", "Fechar", "btn-copiar"].includes(id)), vistos.join());
  await p.pagina.keyboard.press("Escape");
  assert.equal((await foco(p)).id, "btn-diagnostico");

  // Confirming an uninstall: the safe answer is where the keyboard starts; after the action the
  // keyboard is back on the card.
  await p.responder("desinstalar", { valor: null });
  const botao = '[data-slug="autovanta"] .ext-acoes .texto-btn';
  await p.pagina.focus(botao);
  await p.pagina.keyboard.press("Enter");
  await p.pagina.waitForSelector("#dlg-confirmar[open]");
  assert.equal((await foco(p)).id, "Cancelar");
  await p.pagina.keyboard.press("Tab");
  await p.pagina.keyboard.press("Enter");
  await p.pagina.waitForFunction(() => window.falso.chamadas.filter((c) => c.nome === "listar").length >= 2);
  await p.pagina.waitForFunction(() => !document.querySelector("#btn-recarregar").disabled);
  const f = await foco(p);
  assert.ok(f.naPagina && f.visivel && f.anel, JSON.stringify(f));
  assert.equal(await p.pagina.evaluate(() => document.activeElement.closest("article.ext")?.dataset.slug), "autovanta");
});

test("an account menu entry chosen from the keyboard gives the focus back to the chip", async (t) => {
  const p = await abrirPagina(t, { respostas: { listar: { valor: listaExemplo() } } });
  await p.pagina.waitForSelector("#lista article.ext");
  await p.pagina.focus("#btn-conta");
  await p.pagina.keyboard.press("Enter");
  await p.pagina.keyboard.press("Tab");
  assert.equal((await foco(p)).id, "btn-abrir-conta");
  await p.pagina.keyboard.press("Enter");
  await p.pagina.waitForFunction(() => window.falso.urls.length === 1);
  assert.ok(!(await p.visivel("#menu-conta")));
  const f = await foco(p);
  assert.equal(f.id, "btn-conta");
  assert.ok(f.anel);
});

test("every kind of control draws a ring under keyboard focus, none after a click", async (t) => {
  const p = await abrirPagina(t, { respostas: { listar: { valor: listaExemplo() }, diagnostico: { valor: "relatório" } } });
  await p.pagina.waitForSelector("#lista article.ext");
  await p.pagina.click(".aba >> nth=1");
  assert.equal((await foco(p)).anel, false, "a click leaves no ring");
  for (const seletor of ["#jan-fechar", ".aba >> nth=2", '[data-slug="vantasfx"] summary', "#btn-conta"]) {
    await p.pagina.focus(seletor);
    await p.pagina.keyboard.press("Tab");
    await p.pagina.keyboard.press("Shift+Tab");
    assert.ok((await foco(p)).anel, seletor);
  }
  // The window's buttons touch the window's edge: their ring is drawn inside them.
  await p.pagina.focus("#jan-fechar");
  const dentro = await p.pagina.evaluate(() => {
    const b = document.getElementById("jan-fechar");
    const r = b.getBoundingClientRect();
    const fora = parseFloat(getComputedStyle(b).outlineOffset) + parseFloat(getComputedStyle(b).outlineWidth);
    return r.right + fora <= window.innerWidth && r.top - fora >= 0;
  });
  assert.ok(dentro);
  await p.pagina.click("#btn-diagnostico");
  await p.pagina.waitForSelector("#dlg-diagnostico[open]");
  await p.pagina.keyboard.press("Shift+Tab");
  await p.pagina.keyboard.press("Shift+Tab");
  assert.equal((await foco(p)).id, "txt-diagnostico");
  assert.ok((await foco(p)).anel, "the report's text area");
});
