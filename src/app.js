"use strict";

// The page only asks the native side for actions (window.ponte) and draws the answers.
// Everything that comes from the native side or the site is inserted as text.

const NO_MAC = /mac/i.test(navigator.platform || navigator.userAgent || "");
const ESTE_SISTEMA = NO_MAC ? "Mac" : "Windows";
const OUTRO_SISTEMA = NO_MAC ? "Windows" : "Mac";
const SLUG_APP = "quintaver-app";
const ESPERA_LOTE_MS = 900;
const COPIADO_MS = 1500;
// The window gets the focus several times in a row when it comes back; one load answers them all.
const FOCO_MS = 250;
// How long the pointer rests on a control before its tooltip shows, as a native one does.
const DICA_MS = 600;
const TELAS = ["tela-login", "tela-offline", "tela-app"];
const NOMES_HOST = { premiere: "Premiere Pro", aftereffects: "After Effects" };

let site = "";
let semConta = false;
let consulta = null;
let urlLogin = "";
let prazo = 0;
let avisoAberto = null;
let pendentesAviso = [];
let ultimaFila = null;
let ocupado = false;
let ultimaLista = null;
let ultimosEfeitos = null;
let aba = "tudo";
let pendente = null;

// Bumped whenever a login attempt ends, so that a poll answer arriving late is dropped.
let tentativaLogin = 0;
// The status line holds a failed poll's text, which the next answer of the site replaces.
let falhaConsulta = false;
// The summary line holds a failed load's text, which the next load clears.
let falhaLista = false;
// Where the keyboard was when an action locked the cards, to give it back there.
let focoAntesDeTravar = null;
let relogioCopiar = null;
// The list load in flight, and whether another was asked for meanwhile (one follows it, however many).
let carregando = false;
let recarregarDepois = false;
let relogioFoco = null;
let relogioDica = null;
let alvoDica = null;

/* ---------- shared helpers ---------- */

function $(id) {
  return document.getElementById(id);
}

function el(tag, atributos, ...filhos) {
  const elem = document.createElement(tag);
  for (const [nome, valor] of Object.entries(atributos || {})) {
    if (valor === false || valor === undefined || valor === null) continue;
    if (nome === "class") elem.className = valor;
    else if (nome === "style") elem.setAttribute("style", valor);
    else if (nome.startsWith("on")) elem.addEventListener(nome.slice(2), valor);
    else elem.setAttribute(nome, valor === true ? "" : String(valor));
  }
  for (const filho of filhos.flat(Infinity)) {
    if (filho === undefined || filho === null || filho === false) continue;
    elem.append(filho instanceof Node ? filho : document.createTextNode(String(filho)));
  }
  return elem;
}

function lista(valor) {
  return Array.isArray(valor) ? valor : [];
}

function invocar(nome, args) {
  try {
    return Promise.resolve(window.ponte.invocar(nome, args || {}));
  } catch (erro) {
    return Promise.reject(erro);
  }
}

function mensagem(err) {
  if (err === undefined || err === null || err === "") return T("Algo deu errado.");
  if (typeof err === "object") {
    if (typeof err.mensagem === "string" && err.mensagem) return err.mensagem;
    // An object that carries no text of its own says nothing useful as "[object Object]".
    if (typeof err.message === "string" && err.message) return err.message;
    return T("Algo deu errado.");
  }
  return String(err);
}

async function abrirUrl(url) {
  try {
    await window.ponte.abrirUrl(url);
    return true;
  } catch (erro) {
    console.error("open_url", url, erro);
    return false;
  }
}

function esperar(ms) {
  return new Promise((resolver) => setTimeout(resolver, ms));
}

// The address goes in a piece of its own, which one selection takes whole, so that it can be copied.
function mostrarEnderecoNaoAberto(linha, url) {
  const [antes, ...depois] = T("Não deu para abrir o navegador. Acesse {url}").split("{url}");
  linha.replaceChildren(antes, el("span", { class: "endereco" }, url), depois.join("{url}"));
}

/* ---------- keyboard focus ---------- */

const FOCAVEIS = "button, [href], input, select, textarea, summary, [tabindex]";

function visivel(elem) {
  return elem.isConnected && elem.getClientRects().length > 0;
}

// What Tab walks through: the controls that can be seen, within the open dialog if there is one.
function controlesDoFoco(escopo) {
  return [...escopo.querySelectorAll(FOCAVEIS)].filter((e) => !e.disabled && e.tabIndex >= 0 && visivel(e));
}

function escopoDoFoco() {
  return document.querySelector("dialog[open]") || document.body;
}

// The control a keyboard user starts from on what is shown now.
function controlePrincipal() {
  const dialogo = document.querySelector("dialog[open]");
  if (dialogo) return dialogo.querySelector("[data-foco]");
  if (!$("tela-login").hidden) return $("login-espera").hidden ? $("btn-entrar") : $("btn-reabrir");
  if (!$("tela-offline").hidden) return $("btn-tentar");
  if (!$("tela-app").hidden) return $("btn-recarregar");
  return null;
}

function focoPerdido() {
  const ativo = document.activeElement;
  return !ativo || ativo === document.body || ativo.disabled || !visivel(ativo) || focoDaVisao(ativo);
}

function primeiroControle() {
  const principal = controlePrincipal();
  if (principal && !principal.disabled && visivel(principal)) return principal;
  // Else the first control of the dialog, of the screen, or of the page around it.
  const escopo = escopoDoFoco();
  const tela = escopo === document.body ? TELAS.map($).find((t) => !t.hidden) : null;
  return controlesDoFoco(tela || escopo)[0] || controlesDoFoco(escopo)[0] || null;
}

// A control that went away with what was shown takes the keyboard with it; the new view's own
// control gets it, or the next key would act on nothing.
function acertarFoco() {
  if (!focoPerdido()) return;
  const alvo = primeiroControle();
  if (alvo) alvo.focus({ preventScroll: true });
}

// Tab never leaves the page (the web view would keep the keyboard where nothing shows it) and visits
// only controls that can be seen; from nowhere it starts at the view's own control.
function aoTeclarTab(e) {
  if (e.key !== "Tab" || e.altKey || e.ctrlKey || e.metaKey || e.defaultPrevented) return;
  const controles = controlesDoFoco(escopoDoFoco());
  const ultimo = controles.length - 1;
  const atual = controles.indexOf(document.activeElement);
  let alvo;
  if (atual < 0) alvo = e.shiftKey ? controles[ultimo] : primeiroControle();
  else if (e.shiftKey && atual === 0) alvo = controles[ultimo];
  else if (!e.shiftKey && atual === ultimo) alvo = controles[0];
  else return;
  e.preventDefault();
  if (alvo) alvo.focus();
}

