"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { abrirPagina, listaExemplo, efeitosExemplo, SITE } = require("../apoio");

function respostasLista(extra) {
  return Object.assign({ listar: { valor: listaExemplo() }, listar_efeitos: { valor: efeitosExemplo() } }, extra);
}

// The drawn list as plain data: each group's title, count, action and card slugs.
function lerGrupos(pagina) {
  return pagina.evaluate(() => [...document.querySelectorAll("#lista .grupo")].map((g) => ({
    titulo: g.querySelector(".grupo-nome").textContent,
    n: g.querySelector(".conta-n").textContent,
    acao: g.querySelector(".acao-grupo") ? g.querySelector(".acao-grupo").textContent : null,
    slugs: [...g.querySelectorAll("article.ext")].map((a) => a.dataset.slug),
  })));
}

function lerCartao(pagina, slug) {
  return pagina.evaluate((s) => {
    const a = document.querySelector(`article.ext[data-slug="${s}"]`);
    return {
      selos: [...a.querySelectorAll(".selo")].map((x) => x.textContent + (x.classList.length > 1 ? ":" + x.classList[1] : "")),
      versao: a.querySelector(".versao-linha").textContent,
      sub: a.querySelector(".ext-sub").textContent,
      botoes: [...a.querySelectorAll(".ext-acoes button")].map((b) => b.textContent),
      obs: [...a.querySelectorAll(".observacao")].map((o) => o.textContent),
      hosts: [...a.querySelectorAll(".host-selo")].map((h) => h.getAttribute("aria-label") + "|" + h.dataset.dica),
      hostsTexto: [...a.querySelectorAll(".host")].map((h) => h.textContent),
      notas: a.querySelector(".notas pre") ? a.querySelector(".notas pre").textContent : null,
      novidade: a.classList.contains("novidade"),
    };
  }, slug);
}

async function abrirLista(t, extra, opcoes) {
  const p = await abrirPagina(t, Object.assign({ respostas: respostasLista(extra) }, opcoes));
  await p.pagina.waitForSelector("#lista article.ext");
  return p;
}

