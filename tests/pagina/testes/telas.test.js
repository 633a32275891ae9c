"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { abrirPagina, listaExemplo, SITE } = require("../apoio");

const TELAS = ["#tela-login", "#tela-offline", "#tela-app"];

async function telaVisivel(p) {
  await p.pagina.waitForFunction(
    (ids) => ids.filter((id) => !document.querySelector(id).hidden).length === 1, TELAS);
  for (const id of TELAS) if (await p.visivel(id)) return id;
  return null;
}

test("the start decides the screen from inicio", async (t) => {
  const casos = [
    { nome: "offline", inicio: { valor: { versaoApp: "0.1.3", site: SITE, email: null, offline: true } }, tela: "#tela-offline" },
    { nome: "account", inicio: { valor: { versaoApp: "0.1.3", site: SITE, email: "bia@exemplo.com", offline: false } }, tela: "#tela-app" },
    { nome: "no account", inicio: { valor: { versaoApp: "0.1.3", site: SITE, email: null, offline: false } }, tela: "#tela-login" },
    { nome: "inicio failed", inicio: { erro: { mensagem: "falhou", codigo: null } }, tela: "#tela-login" },
  ];
  for (const caso of casos) {
    await t.test(caso.nome, async (t2) => {
      const p = await abrirPagina(t2, { respostas: { inicio: caso.inicio } });
      assert.equal(await telaVisivel(p), caso.tela);
      if (caso.tela === "#tela-login") {
        assert.ok(await p.visivel("#login-inicio"));
        assert.ok(!(await p.visivel("#login-espera")));
      }
      if (caso.nome === "account") {
        await p.pagina.waitForSelector("#resumo:not(:empty)");
        assert.equal(await p.texto("#conta-email"), "bia@exemplo.com");
        assert.equal(await p.texto("#conta-inicial"), "B");
        assert.equal(await p.texto("#titulo-app"), "Suas extensões");
        assert.equal(await p.texto("#versao-app"), "Quintaver App 0.1.3");
        assert.ok(!(await p.visivel("#btn-entrar-topo")));
      }
      assert.deepEqual(await p.semViolacoes(), []);
    });
  }
});

test("a failed idioma leaves the page Portuguese and the start goes on", async (t) => {
  const p = await abrirPagina(t, { respostas: { idioma: { erro: "comando recusado" } } });
  assert.equal(await telaVisivel(p), "#tela-app");
  assert.equal(await p.pagina.getAttribute("html", "lang"), "pt-BR");
  assert.equal(await p.pagina.getAttribute("#btn-recarregar", "data-dica"), "Atualizar lista");
  const nomes = (await p.chamadas()).map((c) => c.nome);
  for (const n of ["idioma", "inicio", "app_procurar_atualizacao", "estado_fila", "avisos_pendentes", "listar", "listar_efeitos"]) {
    assert.ok(nomes.includes(n), n);
  }
  assert.equal(nomes[0], "idioma");
});

test("continuing without an account, then the sign-in button at the top", async (t) => {
  const p = await abrirPagina(t, {
    respostas: {
      inicio: { valor: { versaoApp: "0.1.3", site: SITE, email: null, offline: false } },
      listar: { valor: listaExemplo({ logado: false }) },
    },
  });
  assert.equal(await telaVisivel(p), "#tela-login");
  await p.pagina.click("#btn-sem-conta");
  assert.equal(await telaVisivel(p), "#tela-app");
  await p.pagina.waitForSelector("#lista article.ext");
  assert.equal(await p.texto("#titulo-app"), "Extensões Quintaver");
  assert.ok(!(await p.visivel("#conta-menu")));
  assert.ok(await p.visivel("#btn-entrar-topo"));
  await p.pagina.click("#btn-entrar-topo");
  assert.equal(await telaVisivel(p), "#tela-login");
  assert.ok(await p.visivel("#login-inicio"));
});

test("a list load that reports no account or offline leaves the list screen", async (t) => {
  for (const [nome, lista, tela] of [
    ["no account", listaExemplo({ logado: false }), "#tela-login"],
    ["offline", listaExemplo({ offline: true, logado: false }), "#tela-offline"],
  ]) {
    await t.test(nome, async (t2) => {
      const p = await abrirPagina(t2, { respostas: { listar: { valor: lista } } });
      await p.pagina.waitForFunction((id) => !document.querySelector(id).hidden, tela);
      assert.equal(await telaVisivel(p), tela);
    });
  }
});

test("'Tentar de novo' runs the start again", async (t) => {
  const p = await abrirPagina(t, {
    respostas: {
      inicio: {
        sequencia: [
          { valor: { versaoApp: "0.1.3", site: SITE, email: null, offline: true } },
          { valor: { versaoApp: "0.1.3", site: SITE, email: "c@x.com", offline: false } },
        ],
      },
    },
  });
  assert.equal(await telaVisivel(p), "#tela-offline");
  await p.pagina.click("#btn-tentar");
  await p.pagina.waitForFunction(() => !document.getElementById("tela-app").hidden);
  assert.equal(await telaVisivel(p), "#tela-app");
});