// When the window first gets the keyboard, the web view hands it to the page's first control, a window
// button, sometimes before this script runs. Until the user has pressed a key or the pointer, that focus
// counts as none, and the view's own control takes it.
let usuarioAgiu = false;

function focoDaVisao(ativo) {
  return !usuarioAgiu && ativo.closest(".ctl") !== null;
}

function aoEntrarFoco(e) {
  if (focoDaVisao(e.target)) acertarFoco();
}

/* ---------- screens ---------- */

function mostrarTela(qual) {
  for (const id of TELAS) $(id).hidden = id !== qual;
  if (qual !== "tela-login") pararConsulta();
  acertarFoco();
}

// Arriving at the start block begins a new attempt: an error of an earlier one no longer holds.
function irParaLogin() {
  pararConsulta();
  $("erro-login").hidden = true;
  $("login-inicio").hidden = false;
  $("login-espera").hidden = true;
  mostrarTela("tela-login");
}

async function iniciar() {
  let dados;
  try {
    dados = await invocar("inicio");
  } catch (erro) {
    irParaLogin();
    return;
  }
  dados = dados || {};
  site = typeof dados.site === "string" ? dados.site : "";
  const versao = "Quintaver App " + (dados.versaoApp === undefined ? "" : String(dados.versaoApp));
  $("versao-login").textContent = versao;
  $("versao-app").textContent = versao;
  if (dados.offline) mostrarTela("tela-offline");
  else if (dados.email) entrarNoApp(dados.email);
  else irParaLogin();
}

function entrarNoApp(email) {
  semConta = false;
  $("erro-navegador").hidden = true;
  $("conta-menu").hidden = false;
  $("btn-entrar-topo").hidden = true;
  $("titulo-app").textContent = T("Suas extensões");
  const endereco = typeof email === "string" ? email : "";
  $("conta-email").textContent = endereco;
  $("conta-inicial").textContent = endereco ? Array.from(endereco)[0].toUpperCase() : "";
  mostrarTela("tela-app");
  carregar();
}

function entrarSemConta() {
  semConta = true;
  $("erro-navegador").hidden = true;
  $("conta-menu").hidden = true;
  $("btn-entrar-topo").hidden = false;
  $("titulo-app").textContent = T("Extensões Quintaver");
  ultimaLista = null;
  ultimosEfeitos = null;
  mostrarTela("tela-app");
  carregar();
}

/* ---------- sign-in by short code ---------- */

function pararConsulta() {
  if (consulta !== null) clearTimeout(consulta);
  consulta = null;
  tentativaLogin++;
}

function mostrarErroLogin(texto) {
  const linha = $("erro-login");
  linha.textContent = texto;
  linha.hidden = false;
}

async function entrarPeloSite() {
  const botao = $("btn-entrar");
  $("erro-login").hidden = true;
  botao.disabled = true;
  pararConsulta();
  const vez = tentativaLogin;
  try {
    let dados;
    try {
      dados = await invocar("login_site_iniciar");
    } catch (erro) {
      if (vez === tentativaLogin) mostrarErroLogin(mensagem(erro));
      return;
    }
    if (vez !== tentativaLogin) return;
    dados = dados || {};
    urlLogin = typeof dados.url === "string" ? dados.url : "";
    prazo = Date.now() + Number(dados.expiraEm || 0) * 1000;
    $("login-codigo").textContent = dados.codigo === undefined ? "" : String(dados.codigo);
    $("login-status").textContent = T("Esperando a autorização…");
    falhaConsulta = false;
    $("login-inicio").hidden = true;
    $("login-espera").hidden = false;
    acertarFoco();
    const abriu = await abrirUrl(urlLogin);
    if (vez !== tentativaLogin) return;
    if (!abriu) mostrarEnderecoNaoAberto($("login-status"), urlLogin);
    agendar(Number(dados.intervalo || 0) * 1000);
  } finally {
    botao.disabled = false;
    // A disabled button loses the keyboard; a failed start leaves the user on it.
    if (!$("login-inicio").hidden) acertarFoco();
  }
}

function agendar(ms) {
  if (consulta !== null) clearTimeout(consulta);
  const vez = tentativaLogin;
  consulta = setTimeout(() => {
    consulta = null;
    consultar(ms, vez);
  }, ms);
}

async function consultar(ms, vez) {
  if (Date.now() > prazo) {
    expirou();
    return;
  }
  let resposta;
  try {
    resposta = await invocar("login_site_consultar");
  } catch (erro) {
    if (vez !== tentativaLogin) return;
    $("login-status").textContent = mensagem(erro);
    falhaConsulta = true;
    agendar(ms * 2);
    return;
  }
  if (vez !== tentativaLogin) return;
  const estado = resposta && resposta.estado;
  if (estado === "aprovado") {
    entrarNoApp(resposta.email);
  } else if (estado === "expirado") {
    expirou();
  } else {
    // The site answered: a failure of an earlier poll no longer holds.
    if (falhaConsulta) $("login-status").textContent = T("Esperando a autorização…");
    agendar(ms);
  }
  falhaConsulta = false;
}

function expirou() {
  irParaLogin();
  mostrarErroLogin(T("O pedido expirou. Tente entrar de novo."));
}

async function reabrirSite() {
  const status = $("login-status");
  if (!(await abrirUrl(urlLogin))) mostrarEnderecoNaoAberto(status, urlLogin);
  else if (status.querySelector(".endereco")) status.textContent = T("Esperando a autorização…");
}

function cancelarLogin() {
  pararConsulta();
  invocar("login_site_cancelar").catch(() => {});
  irParaLogin();
}

/* ---------- account menu and window ---------- */

function alternarMenu(evento) {
  evento.stopPropagation();
  const menu = $("menu-conta");
  menu.hidden = !menu.hidden;
}

function fecharMenu() {
  const menu = $("menu-conta");
  const tinhaFoco = menu.contains(document.activeElement);
  menu.hidden = true;
  if (tinhaFoco) $("btn-conta").focus();
}

// Escape closes the menu and gives the focus back to its chip; moving the focus elsewhere (Tab) closes
// it too. A focus that goes nowhere (a click on plain text) is the document click's to handle.
function ligarMenu() {
  document.addEventListener("click", fecharMenu);
  document.addEventListener("keydown", (e) => {
    if (e.key !== "Escape" || $("menu-conta").hidden) return;
    fecharMenu();
    $("btn-conta").focus();
  });
  $("conta-menu").addEventListener("focusout", (e) => {
    if (e.relatedTarget instanceof Node && !$("conta-menu").contains(e.relatedTarget)) fecharMenu();
  });
}

