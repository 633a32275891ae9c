/*
 * Carries out the program's set-up and its answer to a window that is asked to close. preparar_app
 * runs its steps in a fixed order and starts the background loop last; ao_evento_janela keeps the
 * process alive while updates are queued. Both sides share the Aplicacao, whose shell pointer is
 * null until ligar_shell is called, so emitir and janela_principal test it first.
 */
#include "programa/preparar.h"

#include "base/json_estrito.h"
#include "base/texto.h"
#include "core/configuracao.h"
#include "core/dados.h"
#include "core/fila.h"
#include "core/sessao.h"
#include "extensions/conferir.h"
#include "extensions/local.h"
#include "plataforma/plataforma.h"
#include "programa/configuracao_janela.h"
#include "programa/laco.h"
#include "site/autoatualizacao.h"
#include "site/estado.h"

namespace quintaver::programa {

using namespace core;

namespace {

// The path as text; bytes that are not UTF-8 become U+FFFD.
std::string caminho_exibido(const std::filesystem::path& caminho) {
    return base::utf8_com_substituicao(caminho.string());
}

}  // namespace

Resultado<void> Aplicacao::emitir(std::string_view evento, const nlohmann::ordered_json& payload) {
    // The atomic pointer is loaded once, so the test and the call use the same value.
    janela::Shell* shell = shell_;
    if (shell == nullptr) return falha("the window is not open");
    return shell->emitir(evento, payload);
}

std::string comando_protocolo(const std::filesystem::path& executavel) {
    // The quotes keep a path with spaces in one piece, and Windows puts the opened link in place
    // of %1, where slug_do_link later reads it as an argument.
    return "\"" + caminho_exibido(executavel) + "\" \"%1\"";
}

Resultado<void> registrar_protocolo(const std::filesystem::path& executavel) {
    using plataforma::ChaveRegistro;
    using plataforma::ValorRegistro;
    auto chave = ChaveRegistro::criar(plataforma::RaizRegistro::usuario_atual, CHAVE_PROTOCOLO);
    if (!chave) return tl::unexpected(chave.error());
    if (auto r = chave->gravar("", ValorRegistro::de_texto("URL:Quintaver App")); !r) return r;
    // Windows recognizes a URL protocol by the presence of this value, so its text can stay empty.
    if (auto r = chave->gravar("URL Protocol", ValorRegistro::de_texto("")); !r) return r;
    // The open command comes last: a failure in the steps above returns before the command is
    // touched.
    auto comando = chave->criar_subchave("shell\\open\\command");
    if (!comando) return tl::unexpected(comando.error());
    return comando->gravar("", ValorRegistro::de_texto(comando_protocolo(executavel)));
}

std::string conteudo_presenca(const std::filesystem::path& executavel) {
    // ordered_json keeps the order of insertion, so the assignments below fix the order of the
    // keys.
    nlohmann::ordered_json presenca;
    presenca["protocol"] = true;
    presenca["exe"] = caminho_exibido(executavel);
    presenca["versao"] = std::string(IDENTIDADE.versao);
    return base::json_compacto(presenca);
}

void limpar_gravacoes_interrompidas() {
    const std::filesystem::path dados[] = {caminho_fila(), extensions::caminho_conferir(), caminho_sessao(),
                                           caminho_presenca(), caminho_pedido_mostrar()};
    remover_temporarios_largados(dados);
}

void preparar_app(Aplicacao& app) {
    limpar_gravacoes_interrompidas();
    // Without the executable's path these three writes are skipped and the set-up goes on. Their
    // results are discarded one by one, so a failed registration does not hold back presenca.json.
    if (auto executavel = plataforma::caminho_executavel()) {
        (void)registrar_protocolo(*executavel);
        (void)plataforma::registrar_protocolo_desktop(*executavel);
        (void)gravar_atomico(caminho_presenca(), conteudo_presenca(*executavel));
    }
    // An earlier self-update's installer has done its work once this instance runs.
    site::apagar_instaladores_anteriores();
    // Before the page's first listing and the loop's first check: a whole copy where the hosts load it.
    extensions::recuperar_extensoes();
    iniciar_ciclo_de_fundo(app);
}

void ao_evento_janela(Aplicacao& app, janela::JanelaWeb& janela, janela::EventoJanela& evento) {
    if (evento.tipo != janela::TipoEventoJanela::pedido_fechar) return;
    // With an empty queue impedir_fechamento keeps the value it came with, and the window is
    // neither minimized nor told anything.
    if (ler_fila().empty()) return;
    // Queued updates still need this process once the hosts close.
    evento.impedir_fechamento = true;
    (void)janela.minimizar();
    (void)app.emitir("fila-segura", nlohmann::ordered_json(nullptr));
}

std::shared_ptr<janela::JanelaWeb> janela_principal(Aplicacao& app) {
    janela::Shell* shell = app.shell();
    if (shell == nullptr) return nullptr;
    return shell->janela(ROTULO_PRINCIPAL);
}

}  // namespace quintaver::programa