test("grouping, summary line and host warning over a list with every kind of item", async (t) => {
  const p = await abrirLista(t);
  assert.deepEqual(await lerGrupos(p.pagina), [
    { titulo: "Instaladas por fora do app", n: "2", acao: "Migrar todas", slugs: ["cutvanta", "vantanotes"] },
    { titulo: "Atualizações disponíveis", n: "2", acao: "Atualizar tudo", slugs: ["vantasfx", "kvanta"] },
    { titulo: "Instaladas", n: "3", acao: null, slugs: ["autovanta", "vantalevel", "vantaold"] },
    { titulo: "Para instalar", n: "2", acao: null, slugs: ["vantadrop", "vantasearch"] },
    { titulo: "Efeitos e transições", n: "3", acao: "Instalar todos (2)", slugs: ["glowvanta", "transicoesvanta", "turbulencevanta"] },
    { titulo: "Ainda não disponíveis no Windows", n: "2", acao: null, slugs: ["vantamac", "bouncevanta"] },
  ]);
  assert.equal(await p.texto("#resumo"), "2 atualizações esperando · 2 para migrar · 8 no computador");
  assert.equal(await p.texto("#aviso-host"),
    "Premiere Pro aberto. Feche os programas da Adobe para instalar, atualizar ou desinstalar.");
  assert.ok(await p.pagina.locator(".grupo-titulo.novidades").first().isVisible());

  const cut = await lerCartao(p.pagina, "cutvanta");
  assert.deepEqual(cut.botoes, ["Migrar para o app", "Desinstalar"]);
  assert.deepEqual(cut.obs, [
    "Instalada por outro instalador, para todos os usuários do Windows: assim ela não se atualiza sozinha. "
    + "Ao lado da do app, o Premiere vê duas cópias. Migrar instala a versão oficial pelo app e guarda a cópia antiga. "
    + "O Windows pede permissão de administrador.",
  ]);
  assert.deepEqual(cut.hosts, ["Premiere Pro|Roda no Premiere Pro", "After Effects|Roda no After Effects"]);

  const notes = await lerCartao(p.pagina, "vantanotes");
  assert.deepEqual(notes.obs, ["Esta cópia não tem a assinatura oficial e só abre com o modo de desenvolvedor da Adobe ligado. "
    + "Migrar instala a versão oficial pelo app e guarda a cópia antiga."]);

  const sfx = await lerCartao(p.pagina, "vantasfx");
  assert.deepEqual(sfx.selos, ["Nova versão:alerta"]);
  assert.equal(sfx.versao, "1.0.0→1.1.0");
  assert.deepEqual(sfx.botoes, ["Atualizar", "Desinstalar"]);
  assert.equal(sfx.notas, "Versão 1.1.0\nMais sons.");
  assert.ok(sfx.novidade);

  const auto = await lerCartao(p.pagina, "autovanta");
  assert.deepEqual(auto.selos, ["Em dia:ok"]);
  assert.equal(auto.versao, "Versão 3.0.0");
  assert.deepEqual(auto.botoes, ["Desinstalar"]);

  const level = await lerCartao(p.pagina, "vantalevel");
  assert.deepEqual(level.botoes, []);
  assert.ok(level.sub.endsWith("desenvolvimento"));
  assert.deepEqual(level.obs, ["Instalação de desenvolvimento (link): o app não mexe nela."]);

  const old = await lerCartao(p.pagina, "vantaold");
  assert.deepEqual(old.selos, ["Em dia:ok", "Só Mac"]);
  assert.deepEqual(old.botoes, ["Desinstalar"]);
  assert.deepEqual(old.obs, ["Ainda não está pronta para o Windows. Quando estiver, aparece aqui para instalar."]);

  const drop = await lerCartao(p.pagina, "vantadrop");
  assert.equal(drop.versao, "Versão 1.0.0 disponível");
  assert.deepEqual(drop.botoes, ["Instalar"]);
  assert.deepEqual(drop.hostsTexto, ["resolve"]);

  const search = await lerCartao(p.pagina, "vantasearch");
  assert.deepEqual(search.botoes, ["Instalar", "Desinstalar"]);
  assert.deepEqual(search.obs, ["Você tem a versão antiga (do Google Drive). Instalar põe a nova, que se atualiza sozinha, e tira a antiga."]);

  const trans = await lerCartao(p.pagina, "transicoesvanta");
  assert.deepEqual(trans.selos, ["Transições"]);
  assert.deepEqual(trans.obs, ["Vai para a pasta de plug-ins da Adobe, que vale para o Premiere e o After Effects: o Windows pede permissão de administrador."]);
  const glow = await lerCartao(p.pagina, "glowvanta");
  assert.deepEqual(glow.selos, ["Em dia:ok", "Efeito"]);

  assert.deepEqual(await p.semViolacoes(), []);
});

test("tabs filter the groups, the summary counts everything", async (t) => {
  const p = await abrirLista(t);
  await p.pagina.click('.aba[data-aba="efeitos"]');
  assert.deepEqual((await lerGrupos(p.pagina)).map((g) => g.slugs), [
    ["glowvanta", "transicoesvanta", "turbulencevanta"], ["bouncevanta"]]);
  assert.equal(await p.pagina.getAttribute('.aba[data-aba="efeitos"]', "aria-selected"), "true");
  assert.equal(await p.pagina.getAttribute('.aba[data-aba="tudo"]', "aria-selected"), "false");
  assert.equal(await p.texto("#resumo"), "2 atualizações esperando · 2 para migrar · 8 no computador");

  await p.pagina.click('.aba[data-aba="extensoes"]');
  const grupos = await lerGrupos(p.pagina);
  assert.deepEqual(grupos.map((g) => g.titulo), [
    "Instaladas por fora do app", "Atualizações disponíveis", "Instaladas", "Para instalar", "Ainda não disponíveis no Windows"]);
  assert.deepEqual(grupos[4].slugs, ["vantamac"]);
});

