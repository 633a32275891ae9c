"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { abrirPagina, listaExemplo, efeitosExemplo, PASTA_SRC, SITE } = require("../apoio");

const SEM_CONTA = { valor: { versaoApp: "0.1.3", site: SITE, email: null, offline: false } };

function respostasEm(idioma) {
  return { idioma: { valor: idioma }, listar: { valor: listaExemplo() }, listar_efeitos: { valor: efeitosExemplo() } };
}

test("English: static page, data-rico bold part, moved placeholder, cards", async (t) => {
  const p = await abrirPagina(t, { respostas: respostasEm("en") });
  await p.pagina.waitForSelector("#lista article.ext");
  assert.equal(await p.pagina.getAttribute("html", "lang"), "en");
  assert.equal(await p.pagina.textContent("#btn-entrar"), "Sign in");
  assert.equal(await p.pagina.textContent("#btn-sem-conta"), "Continue without an account");
  assert.equal(await p.pagina.textContent("#btn-fila-voltar"), "Roll back");
  assert.equal(await p.pagina.getAttribute("#jan-min", "data-dica"), "Minimize");
  assert.equal(await p.pagina.getAttribute("#jan-fechar", "aria-label"), "Close");
  assert.equal(await p.pagina.getAttribute("#abas", "aria-label"), "Show");
  const rico = await p.pagina.innerHTML("[data-rico]");
  assert.equal(rico, "Check that the code on the site matches this one and click <b>Authorize this computer</b>.");
  // The brand mark and the document title have no row.
  assert.equal(await p.pagina.textContent(".marca"), "QUINTAVER");
  assert.equal(await p.pagina.title(), "Quintaver");

  assert.equal(await p.texto("#titulo-app"), "Your extensions");
  assert.equal(await p.texto("#resumo"), "2 updates waiting · 2 to move · 8 on this computer");
  const selosOld = await p.pagina.$$eval('[data-slug="vantaold"] .selo', (xs) => xs.map((x) => x.textContent));
  assert.deepEqual(selosOld, ["Up to date", "Mac only"]);
  assert.equal(await p.pagina.getAttribute('[data-slug="cutvanta"] .host-selo', "data-dica"), "Runs in Premiere Pro");
  assert.equal(await p.texto("#aviso-host"), "Premiere Pro is open. Close the Adobe programs to install, update or uninstall.");
  assert.equal(await p.pagina.textContent(".acao-grupo >> nth=2"), "Install all (2)");
  assert.deepEqual(await p.semViolacoes(), []);
});

test("Japanese: document language ja, translated texts and a Japanese font", async (t) => {
  const p = await abrirPagina(t, { respostas: Object.assign(respostasEm("jp"), { inicio: SEM_CONTA }) });
  await p.pagina.waitForSelector("#login-inicio:not([hidden])");
  assert.equal(await p.pagina.getAttribute("html", "lang"), "ja");
  assert.equal(await p.pagina.textContent("#login-inicio h1"), "ログイン");
  assert.equal(await p.pagina.innerHTML("[data-rico]"),
    "サイトのコードがこれと同じか確認し、<b>このコンピューターを承認</b>をクリックしてください。");

  const cdp = await p.pagina.context().newCDPSession(p.pagina);
  await cdp.send("DOM.enable");
  await cdp.send("CSS.enable");
  const { root } = await cdp.send("DOM.getDocument");
  const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: "#login-inicio h1" });
  const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
  assert.ok(fonts.some((f) => /Noto Sans CJK JP/.test(f.familyName)), JSON.stringify(fonts));

  await p.pagina.click("#btn-sem-conta");
  await p.pagina.waitForSelector("#lista article.ext");
  assert.equal(await p.texto("#titulo-app"), "Quintaver の拡張機能");
  const selos = await p.pagina.$$eval('[data-slug="vantaold"] .selo', (xs) => xs.map((x) => x.textContent));
  assert.deepEqual(selos, ["最新", "Mac のみ"]);
});

// Small kana, the long vowel mark and closing punctuation may not begin a Japanese line.
const NAO_COMECA_LINHA = /[ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶー。、」』）！？]/;

