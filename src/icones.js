"use strict";

// Product drawings on a 24 × 24 grid, strokes only. The catalog decides which products
// exist; this table only gives pictures.
const SVG_NS = "http://www.w3.org/2000/svg";

const DESENHO_KVANTA = [
  ["rect", { x: "3", y: "3", width: "7", height: "7", rx: "1.5" }],
  ["rect", { x: "14", y: "3", width: "7", height: "7", rx: "1.5" }],
  ["rect", { x: "3", y: "14", width: "7", height: "7", rx: "1.5" }],
  ["path", { d: "M17.5 14v7M14 17.5h7" }],
];

const DESENHO_TRANSICAO = [
  ["rect", { x: "2", y: "4", width: "13", height: "10", rx: "2" }],
  ["rect", { x: "9", y: "10", width: "13", height: "10", rx: "2" }],
];

const ICONES = {
  cutvanta: [
    ["circle", { cx: "6", cy: "6", r: "3" }],
    ["circle", { cx: "6", cy: "18", r: "3" }],
    ["path", { d: "M8.12 8.12 12 12" }],
    ["path", { d: "M20 4 8.12 15.88" }],
    ["path", { d: "M14.8 14.8 20 20" }],
  ],
  vantasfx: [
    ["path", { d: "M11 5 6 9H2v6h4l5 4V5z" }],
    ["path", { d: "M15.5 8.5a5 5 0 0 1 0 7" }],
    ["path", { d: "M19 5a10 10 0 0 1 0 14" }],
  ],
  kvanta: DESENHO_KVANTA,
  "kvanta-free": DESENHO_KVANTA,
  autovanta: [
    ["path", { d: "M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" }],
    ["path", { d: "M7 11h10" }],
    ["path", { d: "M7 14h7" }],
    ["path", { d: "M7 17h4" }],
  ],
  vantadrop: [
    ["path", { d: "M20 12a8 8 0 1 1-8-8" }],
    ["path", { d: "M9 10v.5" }],
    ["path", { d: "M14.5 10v.5" }],
    ["path", { d: "M8.5 14.5a4 4 0 0 0 7 0" }],
    ["path", { d: "M22 2l-6 6" }],
    ["path", { d: "M16 4v4h4" }],
  ],
  vantalevel: [
    ["path", { d: "M3 4h18" }],
    ["path", { d: "M5 20v-6" }],
    ["path", { d: "M9.7 20V9" }],
    ["path", { d: "M14.3 20v-8" }],
    ["path", { d: "M19 20v-4" }],
  ],
  vantanotes: [
    ["path", { d: "M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9z" }],
    ["path", { d: "M14 3v6h6" }],
    ["path", { d: "M8 13h8" }],
    ["path", { d: "M8 17h6" }],
  ],
  vantasearch: [
    ["circle", { cx: "10.5", cy: "10.5", r: "6.5" }],
    ["path", { d: "M15.5 15.5 21 21" }],
    ["path", { d: "M10.5 7.5v6M7.5 10.5h6" }],
  ],
  shakevanta: [
    ["rect", { x: "6", y: "6", width: "12", height: "12", rx: "2" }],
    ["path", { d: "M3 9v6M21 9v6" }],
    ["path", { d: "M1 11v2M23 11v2" }],
  ],
  glowvanta: [
    ["circle", { cx: "12", cy: "12", r: "4" }],
    ["path", { d: "M12 2v2M12 20v2M2 12h2M20 12h2" }],
    ["path", { d: "M4.93 4.93l1.41 1.41M17.66 17.66l1.41 1.41M4.93 19.07l1.41-1.41M17.66 6.34l1.41-1.41" }],
  ],
  turbulencevanta: [
    ["path", { d: "M2 9q2.5-3 5 0t5 0t5 0t5 0" }],
    ["path", { d: "M2 15q2.5-3 5 0t5 0t5 0t5 0" }],
  ],
  bouncevanta: [
    ["rect", { x: "2", y: "8", width: "8", height: "8", rx: "2" }],
    ["path", { d: "M14 5v14" }],
    ["path", { d: "M17 8l4 4-4 4" }],
  ],
  transicoesvanta: DESENHO_TRANSICAO.concat([["path", { d: "M17 4.5 19.5 7" }]]),
};

const GENERICOS = {
  extensao: [
    ["path", { d: "M4 8h4.5a2.5 2.5 0 0 1 5 0H18v4.5a2.5 2.5 0 0 1 0 5V21H4z" }],
  ],
  efeito: [
    ["path", { d: "M10 3l1.8 5.2L17 10l-5.2 1.8L10 17l-1.8-5.2L3 10l5.2-1.8z" }],
    ["path", { d: "M18 14l.9 2.1 2.1.9-2.1.9-.9 2.1-.9-2.1-2.1-.9 2.1-.9z" }],
  ],
  transicao: DESENHO_TRANSICAO,
};

// Letter shapes of the two Adobe application marks, only to say which program an item runs in;
// built in because the page never reaches the network.
const LOGOS_HOST = {
  premiere: [
    "M50 176V58h44c24 0 38 13 38 35s-15 36-40 36H72v47zM72 77v33h19c12 0 19-6 19-17s-7-16-19-16z",
    "M142 176V98h20v13c6-10 15-15 28-15v21c-15 0-25 5-28 15v44z",
  ],
  aftereffects: [
    "M72 58h26l42 118h-23l-10-30H65l-10 30H33zM71 127h30L86 81z",
    "M210 145h-48c2 12 10 18 22 18 8 0 15-2 22-6v16c-7 4-15 6-25 6-24 0-39-15-39-41 0-25 15-42 37-42 21 0 31 15 31 36zM162 131h29c-1-11-6-18-14-18s-14 7-15 18z",
  ],
};

const LOGO_FUNDO =
  "M42.5 0h155A42.5 42.5 0 0 1 240 42.5v149a42.5 42.5 0 0 1-42.5 42.5h-155A42.5 42.5 0 0 1 0 191.5v-149A42.5 42.5 0 0 1 42.5 0z";

function elementoSvg(tag, atributos) {
  const elem = document.createElementNS(SVG_NS, tag);
  for (const nome of Object.keys(atributos)) elem.setAttribute(nome, String(atributos[nome]));
  return elem;
}

function iconeDe(item) {
  const tipo = item.efeito ? (item.transicao ? "transicao" : "efeito") : "extensao";
  const desenho = Object.prototype.hasOwnProperty.call(ICONES, item.slug)
    ? ICONES[item.slug]
    : GENERICOS[tipo];
  const svg = elementoSvg("svg", {
    viewBox: "0 0 24 24", width: "24", height: "24", fill: "none", stroke: "currentColor",
    "stroke-width": "2.2", "stroke-linecap": "round", "stroke-linejoin": "round",
    "aria-hidden": "true",
  });
  for (const [tag, atributos] of desenho) svg.appendChild(elementoSvg(tag, atributos));
  return svg;
}

function logoHost(host) {
  if (!Object.prototype.hasOwnProperty.call(LOGOS_HOST, host)) return null;
  const svg = elementoSvg("svg", { viewBox: "0 0 240 234", "aria-hidden": "true" });
  svg.appendChild(elementoSvg("path", { d: LOGO_FUNDO, fill: "#00005B" }));
  for (const d of LOGOS_HOST[host]) {
    svg.appendChild(elementoSvg("path", { d, fill: "#9999FF", "fill-rule": "evenodd" }));
  }
  return svg;
}
