"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { abrirPagina, listaExemplo } = require("../apoio");

const AVISO_1 = { slug: "vantasfx", texto: "A versão 1.1.0 não abriu nesta máquina.", tipo: "voltou" };
const AVISO_2 = {
  slug: "kvanta",
  texto: "A versão 2.1.0 foi instalada, mas o painel ainda não abriu. Se ele aparece vazio no Premiere, use Voltar versão.",
  tipo: "sem_batimento",
};

async function faixa(p) {
  return {
    visivel: await p.visivel("#faixa-fila"),
    titulo: await p.pagina.textContent("#faixa-fila-titulo"),
    texto: await p.pagina.textContent("#faixa-fila-texto"),
    voltar: await p.visivel("#btn-fila-voltar"),
  };
}

test("two notices show one after the other; the queue comes back only after the last Ok", async (t) => {
  const p = await abrirPagina(t, {
    respostas: {
      listar: { valor: listaExemplo() },
      estado_fila: { sequencia: [{ valor: { fila: ["autovanta"], hostsAbertos: ["AfterFX.exe"] } }, { valor: { fila: ["autovanta", "vantadrop"], hostsAbertos: [] } }] },
      avisos_pendentes: { sequencia: [{ valor: [AVISO_1, AVISO_2] }, { valor: [] }] },
    },
  });
  await p.pagina.waitForSelector("#lista article.ext");
  await p.pagina.waitForFunction(() => document.getElementById("faixa-fila-titulo").textContent === "VantaSFX");
  let f = await faixa(p);
  assert.deepEqual(f, { visivel: true, titulo: "VantaSFX", texto: AVISO_1.texto, voltar: false });

  // A queue event while a notice is open changes nothing on screen.
  await p.disparar("fila", { fila: ["cutvanta"], hostsAbertos: [] });
  assert.deepEqual(await faixa(p), f);

  await p.pagina.click("#btn-fila-ok");
  f = await faixa(p);
  assert.deepEqual(f, { visivel: true, titulo: "KVanta", texto: AVISO_2.texto, voltar: true });
  assert.equal((await p.chamadas("estado_fila")).length, 1);

  await p.pagina.click("#btn-fila-ok");
  await p.pagina.waitForFunction(() => window.falso.chamadas.filter((c) => c.nome === "estado_fila").length === 2);
  await p.pagina.waitForFunction(() => document.getElementById("faixa-fila-titulo").textContent.startsWith("Atualizações"));
  assert.deepEqual(await faixa(p), {
    visivel: true,
    titulo: "Atualizações na fila: AutoVanta, VantaDrop",
    texto: "Instalando…",
    voltar: false,
  });

  await p.disparar("fila", { fila: ["vantadrop"], hostsAbertos: ["Adobe Premiere Pro.exe"] });
  assert.deepEqual(await faixa(p), {
    visivel: true,
    titulo: "VantaDrop: atualização na fila",
    texto: "Entra quando você fechar o Premiere e o After Effects. Pode minimizar esta janela; o app espera.",
    voltar: false,
  });
  await p.disparar("fila-segura", null);
  assert.equal(await p.pagina.textContent("#faixa-fila-texto"), "O app ficou minimizado esperando o Premiere fechar.");

  await p.disparar("fila", { fila: [], hostsAbertos: [] });
  assert.equal(await p.visivel("#faixa-fila"), false);
  assert.deepEqual(await p.semViolacoes(), []);
});