test("Japanese lines break by the strict rules, in the page's own boxes, at every width", async (t) => {
  const p = await abrirPagina(t, { respostas: Object.assign(respostasEm("jp"), { inicio: SEM_CONTA }) });
  await p.pagina.waitForSelector("#login-inicio:not([hidden])");
  const textos = await p.pagina.evaluate(() => [
    T("Use a mesma conta do site. O navegador abre e você só confirma este computador."),
    T("Esta cópia não tem a assinatura oficial e só abre com o modo de desenvolvedor da Adobe ligado."),
    T("Não há extensões nem efeitos para mostrar. Confira a internet e atualize a lista."),
  ]);
  // Where each line of the text begins, measured on the drawn glyphs, at every width of the box.
  const ruins = await p.pagina.evaluate(({ textos, proibido }) => {
    const proibidos = new RegExp(proibido);
    const caixa = document.querySelector("#login-inicio .cartao-texto");
    const achados = [];
    for (const texto of textos) {
      caixa.textContent = texto;
      const no = caixa.firstChild;
      for (let largura = 60; largura <= 340; largura += 3) {
        caixa.style.width = largura + "px";
        const faixa = document.createRange();
        let topo = null;
        for (let i = 0; i < texto.length; i++) {
          faixa.setStart(no, i);
          faixa.setEnd(no, i + 1);
          const r = faixa.getClientRects()[0];
          if (!r) continue;
          if (topo !== null && r.top > topo + r.height / 2 && proibidos.test(texto[i])) {
            achados.push(`${largura}px: …${texto.slice(Math.max(0, i - 4), i)} / ${texto.slice(i, i + 4)}…`);
          }
          topo = topo === null || r.top > topo + r.height / 2 ? r.top : topo;
        }
      }
    }
    return achados;
  }, { textos, proibido: NAO_COMECA_LINHA.source });
  assert.deepEqual(ruins, []);
});

test("sentences put together join as the language writes them: no space after a Japanese full stop", async (t) => {
  for (const [idioma, espaco] of [["pt", true], ["en", true], ["jp", false]]) {
    await t.test(idioma, async (t2) => {
      const p = await abrirPagina(t2, { respostas: respostasEm(idioma) });
      await p.pagina.waitForSelector("#lista article.ext");
      // The migration note of a card, and the confirmation of migrating all (with its admin sentence).
      const nota = await p.texto('[data-slug="cutvanta"] .observacao');
      await p.pagina.click(".grupo .acao-grupo >> nth=0");
      const confirmacao = await p.texto("#confirmar-texto");
      for (const texto of [nota, confirmacao]) {
        assert.equal(/。 /.test(texto), false, texto);
        assert.equal(/\. \S/.test(texto), espaco, texto);
      }
    });
  }
});

test("T and definirIdioma", async (t) => {
  const p = await abrirPagina(t, { respostas: { inicio: SEM_CONTA } });
  await p.pagina.waitForSelector("#login-inicio:not([hidden])");
  const r = await p.pagina.evaluate(() => {
    const antes = document.body.innerHTML;
    const pt = T("Só {sistema}", { sistema: "Mac" });
    definirIdioma("fr");
    const intacto = document.body.innerHTML === antes && document.documentElement.lang === "pt-BR" && idiomaAtual === "pt";
    idiomaAtual = "en";
    const en = T("Só {sistema}", { sistema: "Mac" });
    const semLinha = T("Texto sem linha {a}", { a: "x" });
    const semValor = T("Versão {v} disponível", {});
    const extra = T("Versão {v}", { v: "1", w: "2" });
    const herdado = T("Versão {v}", { toString: "x" });
    const chaveHerdada = T("constructor");
    idiomaAtual = "pt";
    return { pt, intacto, en, semLinha, semValor, extra, herdado, chaveHerdada };
  });
  assert.deepEqual(r, {
    pt: "Só Mac", intacto: true, en: "Mac only", semLinha: "Texto sem linha x",
    semValor: "Version {v} available", extra: "Version 1", herdado: "Version {v}", chaveHerdada: "constructor",
  });
});