async function abrirNoNavegador(url) {
  const aviso = $("erro-navegador");
  aviso.hidden = true;
  if (await abrirUrl(url)) return;
  mostrarEnderecoNaoAberto(aviso, url);
  aviso.hidden = false;
}

function abrirConta() {
  if (site) abrirNoNavegador(site + "/" + idiomaAtual + "/conta");
}

async function sair() {
  try {
    await invocar("sair");
  } catch (erro) {
    // Signing out locally goes on whatever the site said.
  }
  ultimaLista = null;
  ultimosEfeitos = null;
  irParaLogin();
}

function operacaoJanela(nome) {
  const janela = window.ponte && window.ponte.janela;
  if (!janela || typeof janela[nome] !== "function") return;
  try {
    Promise.resolve(janela[nome]()).catch(() => {});
  } catch (erro) {
    // The shell refused; the button simply does nothing.
  }
}

/* ---------- tooltips ---------- */

// The page draws its own tooltips (from `data-dica`) instead of the web view's: a native tooltip
// stays where it was shown until the pointer moves, over an opened dialog or a maximized window's
// cards. This one closes with any press, key, scroll, dialog, focus loss or change of the window.
function ligarDicas() {
  document.addEventListener("pointerover", (e) => {
    const alvo = e.target instanceof Element ? e.target.closest("[data-dica]") : null;
    if (alvo === alvoDica) return;
    fecharDica();
    if (!alvo || e.pointerType !== "mouse") return;
    alvoDica = alvo;
    relogioDica = setTimeout(() => mostrarDica(alvo), DICA_MS);
  });
  document.addEventListener("pointerout", (e) => {
    if (alvoDica && !(e.relatedTarget instanceof Node && alvoDica.contains(e.relatedTarget))) fecharDica();
  });
  for (const evento of ["pointerdown", "keydown", "wheel", "scroll"]) document.addEventListener(evento, fecharDica, true);
  for (const evento of ["blur", "resize"]) window.addEventListener(evento, fecharDica);
  document.addEventListener("visibilitychange", fecharDica);
}

function mostrarDica(alvo) {
  relogioDica = null;
  if (!alvo.isConnected || !alvo.dataset.dica || document.querySelector("dialog[open]")) return;
  const dica = $("dica");
  dica.textContent = alvo.dataset.dica;
  dica.hidden = false;
  const margem = 6;
  const r = alvo.getBoundingClientRect();
  const d = dica.getBoundingClientRect();
  const x = Math.min(Math.max(margem, r.left + (r.width - d.width) / 2), window.innerWidth - d.width - margem);
  let y = r.bottom + margem;
  if (y + d.height > window.innerHeight - margem) y = r.top - d.height - margem;
  dica.style.left = Math.max(margem, x) + "px";
  dica.style.top = Math.max(margem, y) + "px";
}

function fecharDica() {
  if (relogioDica !== null) clearTimeout(relogioDica);
  relogioDica = null;
  alvoDica = null;
  $("dica").hidden = true;
}

// Every dialog opens through here: nothing of the page stays drawn over it.
function abrirDialogo(dialogo) {
  fecharDica();
  fecharMenu();
  if (dialogo.open) return;
  dialogo.showModal();
  const principal = dialogo.querySelector("[data-foco]");
  if (principal) principal.focus();
}

/* ---------- app-update banner ---------- */

async function procurarAtualizacaoDoApp() {
  let nova;
  try {
    nova = await invocar("app_procurar_atualizacao");
  } catch (erro) {
    return;
  }
  if (!nova || typeof nova !== "object" || !nova.versao) return;
  $("faixa-app-titulo").textContent = T("Quintaver App {v} disponível", { v: nova.versao });
  $("faixa-app-notas").textContent = nova.notas ? String(nova.notas) : "";
  $("faixa-app").hidden = false;
}

async function atualizarApp() {
  const botoes = [$("btn-app-depois"), $("btn-app-atualizar")];
  for (const b of botoes) b.disabled = true;
  $("faixa-app-notas").textContent = T("Conferindo a assinatura e preparando…");
  try {
    await invocar("app_instalar_atualizacao");
  } catch (erro) {
    $("faixa-app-notas").textContent = mensagem(erro);
    for (const b of botoes) b.disabled = false;
    if (focoPerdido()) $("btn-app-atualizar").focus();
  }
}

/* ---------- queue and notice banner ---------- */

function nomeDe(slug) {
  const item = lista(ultimaLista && ultimaLista.itens).find((i) => i && i.slug === slug);
  return item && item.nome ? item.nome : slug;
}

function mostrarFila(estado) {
  ultimaFila = estado || null;
  if (avisoAberto) return;
  const faixa = $("faixa-fila");
  const fila = lista(estado && estado.fila);
  if (!fila.length) {
    faixa.hidden = true;
    acertarFoco();
    return;
  }
  const nomes = fila.map(nomeDe).join(", ");
  $("faixa-fila-titulo").textContent = fila.length === 1
    ? T("{nomes}: atualização na fila", { nomes })
    : T("Atualizações na fila: {nomes}", { nomes });
  $("faixa-fila-texto").textContent = lista(estado.hostsAbertos).length
    ? T("Entra quando você fechar o Premiere e o After Effects. Pode minimizar esta janela; o app espera.")
    : T("Instalando…");
  $("btn-fila-voltar").hidden = true;
  faixa.hidden = false;
}

async function mostrarAvisos() {
  let avisos;
  try {
    avisos = await invocar("avisos_pendentes");
  } catch (erro) {
    return;
  }
  avisos = lista(avisos).filter((a) => a && typeof a === "object");
  if (!avisos.length) return;
  avisoAberto = avisos[0];
  pendentesAviso.push(...avisos.slice(1));
  desenharAviso();
}

function desenharAviso() {
  $("faixa-fila-titulo").textContent = nomeDe(avisoAberto.slug);
  $("faixa-fila-texto").textContent = avisoAberto.texto === undefined ? "" : String(avisoAberto.texto);
  $("btn-fila-voltar").hidden = avisoAberto.tipo !== "sem_batimento";
  $("faixa-fila").hidden = false;
}

function fecharFaixaFila() {
  if (pendentesAviso.length) {
    avisoAberto = pendentesAviso.shift();
    desenharAviso();
    return;
  }
  avisoAberto = null;
  $("faixa-fila").hidden = true;
  acertarFoco();
  invocar("estado_fila").then(mostrarFila, () => {});
}

