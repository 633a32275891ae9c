"use strict";

// Writes screenshots of the page in the three languages into capturas/ (git-ignored), for a
// look by eye when the look changes. Not part of the test run.

const fs = require("node:fs");
const path = require("node:path");
const { chromium } = require("playwright-core");
const {
  ARGS_CHROMIUM, CHROMIUM, SITE, efeitosExemplo, iniciarServidor, instalarPonteFalsa, listaExemplo, respostasPadrao,
} = require("./ambiente");

const PASTA = path.join(__dirname, "capturas");

const SEM_CONTA = { valor: { versaoApp: "0.1.3", site: SITE, email: null, offline: false } };
const RELATORIO = [
  "Quintaver App 0.1.3",
  "Sistema: Windows 11 Pro 23H2 (build 22631)",
  "Premiere Pro 2025 (25.1): C:\\Program Files\\Adobe\\Adobe Premiere Pro 2025",
  "After Effects: não encontrado",
  "CSXS.11 PlayerDebugMode: 1",
  "Extensões (usuário): com.quintaver.cutvanta 1.0.0, com.quintaver.kvanta 2.0.0",
  "Extensões (todos): com.quintaver.cutvanta 1.0.0",
  "Efeitos: GlowVanta 1.0.0 (completo)",
  "C:\\Users\\<usuário>\\AppData\\Roaming\\Adobe\\CEP\\extensions",
].join("\n");

function listaComTudo() {
  const lista = listaExemplo();
  lista.itens[0].resumo = "Cortes e marcações em um clique, direto na timeline.";
  lista.itens[2].resumo = "Biblioteca de efeitos sonoros com busca.";
  lista.itens[2].mudancas.push({ version: "1.0.5", channel: "stable", publishedAt: null, notes: "" });
  return lista;
}

// The narrowest window the shell allows, with a name that has no space to break at and a notice
// long enough to make the bottom banner tall.
const ESTREITA = { width: 760, height: 520 };
const NOME_LONGO = "CutVantaProfessionalTimelineMarkersAndRippleEditsForLongFormProjects";

function listaNomeLongo() {
  const lista = listaComTudo();
  lista.itens[0].nome = NOME_LONGO;
  return lista;
}

const AVISO_LONGO = {
  slug: "cutvanta",
  texto: Array(4).fill("A versão 2.1.0 foi instalada, mas o painel ainda não abriu. Se ele aparece vazio no Premiere, use Voltar versão.").join(" "),
  tipo: "sem_batimento",
};

