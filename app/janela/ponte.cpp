/*
 * Carries calls and events between the page's JavaScript and the native side. In the page, each
 * call gets a number, stores its promise under it and posts {id, nome, args} as JSON text, which
 * ler_mensagem turns into a checked MensagemPonte. The answer travels back as a line of script
 * from script_resposta that calls the page's hidden receiver with the same id, which settles the
 * promise and forgets it. script_evento uses the same receiver to reach listeners by event name.
 * Values become script text through json_para_script.
 */
#include "janela/ponte.h"

namespace quintaver::janela {

namespace {

// Runs at document start in the page's own world, before any script of the page.
constexpr std::string_view SCRIPT_PONTE = R"JS((function () {
  "use strict";
  var mensagens = window.webkit && window.webkit.messageHandlers;
  var canal = mensagens && mensagens.ponte;
  if (!canal || window.ponte !== undefined) return;

  var pendentes = new Map();
  var ouvintes = new Map();
  var proximo = 1;

  function postar(nome, args) {
    return new Promise(function (resolver, rejeitar) {
      var id = proximo++;
      pendentes.set(id, [resolver, rejeitar]);
      try {
        canal.postMessage(JSON.stringify({ id: id, nome: nome, args: args === undefined ? {} : args }));
      } catch (e) {
        pendentes.delete(id);
        rejeitar(String(e && e.message ? e.message : e));
      }
    });
  }

  function receber(tipo, a, b, c) {
    if (tipo === "resposta") {
      var p = pendentes.get(a);
      if (!p) return;
      pendentes.delete(a);
      (b ? p[0] : p[1])(c);
    } else if (tipo === "evento") {
      var lista = ouvintes.get(a);
      if (!lista) return;
      lista.slice().forEach(function (fn) {
        try { fn(b === undefined ? null : b); } catch (e) { console.error(e); }
      });
    }
  }
  Object.defineProperty(window, Symbol.for("quintaver.ponte"), { value: receber });

  function operacao(nome) {
    return function () { return postar("shell:" + nome, {}); };
  }

  var ponte = Object.freeze({
    invocar: function (nome, args) { return postar(String(nome), args === undefined ? {} : args); },
    escutar: function (evento, fn) {
      var nome = String(evento);
      if (typeof fn !== "function") return function () {};
      if (!ouvintes.has(nome)) ouvintes.set(nome, []);
      ouvintes.get(nome).push(fn);
      return function () {
        var lista = ouvintes.get(nome) || [];
        var i = lista.indexOf(fn);
        if (i >= 0) lista.splice(i, 1);
      };
    },
    abrirUrl: function (url) { return postar("shell:abrir_url", { url: String(url) }); },
    janela: Object.freeze({
      minimizar: operacao("minimizar"),
      alternarMaximizar: operacao("alternar_maximizar"),
      fechar: operacao("fechar")
    })
  });
  Object.defineProperty(window, "ponte", { value: ponte, enumerable: true });

  // The title strip: a press that moves starts a window drag (so a plain double click still
  // reaches the page as one), a double click toggles maximize. Controls inside the strip keep
  // their own clicks.
  var CONTROLES = "button, a, input, select, textarea, label, [contenteditable]";
  function na_regiao(alvo) {
    if (!(alvo instanceof Element) || alvo.closest(CONTROLES)) return false;
    return alvo.closest("[data-arrastar-janela]") !== null;
  }
  var inicio = null;
  function ignorar() {}
  document.addEventListener("mousedown", function (e) {
    inicio = (e.button === 0 && e.detail === 1 && na_regiao(e.target)) ? { x: e.screenX, y: e.screenY } : null;
  }, true);
  document.addEventListener("mousemove", function (e) {
    if (!inicio) return;
    if ((e.buttons & 1) === 0) { inicio = null; return; }
    if (Math.abs(e.screenX - inicio.x) + Math.abs(e.screenY - inicio.y) < 3) return;
    inicio = null;
    postar("shell:arrastar", {}).catch(ignorar);
  }, true);
  document.addEventListener("mouseup", function () { inicio = null; }, true);
  document.addEventListener("dblclick", function (e) {
    if (e.button === 0 && na_regiao(e.target)) postar("shell:alternar_maximizar", {}).catch(ignorar);
  }, true);
})();
)JS";

// Must name the same symbol under which the page script stores its receber function; if the two
// differ, replies and events find no function to call.
constexpr std::string_view RECEPTOR = "window[Symbol.for(\"quintaver.ponte\")]";

