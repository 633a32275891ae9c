"use strict";

// The page's surroundings, shared by the tests and the screenshot script: the five page files
// served over loopback with the shell's content security policy, the fake page bridge, and
// sample answers of the native side.

const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");

const PASTA_SRC = path.resolve(__dirname, "..", "..", "src");
const CHROMIUM = process.env.QV_CHROMIUM || "/usr/bin/chromium";

const CSP = [
  "default-src 'self'",
  "img-src 'self' data:",
  "style-src 'self' 'unsafe-inline'",
  "script-src 'self'",
  "font-src 'self'",
  "connect-src 'self' ipc: http://ipc.localhost",
  "form-action 'none'",
  "base-uri 'none'",
].join("; ");

const ARQUIVOS = {
  "/index.html": "text/html; charset=utf-8",
  "/styles.css": "text/css; charset=utf-8",
  "/idiomas.js": "text/javascript; charset=utf-8",
  "/icones.js": "text/javascript; charset=utf-8",
  "/app.js": "text/javascript; charset=utf-8",
};

const ARGS_CHROMIUM = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
  "--disable-component-update", "--no-first-run", "--disable-sync", "--disable-quic",
];

function iniciarServidor() {
  const servidor = http.createServer((pedido, resposta) => {
    const caminho = new URL(pedido.url, "http://127.0.0.1").pathname;
    const tipo = Object.prototype.hasOwnProperty.call(ARQUIVOS, caminho) ? ARQUIVOS[caminho] : null;
    if (!tipo) {
      resposta.writeHead(404, { "Content-Security-Policy": CSP });
      resposta.end();
      return;
    }
    const corpo = fs.readFileSync(path.join(PASTA_SRC, caminho));
    resposta.writeHead(200, { "Content-Type": tipo, "Content-Security-Policy": CSP, "Cache-Control": "no-store" });
    resposta.end(corpo);
  });
  return new Promise((resolver) => {
    servidor.listen(0, "127.0.0.1", () => resolver(servidor));
  });
}

// Runs inside the page before its own scripts: the fake bridge.
function instalarPonteFalsa(config) {
  const copiar = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
  const falso = {
    respostas: config.respostas,
    chamadas: [],
    urls: [],
    recusarUrl: Boolean(config.recusarUrl),
    ouvintes: {},
    abertos: {},
    janela: [],
    violacoes: [],
    disparar(evento, payload) {
      for (const fn of this.ouvintes[evento] || []) fn(payload === undefined ? null : payload);
    },
    nomesChamados() {
      return this.chamadas.map((c) => c.nome);
    },
  };
  function responder(nome, r, args) {
    if (typeof r === "function") return Promise.resolve().then(() => r(args));
    if (r && Array.isArray(r.sequencia)) {
      const proxima = r.sequencia.length > 1 ? r.sequencia.shift() : r.sequencia[0];
      return responder(nome, proxima, args);
    }
    if (r && Object.prototype.hasOwnProperty.call(r, "erro")) return Promise.reject(copiar(r.erro));
    if (r && Object.prototype.hasOwnProperty.call(r, "valor")) return Promise.resolve(copiar(r.valor));
    if (r && r.pendente) {
      return new Promise((resolver, rejeitar) => {
        (falso.abertos[nome] = falso.abertos[nome] || []).push({ args, resolver, rejeitar });
      });
    }
    return Promise.reject("comando sem resposta no teste: " + nome);
  }
  window.falso = falso;
  document.addEventListener("securitypolicyviolation", (e) => {
    falso.violacoes.push(e.violatedDirective + " " + e.blockedURI);
  });
  window.ponte = {
    invocar(nome, args) {
      falso.chamadas.push({ nome, args: copiar(args), t: Date.now() });
      return responder(nome, falso.respostas[nome], args);
    },
    escutar(evento, fn) {
      (falso.ouvintes[evento] = falso.ouvintes[evento] || []).push(fn);
    },
    abrirUrl(url) {
      falso.urls.push(url);
      return falso.recusarUrl ? Promise.reject("url not allowed by the scope") : Promise.resolve();
    },
    janela: {
      minimizar() { falso.janela.push("minimizar"); return Promise.resolve(); },
      alternarMaximizar() { falso.janela.push("alternarMaximizar"); return Promise.resolve(); },
      fechar() { falso.janela.push("fechar"); return Promise.resolve(); },
    },
  };
}