const CENAS = [
  { nome: "login", respostas: { inicio: SEM_CONTA } },
  {
    nome: "login-espera",
    respostas: {
      inicio: SEM_CONTA,
      login_site_iniciar: { valor: { codigo: "QX7K-2MPA", url: SITE + "/entrar", intervalo: 5, expiraEm: 600 } },
      login_site_consultar: { valor: { estado: "pendente" } },
    },
    async preparar(pagina) {
      await pagina.click("#btn-entrar");
      await pagina.waitForSelector("#login-espera:not([hidden])");
    },
  },
  { nome: "offline", respostas: { inicio: { valor: { versaoApp: "0.1.3", site: SITE, email: null, offline: true } } } },
  {
    nome: "lista",
    alto: 2800,
    respostas: {
      listar: { valor: listaComTudo() },
      listar_efeitos: { valor: efeitosExemplo() },
      app_procurar_atualizacao: { valor: { versao: "0.2.0", notas: "Correções e um instalador mais rápido." } },
      avisos_pendentes: { valor: [{ slug: "kvanta", texto: "A versão 2.1.0 foi instalada, mas o painel ainda não abriu. Se ele aparece vazio no Premiere, use Voltar versão.", tipo: "sem_batimento" }] },
    },
    async preparar(pagina) {
      await pagina.waitForSelector("#lista article.ext");
      await pagina.evaluate(() => {
        document.querySelector('[data-slug="vantasfx"] .notas').open = true;
        window.falso.disparar("progresso", { slug: "vantadrop", fase: "baixando", recebidos: 1572864, total: 3145728 });
        window.falso.disparar("fila-resultado", { slug: "vantasearch", versao: null, erro: "O pacote baixado não confere com a assinatura." });
      });
    },
  },
  {
    nome: "lista-janela",
    respostas: { listar: { valor: listaComTudo() }, listar_efeitos: { valor: efeitosExemplo() } },
    async preparar(pagina) {
      await pagina.waitForSelector("#lista article.ext");
      await pagina.click("#btn-conta");
    },
  },
  {
    nome: "confirmar",
    respostas: { listar: { valor: listaComTudo() }, listar_efeitos: { valor: efeitosExemplo() } },
    async preparar(pagina) {
      await pagina.waitForSelector("#lista article.ext");
      await pagina.click(".acao-grupo >> nth=0");
      await pagina.waitForSelector("#dlg-confirmar[open]");
    },
  },
  {
    nome: "estreita-lista",
    viewport: ESTREITA,
    respostas: {
      listar: { valor: listaNomeLongo() },
      listar_efeitos: { valor: efeitosExemplo() },
      avisos_pendentes: { valor: [AVISO_LONGO] },
    },
    async preparar(pagina) {
      await pagina.waitForSelector("#lista article.ext");
      await pagina.waitForSelector("#faixa-fila:not([hidden])");
      await pagina.evaluate(() => {
        const tela = document.getElementById("tela-app");
        tela.scrollTop = tela.scrollHeight;
      });
    },
  },
  {
    nome: "estreita-cartao",
    viewport: ESTREITA,
    respostas: { listar: { valor: listaNomeLongo() }, listar_efeitos: { valor: efeitosExemplo() } },
    async preparar(pagina) {
      await pagina.waitForSelector("#lista article.ext");
      await pagina.evaluate(() => document.querySelector('[data-slug="cutvanta"]').scrollIntoView());
    },
  },
  {
    nome: "estreita-confirmar",
    viewport: ESTREITA,
    respostas: { listar: { valor: listaNomeLongo() }, listar_efeitos: { valor: efeitosExemplo() } },
    async preparar(pagina) {
      await pagina.waitForSelector("#lista article.ext");
      await pagina.click('[data-slug="cutvanta"] .ext-acoes .texto-btn');
      await pagina.waitForSelector("#dlg-confirmar[open]");
    },
  },
  {
    nome: "estreita-diagnostico",
    viewport: ESTREITA,
    // A report longer than the dialog: it scrolls inside its text area, the buttons stay in view.
    respostas: { diagnostico: { valor: Array(6).fill(RELATORIO).join("\n\n") } },
    async preparar(pagina) {
      await pagina.waitForSelector("#tela-app:not([hidden])");
      await pagina.click("#btn-diagnostico");
      await pagina.waitForFunction(() => document.getElementById("txt-diagnostico").value.startsWith("Quintaver"));
    },
  },
  {
    nome: "dica",
    respostas: { listar: { valor: listaComTudo() }, listar_efeitos: { valor: efeitosExemplo() } },
    async preparar(pagina) {
      await pagina.waitForSelector("#lista article.ext");
      await pagina.hover('[data-slug="cutvanta"] .host-selo');
      await pagina.waitForSelector("#dica:not([hidden])");
    },
  },
  {
    nome: "diagnostico",
    respostas: { diagnostico: { valor: RELATORIO } },
    async preparar(pagina) {
      await pagina.waitForSelector("#tela-app:not([hidden])");
      await pagina.click("#btn-diagnostico");
      await pagina.waitForFunction(() => document.getElementById("txt-diagnostico").value.startsWith("Quintaver"));
    },
  },
];

async function principal() {
  fs.mkdirSync(PASTA, { recursive: true });
  const servidor = await iniciarServidor();
  const navegador = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS_CHROMIUM });
  try {
    for (const idioma of ["pt", "en", "jp"]) {
      for (const cena of CENAS) {
        const contexto = await navegador.newContext({ viewport: cena.viewport || { width: 980, height: 680 }, locale: "pt-BR" });
        const pagina = await contexto.newPage();
        const respostas = Object.assign(respostasPadrao(), { idioma: { valor: idioma } }, cena.respostas);
        await pagina.addInitScript(instalarPonteFalsa, { respostas });
        await pagina.goto(`http://127.0.0.1:${servidor.address().port}/index.html`);
        await pagina.waitForFunction(() =>
          ["tela-login", "tela-offline", "tela-app"].some((id) => !document.getElementById(id).hidden));
        if (cena.preparar) await cena.preparar(pagina);
        await pagina.waitForTimeout(400);
        const arquivo = path.join(PASTA, `${cena.nome}-${idioma}.png`);
        if (cena.alto) {
          // The whole list: make the window tall enough that the screen does not scroll.
          await pagina.setViewportSize({ width: 980, height: cena.alto });
          await pagina.waitForTimeout(200);
        }
        await pagina.screenshot({ path: arquivo });
        console.log(arquivo);
        await contexto.close();
      }
    }
  } finally {
    await navegador.close();
    servidor.close();
  }
}

principal().catch((erro) => {
  console.error(erro);
  process.exit(1);
});