async function voltarVersaoDoAviso() {
  if (!avisoAberto) return;
  const aviso = avisoAberto;
  const botao = $("btn-fila-voltar");
  // A failure of an earlier try no longer holds.
  desenharAviso();
  botao.disabled = true;
  try {
    await invocar("voltar_versao", { slug: aviso.slug });
    if (avisoAberto === aviso) {
      avisoAberto = Object.assign({}, aviso, {
        tipo: "voltou",
        texto: T("Versão anterior de volta. Abra o Premiere para conferir."),
      });
      desenharAviso();
    }
    carregar();
  } catch (erro) {
    $("faixa-fila-texto").textContent = mensagem(erro);
  } finally {
    botao.disabled = false;
    // The button hides once the version is back; the banner's other button takes the keyboard.
    if (focoPerdido()) (visivel(botao) ? botao : $("btn-fila-ok")).focus();
  }
}

// The bottom banner wraps its text, so its height is known only once drawn; the screens keep that
// much room below their content so that their end can always be scrolled above it.
function acompanharAlturaDaFaixaFila() {
  const faixa = $("faixa-fila");
  new ResizeObserver(() => {
    document.documentElement.style.setProperty("--faixa-fila-altura", faixa.offsetHeight + "px");
  }).observe(faixa);
}

function redesenharFaixaFila() {
  if (avisoAberto) desenharAviso();
  else if (ultimaFila) mostrarFila(ultimaFila);
}

/* ---------- diagnostics ---------- */

async function abrirDiagnostico() {
  const area = $("txt-diagnostico");
  const dialogo = $("dlg-diagnostico");
  area.value = T("Coletando…");
  abrirDialogo(dialogo);
  try {
    const relatorio = await invocar("diagnostico");
    area.value = relatorio === undefined || relatorio === null ? "" : String(relatorio);
  } catch (erro) {
    area.value = mensagem(erro);
  }
}

async function copiarDiagnostico() {
  const area = $("txt-diagnostico");
  const botao = $("btn-copiar");
  try {
    await navigator.clipboard.writeText(area.value);
  } catch (erro) {
    area.select();
    try {
      document.execCommand("copy");
    } catch (erroCopia) {
      // Nothing else to try; the text stays selected for the user.
    }
  }
  botao.textContent = T("Copiado");
  if (relogioCopiar !== null) clearTimeout(relogioCopiar);
  relogioCopiar = setTimeout(() => {
    relogioCopiar = null;
    botao.textContent = T("Copiar");
  }, COPIADO_MS);
}

/* ---------- item rules ---------- */

function serveAqui(item) {
  return item.nesteSistema !== false;
}

function externas(item) {
  return lista(item.outras).filter((c) => c && !c.link);
}

function ehLink(item) {
  return Boolean(item.instalada && item.instalada.link);
}

function podeMexer(item) {
  return !ehLink(item);
}

function precisaMigrar(item) {
  if (item.efeito || ehLink(item)) return false;
  return externas(item).length > 0 || Boolean(item.instalada && item.instalada.assinada === false);
}

function outroSistema(item) {
  return !serveAqui(item) && !item.instalada;
}

function temAntigas(item) {
  return lista(item.antigas).length > 0;
}

function comoItem(efeito) {
  const item = Object.assign({}, efeito);
  item.efeito = true;
  item.transicao = efeito.slug === "transicoesvanta";
  item.outras = [];
  item.hosts = ["premiere", "aftereffects"];
  item.instalada = efeito.instalada
    ? { versao: efeito.instalada.versao || "?", link: false }
    : null;
  return item;
}

/* ---------- loading and drawing the list ---------- */

// One load at a time: a reload asked for while one runs becomes a single load after it, so that its
// answer is never older than the ask.
function carregar() {
  // Away from the list screen a reload could only yank the user off the screen they are on.
  if (ocupado || $("tela-app").hidden) return;
  if (carregando) {
    recarregarDepois = true;
    return;
  }
  carregando = true;
  carregarAgora().finally(() => {
    carregando = false;
    if (recarregarDepois) {
      recarregarDepois = false;
      carregar();
    }
  });
}

async function carregarAgora() {
  if (!ultimaLista) {
    $("lista").replaceChildren(
      el("div", { class: "esqueleto" }), el("div", { class: "esqueleto" }), el("div", { class: "esqueleto" }));
  }
  if (falhaLista) $("resumo").textContent = "";
  falhaLista = false;
  const recarregar = $("btn-recarregar");
  recarregar.classList.add("girando");
  const pedidoEfeitos = invocar("listar_efeitos").then(
    (itens) => ({ itens: lista(itens) }),
    (erro) => ({ itens: [], erro: mensagem(erro) }));
  try {
    let resposta;
    try {
      resposta = await invocar("listar");
    } catch (erro) {
      $("resumo").textContent = mensagem(erro);
      falhaLista = true;
      return;
    }
    const efeitos = await pedidoEfeitos;
    // An action that started meanwhile owns the cards until it ends.
    if (ocupado || $("tela-app").hidden) return;
    resposta = resposta || {};
    if (resposta.offline) mostrarTela("tela-offline");
    else if (!resposta.logado && !semConta) irParaLogin();
    else desenharLista(resposta, efeitos);
  } finally {
    recarregar.classList.remove("girando");
  }
}

function aoFocarJanela() {
  if (relogioFoco !== null) clearTimeout(relogioFoco);
  relogioFoco = setTimeout(() => {
    relogioFoco = null;
    if (!ocupado && ultimaLista && !$("tela-app").hidden) carregar();
  }, FOCO_MS);
}

// Reloads must not take away what the user is doing: a card is rebuilt only when its data changed,
// so that a press on it still becomes a click, and its open notes and focus stay. Each drawn piece
// carries a key (what it is) and, for a leaf, a signature (what it shows); a piece without a
// signature holds others and is kept while its parts are matched in turn.
const marcas = new WeakMap();

function marcar(elem, chave, assinatura) {
  marcas.set(elem, { chave, assinatura });
  return elem;
}

function reconciliar(pai, novos) {
  const atuais = new Map();
  for (const filho of pai.children) {
    const m = marcas.get(filho);
    if (m) atuais.set(m.chave, filho);
  }
  const finais = novos.map((novo) => {
    const m = marcas.get(novo);
    const velho = m ? atuais.get(m.chave) : undefined;
    if (!velho) return novo;
    if (m.assinatura === undefined) reconciliar(velho, [...novo.children]);
    else if (marcas.get(velho).assinatura !== m.assinatura) return novo;
    atuais.delete(m.chave);
    return velho;
  });
  const ficam = new Set(finais);
  for (const filho of [...pai.children]) if (!ficam.has(filho)) filho.remove();
  // Only what is out of place moves: a piece that moves is taken out of the page for a moment.
  let lugar = pai.firstElementChild;
  for (const filho of finais) {
    if (filho === lugar) lugar = lugar.nextElementSibling;
    else pai.insertBefore(filho, lugar);
  }
}

