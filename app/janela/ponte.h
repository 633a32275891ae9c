#pragma once

// The page bridge's wire format. The page posts {id, nome, args} as JSON text; the shell answers and
// sends events by evaluating small scripts that call the bridge's receiver.
//
// Names the page may post:
// - one of the program's commands (handled by the dispatcher);
// - the shell's own requests, all prefixed "shell:" so they can never collide with a command:
//   "shell:abrir_url" {url}, "shell:minimizar", "shell:alternar_maximizar", "shell:fechar",
//   "shell:arrastar".

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/resultado.h"

namespace quintaver::janela {

inline constexpr std::string_view PREFIXO_SHELL = "shell:";

struct MensagemPonte {
    std::uint64_t id = 0;
    std::string nome;
    nlohmann::json args = nlohmann::json::object();
};

// A message that cannot even be answered (not JSON, no integer id) gives nothing. A message with an id
// but a bad name or a non-object `args` gives a failure whose text is the refusal to send back.
struct MensagemRecusada {
    std::uint64_t id;
    std::string texto;
};
std::optional<Resultado<MensagemPonte, MensagemRecusada>> ler_mensagem(std::string_view texto);

// The script that settles call `id`: resolved with `valor_json`, or rejected with it (an ErroComando
// object, or a JSON string for the shell's own refusals).
std::string script_resposta(std::uint64_t id, bool resolvida, std::string_view valor_json);
// The script that delivers event `nome` with `payload_json` ("null" for none) to its listeners.
std::string script_evento(std::string_view nome, std::string_view payload_json);

// JSON text of a value that never throws: invalid UTF-8 is replaced; U+2028 and U+2029 are escaped
// so the text is also a valid script literal.
std::string json_para_script(const nlohmann::json& valor);
std::string json_para_script(const nlohmann::ordered_json& valor);
std::string texto_para_script(std::string_view texto);

// The shell's event-name rule: non-empty, only ASCII letters, digits, '-', '/', ':' and '_'.
bool nome_evento_valido(std::string_view nome);

// The bridge script injected before the page's own scripts.
std::string_view script_ponte();

}  // namespace quintaver::janela
