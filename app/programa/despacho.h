#pragma once

// The command dispatcher: the page calls a command by name with a JSON argument object.
//
// - idioma, estado_fila, avisos_pendentes and login_site_cancelar are answered at once, on the
//   calling (event loop) thread;
// - every other command runs as a task on the worker pool and answers when its body ends: the body's
//   value as JSON, or its ErroComando as {"mensagem", "codigo"};
// - a name outside the table, or a command whose body is not part of the program, is declined and the
//   shell refuses the call with its own plain text; so is a missing or malformed argument (`slug` must
//   be a string, `slugs` an array of strings), before any body runs.
//
// Adding a body: give the command's row in COMANDOS (despacho.cpp) its function, wrapped by the
// adapter for its argument kind, e.g.
//     {"instalar", Argumento::slug, com_slug<&extensions::instalar>},
// where the body is one of
//     RespostaComando corpo(Estado&, Emissor&);                                  // sem_argumento
//     RespostaComando corpo(Estado&, Emissor&, const std::string& slug);         // com_slug
//     RespostaComando corpo(Estado&, Emissor&, const std::vector<std::string>&); // com_slugs
// A row with neither `corpo` nor `imediato` is declined like an unknown name.

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/comando.h"
#include "janela/shell.h"
#include "site/estado.h"

namespace quintaver::programa {

using core::Emissor;
using core::RespostaComando;
using site::Estado;

class Aplicacao;

enum class Argumento { nenhum, slug, slugs };

struct Argumentos {
    std::string slug;
    std::vector<std::string> slugs;
};

using Corpo = RespostaComando (*)(Estado&, Emissor&, const Argumentos&);
// An immediate command's answer, given on the calling (event loop) thread.
using Imediato = nlohmann::ordered_json (*)(Estado&);

template <RespostaComando (*F)(Estado&, Emissor&)>
RespostaComando sem_argumento(Estado& estado, Emissor& emissor, const Argumentos&) {
    return F(estado, emissor);
}
template <RespostaComando (*F)(Estado&, Emissor&, const std::string&)>
RespostaComando com_slug(Estado& estado, Emissor& emissor, const Argumentos& args) {
    return F(estado, emissor, args.slug);
}
template <RespostaComando (*F)(Estado&, Emissor&, const std::vector<std::string>&)>
RespostaComando com_slugs(Estado& estado, Emissor& emissor, const Argumentos& args) {
    return F(estado, emissor, args.slugs);
}

// A command runs its `corpo` as a task, or answers at once with `imediato`; with neither it is not part
// of the program.
struct Comando {
    std::string_view nome;
    Argumento argumento;
    Corpo corpo = nullptr;
    Imediato imediato = nullptr;
};

// Every command, in the order of its table.
std::span<const Comando> comandos();
// The command the page can call under this exact name (case matters); nothing for an unknown name or
// a row with neither `corpo` nor `imediato`.
const Comando* procurar_comando(std::string_view nome);
// The call's arguments as the command needs them, or the shell's refusal text.
Resultado<Argumentos, std::string> ler_argumentos(const Comando& comando, const nlohmann::json& args);

// Given each call by the shell on its event loop; false when the name is not a command the program has.
bool despachar_comando(janela::Chamada& chamada, Aplicacao& app);

}  // namespace quintaver::programa