function desenharLista(resposta, efeitos) {
  ultimaLista = resposta;
  ultimosEfeitos = efeitos;
  redesenharFaixaFila();

  const todas = lista(resposta.itens).filter((i) => i && typeof i === "object");
  const extensoes = todas.filter((i) => !outroSistema(i));
  const efeitosItens = lista(efeitos && efeitos.itens).filter((i) => i && typeof i === "object").map(comoItem);
  const efeitosAqui = efeitosItens.filter((i) => !outroSistema(i));
  const indisponiveis = todas.filter(outroSistema).concat(efeitosItens.filter(outroSistema));

  const aMigrar = extensoes.filter(precisaMigrar);
  const resto = extensoes.filter((i) => !precisaMigrar(i));
  const atualizacoes = resto.filter((i) => i.atualizacao);
  const instaladas = resto.filter((i) => i.instalada && !i.atualizacao);
  const naoInstaladas = resto.filter((i) => !i.instalada && !i.atualizacao);
  const migraveis = aMigrar.filter((i) => serveAqui(i) && i.ultima && !ehLink(i));
  const efeitosPendentes = efeitosAqui.filter((i) => serveAqui(i) && i.ultima && (!i.instalada || i.atualizacao));

  const secoes = [];
  if (aba !== "efeitos") {
    secoes.push(grupo(T("Instaladas por fora do app"), aMigrar, {
      classe: "novidades",
      texto: T("Migre para o app cuidar delas: instalação oficial, atualização automática e nada duplicado no Premiere."),
      acao: migraveis.length > 1 ? [T("Migrar todas"), () => confirmarMigrar(...migraveis)] : null,
    }));
    secoes.push(grupo(T("Atualizações disponíveis"), atualizacoes, {
      classe: "novidades",
      acao: atualizacoes.length > 1 ? [T("Atualizar tudo"), () => emSequencia(atualizacoes)] : null,
    }));
    secoes.push(grupo(T("Instaladas"), instaladas));
    secoes.push(grupo(T("Para instalar"), naoInstaladas, {
      texto: T("Ainda não estão neste computador. Instale as que quiser usar."),
    }));
    if (resposta.semCatalogo) {
      secoes.push(observacao(T("A lista completa do site não respondeu: aparecem só as extensões da conta e as instaladas.")));
    }
  }
  if (aba !== "extensoes") {
    secoes.push(grupo(T("Efeitos e transições"), efeitosAqui, {
      texto: T("Plug-ins nativos e grátis para o Premiere e o After Effects. Uma permissão de administrador instala todos de uma vez."),
      acao: efeitosPendentes.length > 1
        ? [T("Instalar todos ({n})", { n: efeitosPendentes.length }), () => instalarEfeitos(efeitosPendentes)]
        : null,
    }));
    if (efeitos && efeitos.erro) secoes.push(observacao(T("Efeitos e transições: {erro}", { erro: efeitos.erro })));
  }
  const indisponiveisAba = indisponiveis.filter((i) =>
    aba === "tudo" || (aba === "efeitos" ? i.efeito : !i.efeito));
  secoes.push(grupo(T("Ainda não disponíveis no {sistema}", { sistema: ESTE_SISTEMA }), indisponiveisAba, {
    texto: T("Funcionam no {outro}. Cada uma chega ao {sistema} quando for testada nele.",
      { outro: OUTRO_SISTEMA, sistema: ESTE_SISTEMA }),
  }));

  const desenhadas = secoes.filter(Boolean);
  // Progress and outcome lines belong to the actions before this load.
  for (const area of $("lista").querySelectorAll(".progresso-area")) area.remove();
  const cartaoComFoco = document.activeElement ? document.activeElement.closest("#lista article.ext") : null;
  reconciliar($("lista"), desenhadas.length ? desenhadas : [estadoVazio()]);
  devolverFoco(cartaoComFoco && cartaoComFoco.dataset.slug);
  if (alvoDica && !alvoDica.isConnected) fecharDica();

  const pendentes = atualizacoes.length + efeitosAqui.filter((i) => i.atualizacao).length;
  const noComputador = instaladas.length + atualizacoes.length + aMigrar.length
    + efeitosAqui.filter((i) => i.instalada).length;
  const partes = [];
  if (pendentes > 1) partes.push(T("{n} atualizações esperando", { n: pendentes }));
  else if (pendentes === 1) partes.push(T("{n} atualização esperando", { n: pendentes }));
  if (aMigrar.length) partes.push(T("{n} para migrar", { n: aMigrar.length }));
  let resumo;
  if (partes.length) resumo = T("{partes} · {n} no computador", { partes: partes.join(" · "), n: noComputador });
  else if (noComputador) resumo = T("{n} no computador, tudo em dia", { n: noComputador });
  else resumo = T("Nada instalado neste computador ainda");
  $("resumo").textContent = resumo;

  desenharAvisoHost(lista(resposta.hostsAbertos));
}

// A rebuilt card keeps the keyboard on its own first control.
function devolverFoco(slug) {
  if (!focoPerdido()) return;
  const cartao = slug ? cartaoDe(slug) : null;
  const alvo = cartao ? controlesDoFoco(cartao)[0] : null;
  if (alvo) alvo.focus({ preventScroll: true });
  else acertarFoco();
}

function nomeHostAberto(arquivo) {
  const texto = String(arquivo);
  const minusculo = texto.toLowerCase();
  if (minusculo === "adobe premiere pro.exe") return "Premiere Pro";
  if (minusculo === "afterfx.exe") return "After Effects";
  return texto.replace(/\.exe$/i, "");
}

function desenharAvisoHost(hosts) {
  const aviso = $("aviso-host");
  if (!hosts.length) {
    aviso.hidden = true;
    return;
  }
  const nomes = hosts.map(nomeHostAberto).join(T(" e "));
  aviso.textContent = hosts.length > 1
    ? T("{nomes} abertos. Feche os programas da Adobe para instalar, atualizar ou desinstalar.", { nomes })
    : T("{nomes} aberto. Feche os programas da Adobe para instalar, atualizar ou desinstalar.", { nomes });
  aviso.hidden = false;
}

function observacao(texto) {
  return marcar(el("p", { class: "observacao lista-observacao" }, texto), "obs:" + texto, texto);
}