test("account menu: toggles, opens the account page in the language, signs out", async (t) => {
  const p = await abrirPagina(t, { respostas: { idioma: { valor: "jp" }, listar: { valor: listaExemplo() } } });
  await p.pagina.waitForSelector("#lista article.ext");
  assert.ok(!(await p.visivel("#menu-conta")));
  await p.pagina.click("#btn-conta");
  assert.ok(await p.visivel("#menu-conta"));
  await p.pagina.click("#resumo");
  assert.ok(!(await p.visivel("#menu-conta")));
  await p.pagina.click("#btn-conta");
  await p.pagina.click("#btn-abrir-conta");
  await p.pagina.waitForFunction(() => window.falso.urls.length === 1);
  assert.deepEqual(await p.pagina.evaluate(() => window.falso.urls), [SITE + "/jp/conta"]);
  assert.ok(!(await p.visivel("#menu-conta")));

  await p.responder("sair", { erro: { mensagem: "rede", codigo: "network" } });
  await p.pagina.click("#btn-conta");
  await p.pagina.click("#btn-sair");
  assert.equal(await telaVisivel(p), "#tela-login");
  assert.ok(await p.visivel("#login-inicio"));
  assert.equal((await p.chamadas("sair")).length, 1);
});

test("without a known site the account and site buttons open nothing", async (t) => {
  const p = await abrirPagina(t, {
    respostas: {
      inicio: { erro: { mensagem: "x", codigo: null } },
      listar: { valor: { logado: false, offline: false, itens: [], hostsAbertos: [], semCatalogo: false } },
    },
  });
  await p.pagina.click("#btn-sem-conta");
  await p.pagina.waitForSelector("#lista .vazio");
  await p.pagina.click("#lista .vazio button");
  await p.pagina.evaluate(() => document.getElementById("btn-abrir-conta").click());
  await p.pagina.waitForTimeout(50);
  assert.deepEqual(await p.pagina.evaluate(() => window.falso.urls), []);
});

test("window buttons call the window handle, and do nothing without one", async (t) => {
  const p = await abrirPagina(t);
  await p.pagina.click("#jan-min");
  await p.pagina.click("#jan-max");
  await p.pagina.click("#jan-fechar");
  assert.deepEqual(await p.pagina.evaluate(() => window.falso.janela), ["minimizar", "alternarMaximizar", "fechar"]);
  assert.equal(await p.pagina.getAttribute(".barra-janela", "data-arrastar-janela"), "");

  const semJanela = await abrirPagina(t, {
    antes: (pg) => pg.addInitScript(() => { window.ponte.janela = null; }),
  });
  await semJanela.pagina.click("#jan-min");
  await semJanela.pagina.click("#jan-fechar");
  assert.deepEqual(await semJanela.semViolacoes(), []);
});

test("diagnostics: collecting, the report as text, the failure text, Copiar turns into Copiado", async (t) => {
  const p = await abrirPagina(t, {
    respostas: { diagnostico: { pendente: true } },
    relogio: true,
  });
  await p.pagina.waitForSelector("#tela-app:not([hidden])");
  await p.pagina.click("#btn-diagnostico");
  assert.ok(await p.pagina.locator("#dlg-diagnostico").isVisible());
  assert.equal(await p.pagina.inputValue("#txt-diagnostico"), "Coletando…");
  await p.resolverAberto("diagnostico", "<b>relatório</b>\nlinha 2");
  await p.pagina.waitForFunction(() => document.getElementById("txt-diagnostico").value !== "Coletando…");
  assert.equal(await p.pagina.inputValue("#txt-diagnostico"), "<b>relatório</b>\nlinha 2");

  // No clipboard in this browser: the copy goes through the selection, and the label still changes.
  await p.pagina.evaluate(() => {
    Object.defineProperty(navigator, "clipboard", { value: { writeText: () => Promise.reject(new Error("negado")) } });
  });
  await p.pagina.click("#btn-copiar");
  await p.pagina.waitForFunction(() => document.getElementById("btn-copiar").textContent === "Copiado");
  await p.pagina.clock.runFor(1400);
  assert.equal(await p.texto("#btn-copiar"), "Copiado");
  await p.pagina.clock.runFor(200);
  assert.equal(await p.texto("#btn-copiar"), "Copiar");

  await p.pagina.click("#dlg-diagnostico [data-fechar]");
  assert.ok(!(await p.pagina.locator("#dlg-diagnostico").isVisible()));

  await p.responder("diagnostico", { erro: { mensagem: "Não deu para coletar.", codigo: null } });
  await p.pagina.click("#btn-diagnostico");
  await p.pagina.waitForFunction(() => document.getElementById("txt-diagnostico").value === "Não deu para coletar.");
  assert.deepEqual(await p.semViolacoes(), []);
});

test("the page runs under the shell's policy: an inline script would be refused and reported", async (t) => {
  const p = await abrirPagina(t, { violacoesEsperadas: true });
  await p.pagina.waitForSelector("#tela-app:not([hidden])");
  assert.deepEqual(await p.semViolacoes(), []);
  const rodou = await p.pagina.evaluate(async () => {
    const s = document.createElement("script");
    s.textContent = "window.inlineRodou = true;";
    document.body.append(s);
    await new Promise((r) => setTimeout(r, 50));
    return window.inlineRodou === true;
  });
  assert.equal(rodou, false);
  assert.ok((await p.semViolacoes()).length > 0);
});
