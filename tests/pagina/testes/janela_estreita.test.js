"use strict";

// The page at the smallest window the shell allows.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { SITE, abrirPagina, efeitosExemplo, listaExemplo } = require("../apoio");

const ESTREITA = { width: 760, height: 520 };
const NOME_LONGO = "CutVantaProfessionalTimelineMarkersAndRippleEditsForLongFormProjects";
const FRASE = "A versão 2.1.0 foi instalada, mas o painel ainda não abriu. Se ele aparece vazio no Premiere, use Voltar versão.";

function listaNomeLongo() {
  const lista = listaExemplo();
  lista.itens[0].nome = NOME_LONGO;
  return lista;
}

async function abrirEstreita(t, respostas) {
  const p = await abrirPagina(t, {
    viewport: ESTREITA,
    respostas: Object.assign({ listar: { valor: listaNomeLongo() }, listar_efeitos: { valor: efeitosExemplo() } }, respostas),
  });
  await p.pagina.waitForSelector("#lista article.ext");
  return p;
}

// How far the drawn text of `seletor` reaches past the sides of its nearest `caixa` ancestor, in
// pixels (0 when it stays inside). The text's own extent counts, not its element's box.
function transbordo(pagina, seletor, caixa) {
  return pagina.evaluate(([s, c]) => {
    const elemento = document.querySelector(s);
    const limite = elemento.closest(c).getBoundingClientRect();
    const faixa = document.createRange();
    faixa.selectNodeContents(elemento);
    const texto = faixa.getBoundingClientRect();
    return Math.max(0, limite.left - texto.left, texto.right - limite.right);
  }, [seletor, caixa]);
}

test("at the smallest window a name without spaces breaks inside its card, dialog and banner", async (t) => {
  const p = await abrirEstreita(t, {
    avisos_pendentes: { valor: [{ slug: "cutvanta", texto: FRASE, tipo: "sem_batimento" }] },
  });
  await p.pagina.waitForFunction((n) => document.getElementById("faixa-fila-titulo").textContent === n, NOME_LONGO);
  assert.equal(await transbordo(p.pagina, '[data-slug="cutvanta"] .ext-titulo', "article.ext"), 0, "card title");
  assert.equal(await transbordo(p.pagina, "#faixa-fila-titulo", "#faixa-fila"), 0, "banner title");

  for (const [botao, titulo] of [
    [".texto-btn", `Desinstalar ${NOME_LONGO}?`],
    [".primario", `Migrar ${NOME_LONGO} para o app?`],
  ]) {
    await p.pagina.click(`[data-slug="cutvanta"] .ext-acoes ${botao}`);
    assert.equal(await p.texto("#confirmar-titulo"), titulo);
    assert.equal(await transbordo(p.pagina, "#confirmar-titulo", "dialog"), 0, titulo);
    await p.pagina.click("#dlg-confirmar [data-fechar]");
  }
});

// Scrolls a screen to its end and tells how far its last line stays under the bottom banner, in
// pixels (0 when it is fully visible above it).
async function escondidoPelaFaixa(p, tela, ultimo) {
  const rolarAteOFim = () => p.pagina.evaluate((id) => {
    const t = document.getElementById(id);
    t.scrollTop = t.scrollHeight;
  }, tela);
  await rolarAteOFim();
  await p.pagina.evaluate(() => new Promise((pronto) => requestAnimationFrame(() => requestAnimationFrame(pronto))));
  await rolarAteOFim();
  return p.pagina.evaluate((id) => {
    const fim = document.getElementById(id).getBoundingClientRect();
    const faixa = document.getElementById("faixa-fila").getBoundingClientRect();
    return Math.max(0, fim.bottom - faixa.top);
  }, ultimo);
}

test("whatever the bottom banner's height, the end of the list can be scrolled above it", async (t) => {
  for (const frases of [1, 3, 6]) {
    await t.test(`a notice of ${frases} sentence(s)`, async (t2) => {
      const texto = Array(frases).fill(FRASE).join(" ");
      const p = await abrirEstreita(t2, {
        avisos_pendentes: { valor: [{ slug: "kvanta", texto, tipo: "sem_batimento" }] },
      });
      await p.pagina.waitForSelector("#faixa-fila:not([hidden])");
      assert.equal(await escondidoPelaFaixa(p, "tela-app", "versao-app"), 0);
    });
  }

  await t.test("the notice closed, then the queue banner", async (t2) => {
    const p = await abrirEstreita(t2, {
      avisos_pendentes: { valor: [{ slug: "kvanta", texto: Array(6).fill(FRASE).join(" "), tipo: "voltou" }] },
      estado_fila: { valor: { fila: ["autovanta"], hostsAbertos: [] } },
    });
    await p.pagina.waitForSelector("#faixa-fila:not([hidden])");
    await p.pagina.click("#btn-fila-ok");
    await p.pagina.waitForFunction(() => document.getElementById("faixa-fila-texto").textContent === "Instalando…");
    assert.equal(await escondidoPelaFaixa(p, "tela-app", "versao-app"), 0);
  });

  await t.test("the sign-in screen", async (t2) => {
    const p = await abrirPagina(t2, {
      viewport: ESTREITA,
      respostas: {
        inicio: { valor: { versaoApp: "0.1.3", site: SITE, email: null, offline: false } },
        avisos_pendentes: { valor: [{ slug: "kvanta", texto: Array(6).fill(FRASE).join(" "), tipo: "voltou" }] },
      },
    });
    await p.pagina.waitForSelector("#tela-login:not([hidden])");
    await p.pagina.waitForSelector("#faixa-fila:not([hidden])");
    assert.equal(await escondidoPelaFaixa(p, "tela-login", "versao-login"), 0);
  });
});