function estadoVazio() {
  return marcar(el("div", { class: "vazio" },
    el("h2", {}, T("Nada por aqui ainda")),
    el("p", {}, T("Não há extensões nem efeitos para mostrar. Confira a internet e atualize a lista.")),
    el("button", { class: "primario", type: "button", onclick: () => { if (site) abrirNoNavegador(site); } },
      T("Ver extensões no site"))), "vazio", "");
}

function grupo(titulo, itens, opcoes) {
  if (!itens.length) return null;
  const o = opcoes || {};
  const acao = o.acao
    ? el("button", { class: "texto-btn acao-grupo", type: "button", onclick: o.acao[1] }, o.acao[0])
    : null;
  // The action works on the group's items as they are now: any change of them redraws the heading.
  const cabeca = marcar(el("h2", { class: "grupo-titulo" + (o.classe ? " " + o.classe : "") },
    el("span", { class: "grupo-nome" }, titulo),
    el("span", { class: "conta-n" }, String(itens.length)),
    acao), "cabeca", JSON.stringify([o.classe, o.acao && o.acao[0], itens]));
  return marcar(el("section", { class: "grupo" },
    cabeca,
    o.texto ? marcar(el("p", { class: "grupo-texto" }, o.texto), "texto", o.texto) : null,
    marcar(el("div", { class: "lista-itens" }, itens.map(desenharItem)), "itens")), "grupo:" + titulo);
}

function selo(texto, tipo) {
  return el("span", { class: "selo" + (tipo ? " " + tipo : "") }, texto);
}

function ponto() {
  return el("span", { class: "ponto", "aria-hidden": "true" });
}

function linhaVersao(item) {
  const fora = externas(item);
  if (!item.instalada && fora.length) {
    return T("Versão {v}, instalada por fora do app", { v: fora[0].versao || "?" });
  }
  if (item.atualizacao) {
    return [
      el("b", {}, (item.instalada && item.instalada.versao) || "?"),
      el("span", { class: "seta" }, "→"),
      el("b", {}, item.ultima || "?"),
    ];
  }
  if (item.instalada) return T("Versão {v}", { v: item.instalada.versao || "?" });
  if (item.ultima) return T("Versão {v} disponível", { v: item.ultima });
  return T("Sem versão publicada ainda");
}

function seloHost(host) {
  const chave = String(host);
  const nome = Object.prototype.hasOwnProperty.call(NOMES_HOST, chave) ? NOMES_HOST[chave] : chave;
  const logo = logoHost(chave);
  if (!logo) return el("span", { class: "host" }, nome);
  return el("span", { class: "host-selo", role: "img", "aria-label": nome, "data-dica": T("Roda no {nome}", { nome }) }, logo);
}

function textoMigrar(item) {
  const fora = externas(item);
  const deTodos = fora.some((c) => c.local === "comum");
  const frases = [];
  if (deTodos) {
    frases.push(T("Instalada por outro instalador, para todos os usuários do {sistema}: assim ela não se atualiza sozinha.",
      { sistema: ESTE_SISTEMA }));
  } else if (fora.length) {
    frases.push(T("Instalada por fora do app, numa pasta com outro nome: assim ela não se atualiza sozinha."));
  } else {
    frases.push(T("Esta cópia não tem a assinatura oficial e só abre com o modo de desenvolvedor da Adobe ligado."));
  }
  if (item.instalada && fora.length) frases.push(T("Ao lado da do app, o Premiere vê duas cópias."));
  frases.push(T("Migrar instala a versão oficial pelo app e guarda a cópia antiga."));
  if (deTodos) {
    frases.push(NO_MAC ? T("O Mac pede a senha de administrador.") : T("O Windows pede permissão de administrador."));
  }
  return juntarFrases(frases);
}

function desenharItem(item) {
  const selos = [];
  if (item.atualizacao) selos.push(selo(T("Nova versão"), "alerta"));
  else if (item.instalada && item.ultima && item.instalada.versao === item.ultima) selos.push(selo(T("Em dia"), "ok"));
  if (item.efeito) selos.push(selo(item.transicao ? T("Transições") : T("Efeito")));
  if (item.semSuporteAqui) selos.push(selo(T("Sem suporte no Mac"), "alerta"));
  else if (!serveAqui(item)) selos.push(selo(T("Só {sistema}", { sistema: OUTRO_SISTEMA })));

  const sub = [el("span", { class: "versao-linha" }, linhaVersao(item))];
  const hosts = lista(item.hosts);
  if (hosts.length) sub.push(ponto(), el("span", { class: "hosts" }, hosts.map(seloHost)));
  if (ehLink(item)) sub.push(ponto(), el("span", { class: "dev" }, T("desenvolvimento")));

  const pode = podeMexer(item);
  const migrar = precisaMigrar(item);
  const acoes = [];
  if (pode && migrar && serveAqui(item) && item.ultima) {
    acoes.push(el("button", { class: "primario", type: "button", onclick: () => confirmarMigrar(item) },
      T("Migrar para o app")));
  } else if (pode && serveAqui(item) && item.ultima && (!item.instalada || item.atualizacao)) {
    acoes.push(el("button", { class: "primario", type: "button", onclick: () => instalar(item) },
      item.instalada ? T("Atualizar") : T("Instalar")));
  }
  if (pode && (item.instalada || temAntigas(item))) {
    acoes.push(el("button", { class: "texto-btn", type: "button", onclick: () => confirmarDesinstalar(item) },
      T("Desinstalar")));
  }

  const mudancas = lista(item.mudancas).filter((m) => m && typeof m === "object");
  const notas = item.atualizacao && mudancas.length
    ? el("details", { class: "notas" },
      el("summary", {}, T("O que muda nesta versão")),
      el("pre", {}, mudancas.map((m) =>
        T("Versão {v}", { v: m.version }) + "\n" + (m.notes ? String(m.notes) : T("(sem notas)"))).join("\n\n")))
    : null;

  const obs = [];
  if (ehLink(item)) obs.push(T("Instalação de desenvolvimento (link): o app não mexe nela."));
  if (item.semSuporteAqui) {
    obs.push(T("Ainda não tem suporte para o Mac. Por enquanto, só funciona no Windows."));
  } else if (!serveAqui(item)) {
    obs.push(T("Ainda não está pronta para o {sistema}. Quando estiver, aparece aqui para instalar.",
      { sistema: ESTE_SISTEMA }));
  } else if (item.efeito && (!item.instalada || item.atualizacao) && item.ultima) {
    obs.push(T("Vai para a pasta de plug-ins da Adobe, que vale para o Premiere e o After Effects: o Windows pede permissão de administrador."));
  }
  if (temAntigas(item)) {
    obs.push(item.instalada
      ? T("A versão antiga (do Google Drive) também está instalada e aparece duplicada no Premiere. Desinstalar tira as duas.")
      : T("Você tem a versão antiga (do Google Drive). Instalar põe a nova, que se atualiza sozinha, e tira a antiga."));
  }
  if (pode && migrar) obs.push(textoMigrar(item));
  if (item.aviso) obs.push(String(item.aviso));

  return marcar(el("article", { class: "ext" + (item.atualizacao ? " novidade" : ""), "data-slug": item.slug },
    el("div", { class: "ext-linha" },
      el("div", { class: "ext-icone", "data-dica": item.nome }, iconeDe(item)),
      el("div", { class: "ext-info" },
        el("h3", { class: "ext-nome" }, el("span", { class: "ext-titulo" }, item.nome), selos),
        item.resumo ? el("p", { class: "ext-resumo" }, item.resumo) : null,
        el("div", { class: "ext-sub" }, sub)),
      el("div", { class: "ext-acoes" }, acoes)),
    notas,
    obs.map((t) => el("p", { class: "observacao" }, t))), "item:" + item.slug, JSON.stringify(item));
}

