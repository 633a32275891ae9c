#pragma once

// The application handle, the set-up hook and the window-event hook, and the main window as the
// background loop reaches it.

#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/resultado.h"
#include "core/eventos.h"
#include "core/fila.h"
#include "janela/shell.h"
#include "site/estado.h"

namespace quintaver::programa {

using core::Emissor;
using site::Estado;

// What the hooks, the command tasks and the background loop hold: the shared state, and the shell
// once it exists. Its events go to every listener of the page. Safe to use from any thread.
class Aplicacao final : public Emissor {
  public:
    explicit Aplicacao(Estado& estado) : estado_(estado) {}
    Estado& estado() { return estado_; }
    // Set once, before the shell's event loop runs.
    void ligar_shell(janela::Shell& shell) { shell_ = &shell; }
    janela::Shell* shell() const { return shell_; }

    Resultado<void> emitir(std::string_view evento, const nlohmann::ordered_json& payload) override;

  private:
    Estado& estado_;
    std::atomic<janela::Shell*> shell_{nullptr};
};

// Set-up hook: clears interrupted writes, registers the URL protocol, rewrites presenca.json and starts the
// background loop.
// Every failure is dropped.
void preparar_app(Aplicacao& app);
// Window-event hook: a close request with a non-empty queue minimizes instead and sends "fila-segura".
void ao_evento_janela(Aplicacao& app, janela::JanelaWeb& janela, janela::EventoJanela& evento);
// The window labelled "main" with its web view; nothing when there is none.
std::shared_ptr<janela::JanelaWeb> janela_principal(Aplicacao& app);

// The pieces of the set-up hook.
inline constexpr std::string_view CHAVE_PROTOCOLO = "Software\\Classes\\quintaver";
// The open command: the quoted executable path, a space, and "%1" quoted.
std::string comando_protocolo(const std::filesystem::path& executavel);
// Writes the three registry values in order; the first failure ends it (what was written stays).
Resultado<void> registrar_protocolo(const std::filesystem::path& executavel);
// {"protocol":true,"exe":…,"versao":"0.1.3"}, compact, keys in this order.
std::string conteudo_presenca(const std::filesystem::path& executavel);
// Removes the temporary files that interrupted writes of the program's data files left (a kill, a power
// cut); a live process's own write is left to it.
void limpar_gravacoes_interrompidas();

}  // namespace quintaver::programa