test("summary line and host warning variants", async (t) => {
  const casos = [
    { itens: [], efeitos: [], hosts: [], resumo: "Nada instalado neste computador ainda", aviso: null },
    {
      itens: listaExemplo().itens.filter((i) => i.slug === "autovanta" || i.slug === "vantasfx"),
      efeitos: [], hosts: ["Adobe Premiere Pro.exe", "AfterFX.exe", "Outro.EXE"],
      resumo: "1 atualização esperando · 2 no computador",
      aviso: "Premiere Pro e After Effects e Outro abertos. Feche os programas da Adobe para instalar, atualizar ou desinstalar.",
    },
    {
      itens: listaExemplo().itens.filter((i) => i.slug === "autovanta"),
      efeitos: efeitosExemplo().slice(0, 1), hosts: [], resumo: "2 no computador, tudo em dia", aviso: null,
    },
  ];
  for (const caso of casos) {
    const p = await abrirPagina(t, {
      respostas: {
        listar: { valor: listaExemplo({ itens: caso.itens, hostsAbertos: caso.hosts }) },
        listar_efeitos: { valor: caso.efeitos },
      },
    });
    await p.pagina.waitForFunction(() => document.getElementById("resumo").textContent !== "");
    assert.equal(await p.texto("#resumo"), caso.resumo);
    assert.equal(await p.visivel("#aviso-host"), caso.aviso !== null);
    if (caso.aviso) assert.equal(await p.texto("#aviso-host"), caso.aviso);
    if (!caso.itens.length) {
      assert.equal(await p.texto("#lista .vazio h2"), "Nada por aqui ainda");
      await p.pagina.click("#lista .vazio button");
      await p.pagina.waitForFunction(() => window.falso.urls.length === 1);
      assert.deepEqual(await p.pagina.evaluate(() => window.falso.urls), [SITE]);
    }
  }
});

test("'Atualizar tudo' goes on after a failed item and does not reload", async (t) => {
  const p = await abrirLista(t, {
    instalar: { sequencia: [{ valor: "1.1.0" }, { erro: { mensagem: "O pacote baixado não confere.", codigo: null } }] },
  }, { relogio: true });
  const listas = (await p.chamadas("listar")).length;
  await p.pagina.click(".acao-grupo:text('Atualizar tudo')");
  await p.pagina.waitForFunction(() => window.falso.chamadas.filter((c) => c.nome === "instalar").length === 2);
  await p.pagina.waitForFunction(() =>
    document.querySelector('[data-slug="kvanta"] .progresso-texto.falhou') !== null);
  assert.deepEqual((await p.chamadas("instalar")).map((c) => c.args), [{ slug: "vantasfx" }, { slug: "kvanta" }]);
  assert.equal(await p.texto('[data-slug="vantasfx"] .progresso-texto'),
    "Versão 1.1.0 instalada. Abra o Premiere ou o After Effects para usar.");
  assert.equal(await p.texto('[data-slug="kvanta"] .progresso-texto'), "O pacote baixado não confere.");

  // Locked until the 900 ms wait ends.
  const travados = () => p.pagina.evaluate(() => [
    ...document.querySelectorAll("#lista .ext button, #lista .acao-grupo, .aba, #btn-recarregar")].every((b) => b.disabled));
  assert.ok(await travados());
  // A focus of the window meanwhile does not reload.
  await p.pagina.evaluate(() => window.dispatchEvent(new Event("focus")));
  await p.pagina.clock.runFor(850);
  assert.ok(await travados());
  await p.pagina.clock.runFor(100);
  await p.pagina.waitForFunction(() => !document.getElementById("btn-recarregar").disabled);
  assert.ok(await p.pagina.isEnabled('[data-slug="autovanta"] .ext-acoes button'));
  assert.equal((await p.chamadas("listar")).length, listas);
  assert.ok(await p.visivel('[data-slug="kvanta"] .progresso-texto.falhou'));

  // Once idle, a focus of the window reloads.
  await p.pagina.evaluate(() => window.dispatchEvent(new Event("focus")));
  await p.pagina.clock.runFor(1000);
  await p.pagina.waitForFunction((n) => window.falso.chamadas.filter((c) => c.nome === "listar").length > n, listas);
});

test("one update only: no group action; the card's button installs it and the list reloads", async (t) => {
  const itens = listaExemplo().itens.filter((i) => i.slug === "vantasfx");
  const p = await abrirLista(t, { listar: { valor: listaExemplo({ itens }) }, instalar: { valor: "1.1.0" } }, { relogio: true });
  assert.deepEqual((await lerGrupos(p.pagina))[0].acao, null);
  await p.pagina.click('[data-slug="vantasfx"] .ext-acoes .primario');
  await p.pagina.waitForFunction(() => window.falso.chamadas.some((c) => c.nome === "instalar"));
  const listas = (await p.chamadas("listar")).length;
  await p.pagina.clock.runFor(1000);
  await p.pagina.waitForFunction((n) => window.falso.chamadas.filter((c) => c.nome === "listar").length > n, listas);
});