function mostrarAba(nome) {
  aba = nome;
  for (const botao of document.querySelectorAll("#abas .aba")) {
    const ativa = botao.dataset.aba === nome;
    botao.classList.toggle("ativa", ativa);
    botao.setAttribute("aria-selected", ativa ? "true" : "false");
  }
  if (ultimaLista) desenharLista(ultimaLista, ultimosEfeitos);
}

/* ---------- busy lock, progress and outcomes ---------- */

function travar(sim) {
  ocupado = sim;
  if (sim) focoAntesDeTravar = document.activeElement;
  const botoes = document.querySelectorAll("#lista .ext button, #lista .acao-grupo, #abas .aba, #btn-recarregar");
  for (const botao of botoes) botao.disabled = sim;
  if (sim) return;
  // A disabled button lost the keyboard; it gets it back once enabled again.
  const antes = focoAntesDeTravar;
  focoAntesDeTravar = null;
  if (focoPerdido() && antes && !antes.disabled && visivel(antes)) antes.focus({ preventScroll: true });
  else acertarFoco();
}

function cartaoDe(slug) {
  return document.querySelector('#lista article.ext[data-slug="' + CSS.escape(String(slug)) + '"]');
}

function barraDe(slug) {
  const cartao = cartaoDe(slug);
  if (!cartao) return null;
  let area = cartao.querySelector(".progresso-area");
  if (!area) {
    area = el("div", { class: "progresso-area" },
      el("div", { class: "progresso" }, el("div", { class: "progresso-cheio" })),
      el("div", { class: "progresso-texto" }));
    cartao.append(area);
  }
  const texto = area.querySelector(".progresso-texto");
  texto.classList.remove("falhou");
  return { cheio: area.querySelector(".progresso-cheio"), texto };
}

function megas(bytes) {
  return (Number(bytes) / 1048576).toFixed(1);
}

function textoBaixando(recebidos, total) {
  return total
    ? T("Baixando… {r} de {t} MB", { r: megas(recebidos), t: megas(total) })
    : T("Baixando… {r} MB", { r: megas(recebidos) });
}

function textoFase(fase) {
  switch (fase) {
    case "conferindo": return T("Conferindo a versão…");
    case "baixado": return T("Baixado e conferido.");
    case "instalando": return T("Instalando…");
    case "permissao":
      return NO_MAC
        ? T("Digite a senha de administrador do Mac…")
        : T("Confirme a permissão de administrador na janela do Windows…");
    case "pronto": return T("Pronto.");
    default: return String(fase);
  }
}

function mostrarProgresso(p) {
  if (!p || typeof p !== "object") return;
  if (p.slug === SLUG_APP) {
    if (p.fase === "baixando") $("faixa-app-notas").textContent = textoBaixando(p.recebidos, p.total);
    return;
  }
  const barra = barraDe(p.slug);
  if (!barra) return;
  if (p.fase === "baixando") {
    const total = Number(p.total);
    const pct = total ? Math.min(100, Math.floor((Number(p.recebidos) / total) * 100 + 0.5)) : 0;
    barra.cheio.style.width = pct + "%";
    barra.texto.textContent = textoBaixando(p.recebidos, p.total);
    return;
  }
  if (p.fase === "pronto" || p.fase === "baixado") barra.cheio.style.width = "100%";
  barra.texto.textContent = textoFase(p.fase);
}

function falhou(slug, err) {
  const barra = barraDe(slug);
  if (!barra) return;
  barra.cheio.style.width = "0%";
  barra.texto.textContent = mensagem(err);
  barra.texto.classList.add("falhou");
}

function instalou(slug, versao) {
  const barra = barraDe(slug);
  if (barra) barra.texto.textContent = T("Versão {v} instalada. Abra o Premiere ou o After Effects para usar.", { v: versao });
}

function resultadoDaFila(r) {
  if (!r || typeof r !== "object") return;
  if (r.erro) {
    falhou(r.slug, r.erro);
  } else {
    instalou(r.slug, r.versao);
    carregar();
  }
}

/* ---------- actions ---------- */

function instalar(item) {
  if (item.efeito) instalarEfeitos([item]);
  else emSequencia([item]);
}

// One call per item, in order: the native side swaps one extension folder at a time. A failed item
// stays on its card and the batch goes on; the list reloads only when every item succeeded.
async function emLote(itens, porItem) {
  if (ocupado) return;
  travar(true);
  let todos = true;
  for (const item of itens) {
    try {
      await porItem(item);
    } catch (erro) {
      todos = false;
      falhou(item.slug, erro);
    }
  }
  await esperar(ESPERA_LOTE_MS);
  travar(false);
  if (todos) carregar();
}

function emSequencia(itens) {
  return emLote(itens, async (item) => instalou(item.slug, await invocar("instalar", { slug: item.slug })));
}

async function instalarEfeitos(itens) {
  if (ocupado) return;
  travar(true);
  let todos = true;
  try {
    const resultados = await invocar("instalar_efeitos", { slugs: itens.map((i) => i.slug) });
    for (const r of lista(resultados)) {
      if (!r || typeof r !== "object") continue;
      if (r.erro) {
        todos = false;
        falhou(r.slug, r.erro);
      } else {
        instalou(r.slug, r.versao);
      }
    }
  } catch (erro) {
    todos = false;
    for (const item of itens) falhou(item.slug, erro);
  }
  await esperar(ESPERA_LOTE_MS);
  travar(false);
  if (todos) carregar();
}