const SITE = "https://site.exemplo";

function respostasPadrao() {
  return {
    idioma: { valor: "pt" },
    inicio: { valor: { versaoApp: "0.1.3", site: SITE, email: "ana@exemplo.com", offline: false } },
    app_procurar_atualizacao: { valor: null },
    estado_fila: { valor: { fila: [], hostsAbertos: [] } },
    avisos_pendentes: { valor: [] },
    listar: { valor: { logado: true, offline: false, itens: [], hostsAbertos: [], semCatalogo: false } },
    listar_efeitos: { valor: [] },
    login_site_cancelar: { valor: null },
    sair: { valor: null },
  };
}

function copia(objeto) {
  return JSON.parse(JSON.stringify(objeto));
}

// A list with something in every group.
function extensoesExemplo() {
  const copiaDisco = (versao, extra) => Object.assign({
    bundle: "com.quintaver.x", nome: null, versao, local: "usuario", caminho: "/x", pasta: "x", link: false, assinada: true,
  }, extra || {});
  const item = (slug, nome, extra) => Object.assign({
    slug, nome, bundle: "com.quintaver." + slug, instalada: null, outras: [], antigas: [], resumo: null,
    hosts: ["premiere", "aftereffects"], pagina: null, ultima: null, atualizacao: false, mudancas: [], aviso: null,
    nesteSistema: true, semSuporteAqui: false,
  }, extra);
  return [
    item("cutvanta", "CutVanta", {
      resumo: "Cortes rápidos", instalada: copiaDisco("1.0.0"), ultima: "1.2.0",
      outras: [copiaDisco("1.0.0", { local: "comum" })],
    }),
    item("vantanotes", "VantaNotes", { instalada: copiaDisco("2.0.0", { assinada: false }), ultima: "2.0.0" }),
    item("vantasfx", "VantaSFX", {
      instalada: copiaDisco("1.0.0"), ultima: "1.1.0", atualizacao: true,
      mudancas: [{ version: "1.1.0", channel: "stable", publishedAt: null, notes: "Mais sons." }],
    }),
    item("kvanta", "KVanta", { instalada: copiaDisco("2.0.0"), ultima: "2.1.0", atualizacao: true, hosts: ["premiere"] }),
    item("autovanta", "AutoVanta", { instalada: copiaDisco("3.0.0"), ultima: "3.0.0" }),
    item("vantalevel", "VantaLevel", { instalada: copiaDisco("0.9.0", { link: true }), ultima: "1.0.0" }),
    item("vantaold", "VantaOld", { instalada: copiaDisco("1.0.0"), ultima: "1.0.0", nesteSistema: false }),
    item("vantadrop", "VantaDrop", { ultima: "1.0.0", hosts: ["premiere", "resolve"] }),
    item("vantasearch", "VantaSearch", { ultima: "1.4.0", antigas: [copiaDisco("0.5.0")] }),
    item("vantamac", "VantaMac", { ultima: "1.0.0", nesteSistema: false }),
  ];
}

function efeitosExemplo() {
  const efeito = (slug, nome, extra) => Object.assign({
    slug, nome, resumo: null, instalada: null, ultima: "1.0.0", atualizacao: false, mudancas: [], aviso: null, nesteSistema: true,
  }, extra);
  return [
    efeito("glowvanta", "GlowVanta", { instalada: { versao: "1.0.0", completo: true, caminho: "/p" } }),
    efeito("transicoesvanta", "Transições Vanta"),
    efeito("turbulencevanta", "TurbulenceVanta"),
    efeito("bouncevanta", "BounceVanta", { nesteSistema: false }),
  ];
}

function listaExemplo(extra) {
  return Object.assign({
    logado: true, offline: false, itens: extensoesExemplo(), hostsAbertos: ["Adobe Premiere Pro.exe"], semCatalogo: false,
  }, extra || {});
}

module.exports = {
  ARGS_CHROMIUM, CHROMIUM, CSP, PASTA_SRC, SITE, copia, efeitosExemplo, extensoesExemplo, iniciarServidor,
  instalarPonteFalsa, listaExemplo, respostasPadrao,
};