test("progress on a card, and progress for a slug without a card", async (t) => {
  const p = await abrirLista(t, { instalar: { pendente: true } });
  await p.pagina.click('[data-slug="vantadrop"] .ext-acoes .primario');
  await p.pagina.waitForFunction(() => window.falso.abertos.instalar && window.falso.abertos.instalar.length === 1);

  const barra = async () => p.pagina.evaluate(() => {
    const a = document.querySelector('[data-slug="vantadrop"] .progresso-area');
    return { largura: a.querySelector(".progresso-cheio").style.width, texto: a.querySelector(".progresso-texto").textContent };
  });
  const casos = [
    [{ fase: "conferindo", recebidos: 0, total: null }, { largura: "", texto: "Conferindo a versão…" }],
    [{ fase: "baixando", recebidos: 1572864, total: 3145728 }, { largura: "50%", texto: "Baixando… 1.5 de 3.0 MB" }],
    [{ fase: "baixando", recebidos: 524288, total: null }, { largura: "0%", texto: "Baixando… 0.5 MB" }],
    [{ fase: "baixando", recebidos: 5, total: 0 }, { largura: "0%", texto: "Baixando… 0.0 MB" }],
    [{ fase: "baixando", recebidos: 1, total: 200 }, { largura: "1%", texto: "Baixando… 0.0 de 0.0 MB" }],
    [{ fase: "baixando", recebidos: 4000, total: 3000 }, { largura: "100%", texto: "Baixando… 0.0 de 0.0 MB" }],
    [{ fase: "instalando", recebidos: 0, total: null }, { largura: "100%", texto: "Instalando…" }],
    [{ fase: "permissao", recebidos: 0, total: null }, { largura: "100%", texto: "Confirme a permissão de administrador na janela do Windows…" }],
    [{ fase: "baixando", recebidos: 0, total: 10 }, { largura: "0%", texto: "Baixando… 0.0 de 0.0 MB" }],
    [{ fase: "pronto", recebidos: 0, total: null }, { largura: "100%", texto: "Pronto." }],
    [{ fase: "outra-fase", recebidos: 0, total: null }, { largura: "100%", texto: "outra-fase" }],
  ];
  for (const [evento, esperado] of casos) {
    await p.disparar("progresso", Object.assign({ slug: "vantadrop" }, evento));
    assert.deepEqual(await barra(), esperado, JSON.stringify(evento));
  }

  const antes = await p.pagina.innerHTML("#lista");
  await p.disparar("progresso", { slug: "sem-cartao", fase: "baixando", recebidos: 10, total: 20 });
  await p.disparar("progresso", { slug: 'x"] , body', fase: "pronto", recebidos: 0, total: null });
  assert.equal(await p.pagina.innerHTML("#lista"), antes);

  await p.resolverAberto("instalar", "1.0.0");
  await p.pagina.waitForFunction(() =>
    document.querySelector('[data-slug="vantadrop"] .progresso-texto').textContent.startsWith("Versão 1.0.0 instalada"));
});