function migrarExtensoes(itens) {
  return emLote(itens, async (item) => {
    const versao = await invocar("migrar", { slug: item.slug });
    const barra = barraDe(item.slug);
    if (barra) {
      barra.texto.textContent = T("Versão {v} instalada pelo app. A partir de agora ela se atualiza por aqui.", { v: versao });
    }
  });
}

async function desinstalar(item) {
  if (ocupado) return;
  travar(true);
  try {
    await invocar(item.efeito ? "desinstalar_efeito" : "desinstalar", { slug: item.slug });
  } catch (erro) {
    falhou(item.slug, erro);
    travar(false);
    return;
  }
  travar(false);
  carregar();
}

/* ---------- confirmations ---------- */

function abrirConfirmar(titulo, texto, rotulo, perigo, acao) {
  pendente = acao;
  $("confirmar-titulo").textContent = titulo;
  $("confirmar-texto").textContent = texto;
  const sim = $("btn-confirmar-sim");
  sim.textContent = rotulo;
  sim.className = perigo ? "perigo" : "primario";
  abrirDialogo($("dlg-confirmar"));
}

function confirmarSim() {
  $("dlg-confirmar").close();
  const acao = pendente;
  pendente = null;
  if (acao) acao();
}

function confirmarMigrar(...itens) {
  const titulo = itens.length === 1
    ? T("Migrar {nome} para o app?", { nome: itens[0].nome })
    : T("Migrar {n} extensões para o app?", { n: itens.length });
  const texto = [itens.length === 1
    ? T("O app baixa a versão oficial, instala na pasta dele e guarda a cópia antiga fora do Premiere (nada é apagado). Depois disso, as atualizações chegam por aqui.")
    : T("O app baixa a versão oficial de {nomes}, instala na pasta dele e guarda a cópia antiga fora do Premiere (nada é apagado). Depois disso, as atualizações chegam por aqui.",
      { nomes: itens.map((i) => i.nome).join(", ") })];
  if (itens.some((i) => externas(i).some((c) => c.local === "comum"))) {
    texto.push(NO_MAC
      ? T("O Mac vai pedir a senha de administrador para tirar a cópia de todos os usuários.")
      : T("O Windows vai pedir permissão de administrador para tirar a cópia de todos os usuários."));
  }
  abrirConfirmar(titulo, juntarFrases(texto), T("Migrar"), false, () => migrarExtensoes(itens));
}

function confirmarDesinstalar(item) {
  let texto;
  if (item.efeito) {
    texto = T("O efeito sai do Premiere e do After Effects; projetos que o usam vão mostrar o efeito como ausente. O Windows pede permissão de administrador. Dá para instalar de novo a qualquer momento.");
  } else if (temAntigas(item)) {
    texto = T("A extensão sai do Premiere e do After Effects, junto com a versão antiga do Google Drive. Suas preferências continuam; dá para instalar de novo a qualquer momento.");
  } else {
    texto = T("A extensão sai do Premiere e do After Effects. Suas preferências continuam; dá para instalar de novo a qualquer momento.");
  }
  abrirConfirmar(T("Desinstalar {nome}?", { nome: item.nome }), texto, T("Desinstalar"), true, () => desinstalar(item));
}

/* ---------- start-up ---------- */

function ligar(id, evento, funcao) {
  $(id).addEventListener(evento, funcao);
}

function ligarControles() {
  ligar("jan-min", "click", () => operacaoJanela("minimizar"));
  ligar("jan-max", "click", () => operacaoJanela("alternarMaximizar"));
  ligar("jan-fechar", "click", () => operacaoJanela("fechar"));
  ligar("btn-app-depois", "click", () => {
    $("faixa-app").hidden = true;
    acertarFoco();
  });
  ligar("btn-app-atualizar", "click", atualizarApp);
  ligar("btn-fila-ok", "click", fecharFaixaFila);
  ligar("btn-fila-voltar", "click", voltarVersaoDoAviso);
  ligar("btn-entrar", "click", entrarPeloSite);
  ligar("btn-sem-conta", "click", entrarSemConta);
  ligar("btn-cancelar-login", "click", cancelarLogin);
  ligar("btn-reabrir", "click", reabrirSite);
  ligar("btn-tentar", "click", iniciar);
  ligar("btn-recarregar", "click", carregar);
  ligar("btn-diagnostico", "click", abrirDiagnostico);
  ligar("btn-copiar", "click", copiarDiagnostico);
  ligar("btn-entrar-topo", "click", () => {
    semConta = false;
    irParaLogin();
  });
  ligar("btn-conta", "click", alternarMenu);
  ligar("btn-abrir-conta", "click", abrirConta);
  ligar("btn-sair", "click", sair);
  ligar("btn-confirmar-sim", "click", confirmarSim);
  ligarMenu();
  ligarDicas();
  document.addEventListener("keydown", aoTeclarTab);
  for (const tipo of ["keydown", "pointerdown"])
    document.addEventListener(tipo, () => (usuarioAgiu = true), { capture: true, once: true });
  document.addEventListener("focusin", aoEntrarFoco);
  for (const dialogo of document.querySelectorAll("dialog")) dialogo.addEventListener("close", acertarFoco);
  for (const botao of document.querySelectorAll("button[data-fechar]")) {
    botao.addEventListener("click", () => {
      const dialogo = botao.closest("dialog");
      if (dialogo) dialogo.close();
    });
  }
  for (const botao of document.querySelectorAll("#abas .aba")) {
    botao.addEventListener("click", () => mostrarAba(botao.dataset.aba));
  }
  window.addEventListener("focus", aoFocarJanela);

  const escutar = (evento, funcao) => window.ponte.escutar(evento, funcao);
  escutar("progresso", mostrarProgresso);
  escutar("fila", mostrarFila);
  escutar("fila-resultado", resultadoDaFila);
  escutar("fila-segura", () => {
    // A notice on display keeps the banner.
    if (!avisoAberto) $("faixa-fila-texto").textContent = T("O app ficou minimizado esperando o Premiere fechar.");
  });
  escutar("avisos", () => {
    mostrarAvisos();
    carregar();
  });
}

async function comecar() {
  ligarControles();
  acompanharAlturaDaFaixaFila();
  let codigo = "pt";
  try {
    codigo = await invocar("idioma");
  } catch (erro) {
    codigo = "pt";
  }
  definirIdioma(typeof codigo === "string" ? codigo : "pt");
  iniciar();
  procurarAtualizacaoDoApp();
  invocar("estado_fila").then(mostrarFila, () => {});
  mostrarAvisos();
}

comecar();