// Every T("...") in the scripts and every text the document holds must have a row in both tables.
test("every page text has its row in both tables, with the same placeholders and markup", async (t) => {
  const p = await abrirPagina(t, { respostas: { inicio: SEM_CONTA } });
  await p.pagina.waitForSelector("#login-inicio:not([hidden])");
  const { tabelas, documento } = await p.pagina.evaluate(async () => {
    // The document as shipped, before the scripts wrote anything into it.
    const estatico = new DOMParser().parseFromString(await (await fetch("/index.html")).text(), "text/html");
    const textos = new Set();
    const andador = estatico.createTreeWalker(estatico.body, NodeFilter.SHOW_TEXT);
    while (andador.nextNode()) {
      const no = andador.currentNode;
      if (no.parentElement.closest("script, [data-rico]")) continue;
      if (no.nodeValue.trim()) textos.add(no.nodeValue.trim());
    }
    for (const el of estatico.querySelectorAll("[data-dica], [aria-label]")) {
      if (el.dataset.dica) textos.add(el.dataset.dica);
      if (el.getAttribute("aria-label")) textos.add(el.getAttribute("aria-label"));
    }
    for (const el of estatico.querySelectorAll("[data-rico]")) textos.add(el.innerHTML.trim());
    return { tabelas: { en: Object.keys(TEXTOS.en), jp: Object.keys(TEXTOS.jp), valores: TEXTOS }, documento: [...textos] };
  });
  assert.deepEqual(tabelas.en, tabelas.jp, "same keys in the same order");
  assert.ok(tabelas.en.length >= 120);

  const codigo = fs.readFileSync(path.join(PASTA_SRC, "app.js"), "utf8");
  const chamadas = [...codigo.matchAll(/\bT\(\s*"((?:[^"\\]|\\.)*)"/g)].map((m) => JSON.parse('"' + m[1] + '"'));
  assert.equal(chamadas.length, [...codigo.matchAll(/\bT\(/g)].length, "every T call in app.js names its text literally");
  assert.ok(chamadas.length > 80);

  const faltando = [];
  for (const texto of [...documento.filter((x) => x !== "QUINTAVER"), ...chamadas]) {
    for (const idioma of ["en", "jp"]) {
      if (!Object.prototype.hasOwnProperty.call(tabelas.valores[idioma], texto)) faltando.push(idioma + ": " + texto);
    }
  }
  assert.deepEqual(faltando, []);

  const marcas = (s) => [...s.matchAll(/\{\w+\}|<\/?b>/g)].map((m) => m[0]).sort();
  for (const chave of tabelas.en) {
    for (const idioma of ["en", "jp"]) {
      const valor = tabelas.valores[idioma][chave];
      assert.ok(valor, idioma + ": " + chave);
      assert.deepEqual(marcas(valor), marcas(chave), idioma + ": " + chave);
    }
  }
});

test("drawings: own keys only, generic drawings by kind, host logos", async (t) => {
  const p = await abrirPagina(t, { respostas: { inicio: SEM_CONTA } });
  await p.pagina.waitForSelector("#login-inicio:not([hidden])");
  const r = await p.pagina.evaluate(() => {
    const d = (svg) => [...svg.children].map((c) => c.tagName + ":" + (c.getAttribute("d") || c.getAttribute("r") || c.getAttribute("width")));
    const gen = (tipo) => GENERICOS[tipo].map(([tag, a]) => tag + ":" + (a.d || a.r || a.width));
    const cut = iconeDe({ slug: "cutvanta" });
    const logo = logoHost("premiere");
    return {
      ns: cut.namespaceURI,
      atributos: ["viewBox", "width", "height", "fill", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin", "aria-hidden"]
        .map((a) => cut.getAttribute(a)),
      filhosNs: [...cut.children].every((c) => c.namespaceURI === "http://www.w3.org/2000/svg"),
      cutCirculos: [...cut.querySelectorAll("circle")].map((c) => [c.getAttribute("cx"), c.getAttribute("cy"), c.getAttribute("r")]),
      kvantaFree: d(iconeDe({ slug: "kvanta-free" })).join() === d(iconeDe({ slug: "kvanta" })).join(),
      construtor: d(iconeDe({ slug: "constructor" })).join() === gen("extensao").join(),
      toStringEfeito: d(iconeDe({ slug: "toString", efeito: true })).join() === gen("efeito").join(),
      transicao: d(iconeDe({ slug: "nova", efeito: true, transicao: true })).join() === gen("transicao").join(),
      logoPaths: [...logo.children].map((c) => c.getAttribute("fill")),
      logoViewBox: logo.getAttribute("viewBox"),
      semLogo: [logoHost("resolve"), logoHost("__proto__"), logoHost("toString")],
    };
  });
  assert.deepEqual(r, {
    ns: "http://www.w3.org/2000/svg",
    atributos: ["0 0 24 24", "24", "24", "none", "currentColor", "2.2", "round", "round", "true"],
    filhosNs: true,
    cutCirculos: [["6", "6", "3"], ["6", "18", "3"]],
    kvantaFree: true, construtor: true, toStringEfeito: true, transicao: true,
    logoPaths: ["#00005B", "#9999FF", "#9999FF"],
    logoViewBox: "0 0 240 234",
    semLogo: [null, null, null],
  });
});

test("a hidden element stays hidden whatever display its class sets", async (t) => {
  const p = await abrirPagina(t, { respostas: { inicio: SEM_CONTA } });
  await p.pagina.waitForSelector("#login-inicio:not([hidden])");
  const displays = await p.pagina.evaluate(() =>
    ["faixa-app", "faixa-fila", "tela-offline", "tela-app", "menu-conta"].map((id) => getComputedStyle(document.getElementById(id)).display));
  assert.deepEqual(displays, ["none", "none", "none", "none", "none"]);
});