test("uninstall asks first; Cancelar does nothing; a failure stays on the card; success reloads", async (t) => {
  const p = await abrirLista(t, {
    desinstalar: { sequencia: [{ erro: { mensagem: "Arquivo em uso.", codigo: null } }, { valor: null }] },
    desinstalar_efeito: { valor: null },
  });
  await p.pagina.click('[data-slug="vantasearch"] .texto-btn');
  assert.ok(await p.pagina.locator("#dlg-confirmar").isVisible());
  assert.equal(await p.texto("#confirmar-titulo"), "Desinstalar VantaSearch?");
  assert.equal(await p.texto("#confirmar-texto"),
    "A extensão sai do Premiere e do After Effects, junto com a versão antiga do Google Drive. Suas preferências continuam; dá para instalar de novo a qualquer momento.");
  assert.equal(await p.texto("#btn-confirmar-sim"), "Desinstalar");
  assert.equal(await p.pagina.getAttribute("#btn-confirmar-sim", "class"), "perigo");
  await p.pagina.click("#dlg-confirmar [data-fechar]");
  assert.ok(!(await p.pagina.locator("#dlg-confirmar").isVisible()));
  assert.equal((await p.chamadas("desinstalar")).length, 0);

  await p.pagina.click('[data-slug="autovanta"] .texto-btn');
  assert.equal(await p.texto("#confirmar-texto"),
    "A extensão sai do Premiere e do After Effects. Suas preferências continuam; dá para instalar de novo a qualquer momento.");
  const listas = (await p.chamadas("listar")).length;
  await p.pagina.click("#btn-confirmar-sim");
  await p.pagina.waitForSelector('[data-slug="autovanta"] .progresso-texto.falhou');
  assert.equal(await p.texto('[data-slug="autovanta"] .progresso-texto'), "Arquivo em uso.");
  assert.ok(await p.pagina.isEnabled('[data-slug="autovanta"] .texto-btn'));
  assert.equal((await p.chamadas("listar")).length, listas);

  await p.pagina.click('[data-slug="autovanta"] .texto-btn');
  await p.pagina.click("#btn-confirmar-sim");
  await p.pagina.waitForFunction((n) => window.falso.chamadas.filter((c) => c.nome === "listar").length > n, listas);
  assert.deepEqual((await p.chamadas("desinstalar")).map((c) => c.args), [{ slug: "autovanta" }, { slug: "autovanta" }]);

  await p.pagina.click('[data-slug="glowvanta"] .texto-btn');
  assert.match(await p.texto("#confirmar-texto"), /^O efeito sai do Premiere/);
  await p.pagina.click("#btn-confirmar-sim");
  await p.pagina.waitForFunction(() => window.falso.chamadas.some((c) => c.nome === "desinstalar_efeito"));
  assert.deepEqual((await p.chamadas("desinstalar_efeito")).map((c) => c.args), [{ slug: "glowvanta" }]);
});

test("migrating: one item, all of them, and what the dialog says", async (t) => {
  const p = await abrirLista(t, { migrar: { sequencia: [{ valor: "1.2.0" }, { erro: { mensagem: "Recusado.", codigo: null } }] } });
  await p.pagina.click('[data-slug="vantanotes"] .ext-acoes .primario');
  assert.equal(await p.texto("#confirmar-titulo"), "Migrar VantaNotes para o app?");
  assert.equal(await p.texto("#confirmar-texto"),
    "O app baixa a versão oficial, instala na pasta dele e guarda a cópia antiga fora do Premiere (nada é apagado). Depois disso, as atualizações chegam por aqui.");
  assert.equal(await p.texto("#btn-confirmar-sim"), "Migrar");
  assert.equal(await p.pagina.getAttribute("#btn-confirmar-sim", "class"), "primario");
  await p.pagina.click("#dlg-confirmar [data-fechar]");

  await p.pagina.click(".acao-grupo:text('Migrar todas')");
  assert.equal(await p.texto("#confirmar-titulo"), "Migrar 2 extensões para o app?");
  assert.equal(await p.texto("#confirmar-texto"),
    "O app baixa a versão oficial de CutVanta, VantaNotes, instala na pasta dele e guarda a cópia antiga fora do Premiere (nada é apagado). Depois disso, as atualizações chegam por aqui. "
    + "O Windows vai pedir permissão de administrador para tirar a cópia de todos os usuários.");
  await p.pagina.click("#btn-confirmar-sim");
  await p.pagina.waitForSelector('[data-slug="vantanotes"] .progresso-texto.falhou');
  assert.equal(await p.texto('[data-slug="cutvanta"] .progresso-texto'),
    "Versão 1.2.0 instalada pelo app. A partir de agora ela se atualiza por aqui.");
  assert.deepEqual((await p.chamadas("migrar")).map((c) => c.args.slug), ["cutvanta", "vantanotes"]);
});

