/*
 * Starts the program in one pass on the calling thread, then gives that thread to the shell's
 * event loop. The session comes first because both HTTP clients are built on its cookie store.
 * Clients, cookies and session path then go into one heap-held Estado, wrapped by an Aplicacao
 * that the shell callbacks capture by pointer. The configuration is built last, and the finished
 * shell is linked to the Aplicacao before the loop runs. A start-up step that reports failure
 * prints one line and yields STATUS_FATAL instead of a window.
 */
#include "programa/app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/sessao.h"
#include "janela/shell.h"
#include "plataforma/plataforma.h"
#include "programa/configuracao_janela.h"
#include "programa/despacho.h"
#include "programa/preparar.h"
#include "site/api.h"
#include "site/estado.h"

namespace quintaver::programa {

using namespace core;

namespace {

constexpr std::size_t PILHA_CONFIGURACAO = 8 * 1024 * 1024;

int fatal(std::string_view texto, std::string_view detalhe) {
    // A string_view need not end in a NUL, so each length is passed as the precision, which printf
    // requires to be an int.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(texto.size()), texto.data(),
                 static_cast<int>(detalhe.size()), detalhe.data());
    return STATUS_FATAL;
}

// The configuration, built on its own thread with an 8 MiB stack and joined at once. The failure
// text is the thread library's.
Resultado<std::optional<janela::Configuracao>> configurar(bool automacao) {
    std::optional<janela::Configuracao> configuracao;
    // Capturing by reference is sound because the thread is joined before this call returns. An
    // exception leaving the noexcept body would end the process, so a throw becomes an empty
    // optional: the caller sees an error for a thread that could not run and an empty value for a
    // build that failed.
    auto criado = plataforma::executar_com_pilha(PILHA_CONFIGURACAO, [&]() noexcept {
        try {
            configuracao = montar_configuracao(automacao);
        } catch (...) {
            configuracao.reset();
        }
    });
    if (!criado) return tl::unexpected(criado.error());
    return configuracao;
}

bool automacao_pedida(std::span<const std::string> argumentos) {
    // The size test comes first because begin() + 1 is not valid on an empty span. The program's
    // path is skipped, and only the exact text counts.
    return argumentos.size() > 1 &&
           std::find(argumentos.begin() + 1, argumentos.end(), "--automation") != argumentos.end();
}

}  // namespace

int abrir_app(std::span<const std::string> argumentos) {
    SessaoCarregada sessao = carregar_sessao();
    std::shared_ptr<site::ArmazemCookies> cookies = sessao.cookies;

    auto cliente = site::criar_cliente_site(cookies, true);
    if (!cliente) return fatal("cliente HTTP", cliente.error().texto);
    auto cliente_sem_redirecionar = site::criar_cliente_site(cookies, false);
    if (!cliente_sem_redirecionar) return fatal("cliente HTTP", cliente_sem_redirecionar.error().texto);

    janela::Construtor construtor;
    construtor.com_abrir_url();

    // Lives as long as the process: commands and the background loop hold references to it.
    auto* estado = new Estado;
    estado->cliente_site = std::move(*cliente);
    estado->cliente_site_sem_redirecionar = std::move(*cliente_sem_redirecionar);
    estado->cookies = cookies;
    estado->caminho_sessao = sessao.caminho;
    auto* app = new Aplicacao(*estado);

    construtor.ao_preparar([app](janela::Shell&) { preparar_app(*app); });
    construtor.ao_evento_janela(
        [app](janela::Shell&, janela::JanelaWeb& janela, janela::EventoJanela& evento) {
            ao_evento_janela(*app, janela, evento);
        });
    construtor.com_despachante([app](janela::Chamada& chamada) { return despachar_comando(chamada, *app); });

    auto configuracao = configurar(automacao_pedida(argumentos));
    if (!configuracao) return fatal("unable to create thread with 8MiB stack", configuracao.error().texto);
    if (!*configuracao) return fatal("falha ao montar a configuração da janela", "erro interno");

    auto shell = construtor.construir(std::move(**configuracao));
    if (!shell) return fatal("falha ao abrir o Quintaver App", shell.error().texto);
    // The callbacks above captured app before any shell existed, so it must receive the shell
    // before the loop starts to deliver calls.
    app->ligar_shell(**shell);

    const int status = (*shell)->executar();
    // Tasks of the worker pool never end; nothing of the program runs after the loop.
    plataforma::encerrar_processo(status);
}

}  // namespace quintaver::programa