// JSON allows these two characters raw inside strings, but JavaScript before ES2019 treats them as
// line ends there, which would break the generated script. They can occur in dumped JSON only
// within strings, so the escaped form means the same.
std::string escapar_separadores(std::string texto) {
    // U+2028 and U+2029 are E2 80 A8 / E2 80 A9 in UTF-8.
    std::string saida;
    saida.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        // The bound keeps the look-ahead inside the text, so a cut-off sequence at the end is
        // copied as it is. The casts matter where char is signed, since a negative value would
        // never equal 0xE2.
        if (i + 2 < texto.size() && static_cast<unsigned char>(texto[i]) == 0xE2 &&
            static_cast<unsigned char>(texto[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(texto[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(texto[i + 2]) == 0xA9)) {
            saida += static_cast<unsigned char>(texto[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Three bytes become six characters; this skips two of them and the loop's own step
            // skips the third.
            i += 2;
            continue;
        }
        saida += texto[i];
    }
    return saida;
}

}  // namespace

std::string_view script_ponte() {
    return SCRIPT_PONTE;
}

std::string json_para_script(const nlohmann::json& valor) {
    // -1 asks for compact output on one line and false leaves non-ASCII text as UTF-8. With
    // replace, invalid UTF-8 becomes U+FFFD instead of making dump throw.
    return escapar_separadores(valor.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A separate overload, so that an ordered value is written in its insertion order rather than
// converted to the plain type, which sorts keys.
std::string json_para_script(const nlohmann::ordered_json& valor) {
    return escapar_separadores(valor.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// The result includes the quotes and escapes, so it can stand as a complete JavaScript string
// literal.
std::string texto_para_script(std::string_view texto) {
    return json_para_script(nlohmann::json(std::string(texto)));
}

// There are three outcomes. Without a usable id there is no promise to settle, so the result is
// empty; with an id but a bad name or args, the refusal carries the id so that the caller can
// reject that promise; otherwise the message is returned. For example, {"id":7} is refused as 7
// with "command name missing", while {"id":-1,"nome":"x"} gives nothing.
std::optional<Resultado<MensagemPonte, MensagemRecusada>> ler_mensagem(std::string_view texto) {
    // The false argument turns off exceptions, so malformed text comes back as a discarded value.
    nlohmann::json valor = nlohmann::json::parse(texto, nullptr, false);
    if (valor.is_discarded() || !valor.is_object()) return std::nullopt;
    auto id = valor.find("id");
    // The page counts up from 1, so a negative, fractional or quoted id did not come from its
    // postar.
    if (id == valor.end() || !id->is_number_unsigned()) return std::nullopt;
    MensagemPonte mensagem;
    mensagem.id = id->get<std::uint64_t>();
    auto nome = valor.find("nome");
    if (nome == valor.end() || !nome->is_string())
        return tl::unexpected(MensagemRecusada{mensagem.id, "command name missing"});
    mensagem.nome = nome->get<std::string>();
    auto args = valor.find("args");
    // Missing or null args are accepted and leave mensagem.args as it was constructed.
    if (args != valor.end() && !args->is_null()) {
        if (!args->is_object())
            return tl::unexpected(
                MensagemRecusada{mensagem.id, "command " + mensagem.nome + ": arguments must be an object"});
        mensagem.args = std::move(*args);
    }
    return mensagem;
}

// Id 7, resolved, with value {} gives window[Symbol.for("quintaver.ponte")]("resposta",7,true,{});
// and false in the third place rejects the promise instead.
std::string script_resposta(std::uint64_t id, bool resolvida, std::string_view valor_json) {
    std::string s(RECEPTOR);
    s += "(\"resposta\",";
    s += std::to_string(id);
    s += resolvida ? ",true," : ",false,";
    // Pasted in as source text, so it must already be a valid JavaScript expression, such as the
    // output of json_para_script; an empty one would still parse but pass no value.
    s += valor_json;
    s += ");";
    return s;
}

std::string script_evento(std::string_view nome, std::string_view payload_json) {
    std::string s(RECEPTOR);
    s += "(\"evento\",";
    // The name arrives raw and is quoted here, whereas payload_json must already be script text.
    s += texto_para_script(nome);
    s += ",";
    s += payload_json;
    s += ");";
    return s;
}

// Accepts ASCII letters and digits plus - / : and _, whatever the locale: "fila:item/42" passes,
// while "a b", "ação" and the empty name do not.
bool nome_evento_valido(std::string_view nome) {
    if (nome.empty()) return false;
    for (char c : nome) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace quintaver::janela