test("effects: one call for all, per-effect outcomes, a failed call marks every effect", async (t) => {
  const p = await abrirLista(t, {
    instalar_efeitos: {
      sequencia: [
        { valor: [{ slug: "transicoesvanta", versao: "1.0.0", erro: null }, { slug: "turbulencevanta", versao: null, erro: "Pacote inválido." }] },
        { erro: { mensagem: "O Windows recusou a permissão.", codigo: null } },
      ],
    },
  }, { relogio: true });
  await p.pagina.click(".acao-grupo:text('Instalar todos (2)')");
  await p.pagina.waitForSelector('[data-slug="turbulencevanta"] .progresso-texto.falhou');
  assert.deepEqual((await p.chamadas("instalar_efeitos")).map((c) => c.args), [{ slugs: ["transicoesvanta", "turbulencevanta"] }]);
  assert.equal(await p.texto('[data-slug="transicoesvanta"] .progresso-texto'),
    "Versão 1.0.0 instalada. Abra o Premiere ou o After Effects para usar.");
  assert.equal(await p.texto('[data-slug="turbulencevanta"] .progresso-texto'), "Pacote inválido.");
  await p.pagina.clock.runFor(1000);
  await p.pagina.waitForFunction(() => !document.getElementById("btn-recarregar").disabled);

  await p.pagina.click(".acao-grupo:text('Instalar todos (2)')");
  await p.pagina.waitForFunction(() => document.querySelectorAll(".progresso-texto.falhou").length === 2
    && [...document.querySelectorAll(".progresso-texto.falhou")].every((x) => x.textContent === "O Windows recusou a permissão."));
});

test("load failures and the missing catalog: observation lines, and a failed listar keeps what was drawn", async (t) => {
  const p = await abrirLista(t, { listar_efeitos: { erro: { mensagem: "Catálogo fora do ar.", codigo: "network" } } });
  assert.equal(await p.texto("#lista .lista-observacao"), "Efeitos e transições: Catálogo fora do ar.");
  assert.ok((await lerGrupos(p.pagina)).every((g) => g.titulo !== "Efeitos e transições"));

  await p.responder("listar", { valor: listaExemplo({ semCatalogo: true }) });
  await p.responder("listar_efeitos", { valor: [] });
  await p.pagina.click("#btn-recarregar");
  await p.pagina.waitForFunction(() => document.querySelector("#lista .lista-observacao").textContent.startsWith("A lista"));
  assert.equal(await p.texto("#lista .lista-observacao"),
    "A lista completa do site não respondeu: aparecem só as extensões da conta e as instaladas.");

  await p.responder("listar", { erro: { mensagem: "O site respondeu 502.", codigo: null } });
  const antes = await p.pagina.innerHTML("#lista");
  await p.pagina.click("#btn-recarregar");
  await p.pagina.waitForFunction(() => document.getElementById("resumo").textContent === "O site respondeu 502.");
  assert.equal(await p.pagina.innerHTML("#lista"), antes);
  assert.ok(!(await p.pagina.locator("#btn-recarregar").evaluate((b) => b.classList.contains("girando"))));
});

test("queue results: a failure on the card; a success shows the version and reloads", async (t) => {
  const p = await abrirLista(t);
  await p.disparar("fila-resultado", { slug: "vantadrop", versao: null, erro: "Download recusado." });
  assert.equal(await p.texto('[data-slug="vantadrop"] .progresso-texto.falhou'), "Download recusado.");
  const listas = (await p.chamadas("listar")).length;
  await p.disparar("fila-resultado", { slug: "vantasfx", versao: "1.1.0", erro: null });
  await p.pagina.waitForFunction((n) => window.falso.chamadas.filter((c) => c.nome === "listar").length > n, listas);
});

test("texts from the native side are inserted as text, never as markup", async (t) => {
  const hostil = '<img src="x" id="injetado">';
  const itens = listaExemplo().itens.slice(0, 1);
  itens[0].nome = hostil;
  itens[0].resumo = hostil;
  itens[0].aviso = hostil;
  const p = await abrirLista(t, { listar: { valor: listaExemplo({ itens }) } });
  assert.equal(await p.pagina.locator("#injetado").count(), 0);
  assert.equal(await p.texto('[data-slug="cutvanta"] .ext-titulo'), hostil);
  assert.equal(await p.texto('[data-slug="cutvanta"] .ext-resumo'), hostil);
  assert.deepEqual(await p.semViolacoes(), []);
});