test("'Voltar versão' shows only for sem_batimento and hides once the roll back succeeded", async (t) => {
  for (const tipo of ["voltou", "falhou_voltar", "sem_batimento"]) {
    await t.test(tipo, async (t2) => {
      const p = await abrirPagina(t2, {
        respostas: { avisos_pendentes: { valor: [Object.assign({}, AVISO_2, { tipo })] } },
      });
      await p.pagina.waitForSelector("#faixa-fila:not([hidden])");
      assert.equal(await p.visivel("#btn-fila-voltar"), tipo === "sem_batimento");
    });
  }

  const p = await abrirPagina(t, {
    respostas: {
      listar: { valor: listaExemplo() },
      avisos_pendentes: { valor: [AVISO_2] },
      voltar_versao: { sequencia: [{ erro: { mensagem: "Feche o Premiere e o After Effects antes (AfterFX.exe aberto).", codigo: "host_aberto" } }, { valor: null }] },
    },
  });
  await p.pagina.waitForSelector("#btn-fila-voltar:not([hidden])");
  await p.pagina.click("#btn-fila-voltar");
  await p.pagina.waitForFunction(() => document.getElementById("faixa-fila-texto").textContent.startsWith("Feche"));
  assert.ok(await p.visivel("#btn-fila-voltar"));
  assert.ok(await p.pagina.isEnabled("#btn-fila-voltar"));

  const listasAntes = (await p.chamadas("listar")).length;
  await p.pagina.click("#btn-fila-voltar");
  await p.pagina.waitForFunction(() => document.getElementById("btn-fila-voltar").hidden);
  assert.equal(await p.pagina.textContent("#faixa-fila-texto"), "Versão anterior de volta. Abra o Premiere para conferir.");
  assert.deepEqual((await p.chamadas("voltar_versao")).map((c) => c.args), [{ slug: "kvanta" }, { slug: "kvanta" }]);
  await p.pagina.waitForFunction((n) => window.falso.chamadas.filter((c) => c.nome === "listar").length > n, listasAntes);
});

test("the avisos event shows the notices and reloads the list", async (t) => {
  const p = await abrirPagina(t, {
    respostas: { listar: { valor: listaExemplo() }, avisos_pendentes: { sequencia: [{ valor: [] }, { valor: [AVISO_1] }] } },
  });
  await p.pagina.waitForSelector("#lista article.ext");
  const antes = (await p.chamadas("listar")).length;
  await p.disparar("avisos", null);
  await p.pagina.waitForSelector("#faixa-fila:not([hidden])");
  assert.equal(await p.pagina.textContent("#faixa-fila-titulo"), "VantaSFX");
  await p.pagina.waitForFunction((n) => window.falso.chamadas.filter((c) => c.nome === "listar").length > n, antes);
});

test("app-update banner: offer, download progress, failure, and Depois", async (t) => {
  const p = await abrirPagina(t, {
    respostas: {
      app_procurar_atualizacao: { valor: { versao: "0.2.0", notas: "Correções." } },
      app_instalar_atualizacao: { pendente: true },
    },
  });
  await p.pagina.waitForSelector("#faixa-app:not([hidden])");
  assert.equal(await p.pagina.textContent("#faixa-app-titulo"), "Quintaver App 0.2.0 disponível");
  assert.equal(await p.pagina.textContent("#faixa-app-notas"), "Correções.");

  await p.pagina.click("#btn-app-atualizar");
  assert.equal(await p.pagina.textContent("#faixa-app-notas"), "Conferindo a assinatura e preparando…");
  assert.ok(await p.pagina.isDisabled("#btn-app-depois"));
  assert.ok(await p.pagina.isDisabled("#btn-app-atualizar"));
  await p.disparar("progresso", { slug: "quintaver-app", fase: "baixando", recebidos: 1572864, total: 3145728 });
  assert.equal(await p.pagina.textContent("#faixa-app-notas"), "Baixando… 1.5 de 3.0 MB");
  await p.disparar("progresso", { slug: "quintaver-app", fase: "baixando", recebidos: 524288, total: null });
  assert.equal(await p.pagina.textContent("#faixa-app-notas"), "Baixando… 0.5 MB");

  await p.rejeitarAberto("app_instalar_atualizacao", { mensagem: "A assinatura não confere.", codigo: null });
  await p.pagina.waitForFunction(() => !document.getElementById("btn-app-atualizar").disabled);
  assert.equal(await p.pagina.textContent("#faixa-app-notas"), "A assinatura não confere.");
  assert.ok(await p.pagina.isEnabled("#btn-app-depois"));

  await p.pagina.click("#btn-app-depois");
  assert.ok(!(await p.visivel("#faixa-app")));
});

test("no new version or a failed check leaves the app-update banner hidden", async (t) => {
  for (const resposta of [{ valor: null }, { erro: { mensagem: "rede", codigo: "network" } }]) {
    const p = await abrirPagina(t, { respostas: { app_procurar_atualizacao: resposta } });
    await p.pagina.waitForFunction(() => window.falso.chamadas.some((c) => c.nome === "app_procurar_atualizacao"));
    await p.pagina.waitForSelector("#tela-app:not([hidden])");
    assert.ok(!(await p.visivel("#faixa-app")));
  }
});
