#pragma once

// The window shell: one GTK window holding a WebKit web view that shows the embedded page, the page
// bridge (commands in, answers and events out), window operations and the open-URL plug-in.
//
// Threads: the shell's event loop runs on the thread that calls executar(); every GTK and WebKit call
// happens there. Resposta, Shell::emitir, Shell::janela and every JanelaWeb operation may be used from
// any thread: they post their work to the event loop.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/resultado.h"
#include "janela/definicoes.h"

namespace quintaver::janela {

// Settles one page call, once; later attempts are ignored. Usable from any thread.
class Resposta {
  public:
    virtual ~Resposta() = default;
    // Resolves the page's promise with this JSON text.
    virtual void resolver(std::string json) = 0;
    // Rejects it with this JSON text (an ErroComando object).
    virtual void rejeitar(std::string json) = 0;
    // The shell's own refusal: rejects with a plain string.
    virtual void recusar(std::string_view texto) = 0;
};

// One command call from the page.
struct Chamada {
    std::string nome;
    nlohmann::json args;  // always an object
    std::shared_ptr<Resposta> resposta;
};

// A window of the shell. Operations are posted to the event loop; they fail only when the window is gone.
class JanelaWeb {
  public:
    virtual ~JanelaWeb() = default;
    virtual const std::string& rotulo() const = 0;
    virtual Resultado<void> minimizar() = 0;
    virtual Resultado<void> desminimizar() = 0;
    virtual Resultado<void> mostrar() = 0;
    virtual Resultado<void> focar() = 0;
    // Informational attention request (the taskbar entry is marked until the window gets the focus).
    virtual Resultado<void> pedir_atencao() = 0;
};

enum class TipoEventoJanela { pedido_fechar };

struct EventoJanela {
    TipoEventoJanela tipo;
    bool impedir_fechamento = false;  // a hook sets it to keep the window open
};

class Shell;

// Given each command call on the event loop's thread; false when the name is no command (the shell then
// refuses the call itself). True means the call was answered or will be.
using Despachante = std::function<bool(Chamada&)>;
// Run once on the event loop's thread, after the window exists and before the page can call anything.
using GanchoPreparo = std::function<void(Shell&)>;
// Run on the event loop's thread for every window event.
using GanchoEventoJanela = std::function<void(Shell&, JanelaWeb&, EventoJanela&)>;

class Construtor {
  public:
    Construtor();
    ~Construtor();
    Construtor(const Construtor&) = delete;
    Construtor& operator=(const Construtor&) = delete;

    // The page's links may open in the user's browser, within the configured scope.
    Construtor& com_abrir_url();
    Construtor& ao_preparar(GanchoPreparo gancho);
    Construtor& ao_evento_janela(GanchoEventoJanela gancho);
    Construtor& com_despachante(Despachante despachante);

    // Opens the display and sets up the web context; the window is made by Shell::executar. Failure
    // text is the toolkit's own.
    Resultado<std::unique_ptr<Shell>> construir(Configuracao configuracao);

  private:
    struct Dados;
    std::unique_ptr<Dados> dados_;
};

class Shell {
  public:
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Creates the window, runs the set-up hook, loads the page and runs the event loop until the window
    // closes. Returns the loop's exit status (0 for a normal close).
    int executar();

    // Sends an event to the page's listeners. Fails for a name outside the event-name rule.
    Resultado<void> emitir(std::string_view evento, const nlohmann::ordered_json& payload);
    // The window with this label, or nothing when it does not exist (yet, or any more).
    std::shared_ptr<JanelaWeb> janela(std::string_view rotulo) const;

    struct Impl;

  private:
    friend class Construtor;
    explicit Shell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quintaver::janela
