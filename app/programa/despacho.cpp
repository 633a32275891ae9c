/*
 * Turns a call by name into one answer, using the COMANDOS table as the single source of what
 * exists. despachar_comando finds the row, then either answers from its immediate function on the
 * calling thread or checks the arguments and queues the body on the worker pool. Immediate
 * functions and bodies work on the same Estado, reached through the Aplicacao, so they can run at
 * the same time on different threads. Values and command errors both leave as JSON text, while
 * argument refusals leave as plain text.
 */
#include "programa/despacho.h"

#include <exception>
#include <mutex>

#include "base/tarefas.h"
#include "core/fila.h"
#include "core/i18n.h"
#include "extensions/local.h"
#include "janela/ponte.h"
#include "programa/preparar.h"
#include "site/autoatualizacao.h"
#include "site/comandos.h"
#include "site/estado.h"

namespace quintaver::programa {

using namespace core;

namespace {

nlohmann::ordered_json responder_idioma(Estado&) {
    return std::string(codigo_idioma());
}

nlohmann::ordered_json responder_estado_fila(Estado&) {
    // The queue is read before the hosts, in two separate reads, so the pair is not one snapshot.
    return serializar_estado_fila(EstadoFila{ler_fila(), extensions::hosts_abertos()});
}

nlohmann::ordered_json responder_avisos_pendentes(Estado& estado) {
    // Swapping in an empty list takes the pending notices and clears them together, so a notice
    // handed over here is not handed over again by the next call.
    const std::vector<site::Aviso> tirados = estado.avisos.trocar({});
    // Made an array explicitly: a default JSON value is null, and the page would get null instead
    // of [] when there are no notices.
    nlohmann::ordered_json lista = nlohmann::ordered_json::array();
    for (const auto& aviso : tirados) {
        nlohmann::ordered_json item;
        item["slug"] = aviso.slug;
        item["texto"] = aviso.texto;
        item["tipo"] = aviso.tipo;
        lista.push_back(std::move(item));
    }
    return lista;
}

nlohmann::ordered_json responder_login_site_cancelar(Estado& estado) {
    // Dropping the pending login is the whole cancellation, and the answer is null whether or not
    // one was pending.
    estado.login_pendente.trocar(nullptr);
    return nullptr;
}

// The argument kind and the adapter in a row must agree, as the compiler does not check it:
// com_slug beside Argumento::nenhum would compile and pass an empty slug. Immediate rows spell out
// a null corpo because imediato is the last field.
const Comando COMANDOS[] = {
    {"idioma", Argumento::nenhum, nullptr, responder_idioma},
    {"estado_fila", Argumento::nenhum, nullptr, responder_estado_fila},
    {"avisos_pendentes", Argumento::nenhum, nullptr, responder_avisos_pendentes},
    {"login_site_cancelar", Argumento::nenhum, nullptr, responder_login_site_cancelar},
    {"inicio", Argumento::nenhum, sem_argumento<&site::inicio>},
    {"login_site_iniciar", Argumento::nenhum, sem_argumento<&site::login_site_iniciar>},
    {"login_site_consultar", Argumento::nenhum, sem_argumento<&site::login_site_consultar>},
    {"sair", Argumento::nenhum, sem_argumento<&site::sair>},
    {"listar", Argumento::nenhum, sem_argumento<&extensions::listar>},
    {"instalar", Argumento::slug, com_slug<&extensions::instalar>},
    {"migrar", Argumento::slug, com_slug<&extensions::migrar>},
    {"desinstalar", Argumento::slug, com_slug<&extensions::desinstalar>},
    {"voltar_versao", Argumento::slug, com_slug<&extensions::voltar_versao>},
    {"listar_efeitos", Argumento::nenhum, sem_argumento<&extensions::listar_efeitos>},
    {"instalar_efeitos", Argumento::slugs, com_slugs<&extensions::instalar_efeitos>},
    {"desinstalar_efeito", Argumento::slug, com_slug<&extensions::desinstalar_efeito>},
    {"diagnostico", Argumento::nenhum, sem_argumento<&extensions::diagnostico>},
    {"app_procurar_atualizacao", Argumento::nenhum, sem_argumento<&site::app_procurar_atualizacao>},
    {"app_instalar_atualizacao", Argumento::nenhum, sem_argumento<&site::app_instalar_atualizacao>},
};

// For a number given as slug to instalar, the text is: invalid args `slug` for command `instalar`:
// expected a string.
std::string recusa(std::string_view chave, std::string_view comando, std::string_view motivo) {
    return "invalid args `" + std::string(chave) + "` for command `" + std::string(comando) +
           "`: " + std::string(motivo);
}

std::string texto_erro(const ErroComando& erro) {
    return janela::json_para_script(serializar_erro_comando(erro));
}

}  // namespace

std::span<const Comando> comandos() {
    return COMANDOS;
}

const Comando* procurar_comando(std::string_view nome) {
    // The first row with the name decides. The pointer refers to the static table, so it stays
    // valid after the call.
    for (const auto& comando : comandos())
        if (comando.nome == nome) return (comando.imediato || comando.corpo) ? &comando : nullptr;
    return nullptr;
}

Resultado<Argumentos, std::string> ler_argumentos(const Comando& comando, const nlohmann::json& args) {
    Argumentos lidos;
    // A command without arguments accepts whatever the page sent, even something that is not an
    // object.
    if (comando.argumento == Argumento::nenhum) return lidos;
    const std::string_view chave = comando.argumento == Argumento::slug ? "slug" : "slugs";
    const auto valor = args.is_object() ? args.find(chave) : args.end();
    // A value that is not an object is refused with the same text as a missing key. A key that
    // holds null does count as present and fails the type check below.
    if (!args.is_object() || valor == args.end())
        return tl::unexpected(recusa(chave, comando.nome, "missing required key " + std::string(chave)));
    if (comando.argumento == Argumento::slug) {
        if (!valor->is_string()) return tl::unexpected(recusa(chave, comando.nome, "expected a string"));
        lidos.slug = valor->get<std::string>();
        return lidos;
    }
    if (!valor->is_array())
        return tl::unexpected(recusa(chave, comando.nome, "expected an array of strings"));
    // One item that is not a string refuses the whole call. An empty array passes, and duplicates
    // and order are kept for the body to deal with.
    for (const auto& item : *valor) {
        if (!item.is_string())
            return tl::unexpected(recusa(chave, comando.nome, "expected an array of strings"));
        lidos.slugs.push_back(item.get<std::string>());
    }
    return lidos;
}

bool despachar_comando(janela::Chamada& chamada, Aplicacao& app) {
    const Comando* comando = procurar_comando(chamada.nome);
    if (comando == nullptr) return false;
    // This branch runs on the event loop thread, so an immediate function must be short or the
    // window stops responding.
    if (comando->imediato) {
        chamada.resposta->resolver(janela::json_para_script(comando->imediato(app.estado())));
        return true;
    }
    auto args = ler_argumentos(*comando, chamada.args);
    if (!args) {
        // The refusal is itself the answer, so the result is true; false would tell the shell that
        // the name is unknown.
        chamada.resposta->recusar(args.error());
        return true;
    }
    // The task may run after this function has returned, so it takes its own arguments and
    // response handle and does not touch chamada. app is held by reference because it lives as
    // long as the process.
    base::Tarefas::global().gerar(
        [corpo = comando->corpo, args = std::move(*args), resposta = chamada.resposta, &app] {
            // The general message is set beforehand, so the catch-all below can stay empty and
            // still leave an error to send. A std::exception replaces it with its own text; for
            // instance, a body that throws an int is answered with the general message.
            RespostaComando resultado = tl::unexpected(erro_comando(traduzir("Algo deu errado.")));
            try {
                resultado = corpo(app.estado(), app, args);
            } catch (const std::exception& e) {
                resultado = tl::unexpected(erro_comando(e.what()));
            } catch (...) {
            }
            if (resultado)
                resposta->resolver(janela::json_para_script(*resultado));
            else
                resposta->rejeitar(texto_erro(resultado.error()));
        });
    return true;
}

}  // namespace quintaver::programa
