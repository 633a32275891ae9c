#pragma once

// The background loop: one task for the life of the process. At its start, with no host program
// running, it runs the post-update check. Then every 5 seconds it answers a second start's show
// request, watches the install queue and the running host programs (event "fila"), runs the check
// again once the hosts have closed, and applies the queued updates while no host runs (event
// "fila-resultado").

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/comando.h"
#include "core/fila.h"
#include "site/api.h"
#include "site/estado.h"

namespace quintaver::programa {

using core::Emissor;
using core::RespostaComando;
using site::Estado;

class Aplicacao;

inline constexpr std::chrono::seconds PERIODO_CICLO{5};

// Starts the loop as a detached task of the worker pool.
void iniciar_ciclo_de_fundo(Aplicacao& app);

// Payload of "fila-resultado": exactly one of versao and erro is set.
struct ResultadoFila {
    std::string slug;
    std::optional<std::string> versao;
    std::optional<std::string> erro;
};
// {"slug", "versao", "erro"} in this order; absent texts are null.
nlohmann::ordered_json serializar_resultado_fila(const ResultadoFila& resultado);

// Everything a tick reaches outside itself. AmbienteAplicacao is the program's; tests replace parts.
class AmbienteCiclo {
  public:
    virtual ~AmbienteCiclo() = default;
    // Deletes mostrar.pedido; when that worked, unminimizes, shows and focuses the main window.
    virtual void atender_pedido_mostrar() = 0;
    virtual std::vector<std::string> hosts_abertos() = 0;
    virtual std::vector<std::string> ler_fila() = 0;
    virtual void tirar_da_fila(std::string_view slug) = 0;
    virtual void apagar_swap_job(std::string_view slug) = 0;
    // Informational attention request for the main window, when there is one.
    virtual void pedir_atencao() = 0;
    // Failures are dropped.
    virtual void emitir(std::string_view evento, const nlohmann::ordered_json& payload) = 0;
    virtual void conferir_atualizacoes(bool nova_sessao) = 0;
    virtual site::ResultadoSite<site::Catalogo> buscar_catalogo() = 0;
    virtual RespostaComando instalar(const std::string& slug) = 0;
    virtual void dormir(std::chrono::milliseconds tempo) = 0;
};

// The program's environment: the real files, probes, site, install and window of `app`.
class AmbienteAplicacao : public AmbienteCiclo {
  public:
    explicit AmbienteAplicacao(Aplicacao& app);
    // Without a window: events go to `emissor`, window operations do nothing.
    AmbienteAplicacao(Estado& estado, Emissor& emissor) : estado_(estado), emissor_(emissor) {}

    void atender_pedido_mostrar() override;
    std::vector<std::string> hosts_abertos() override;
    std::vector<std::string> ler_fila() override;
    void tirar_da_fila(std::string_view slug) override;
    void apagar_swap_job(std::string_view slug) override;
    void pedir_atencao() override;
    void emitir(std::string_view evento, const nlohmann::ordered_json& payload) override;
    void conferir_atualizacoes(bool nova_sessao) override;
    site::ResultadoSite<site::Catalogo> buscar_catalogo() override;
    RespostaComando instalar(const std::string& slug) override;
    void dormir(std::chrono::milliseconds tempo) override;

  protected:
    Estado& estado() { return estado_; }
    Emissor& emissor() { return emissor_; }

  private:
    Aplicacao* app_ = nullptr;
    Estado& estado_;
    Emissor& emissor_;
};

// The loop's own state between ticks.
struct EstadoCiclo {
    std::vector<std::string> ultima_fila;  // the queue as last announced with "fila"
    bool estavam_abertos = false;          // a host program ran at the last look
};

// The start: the post-update check when no host runs, then the state for the first tick.
EstadoCiclo iniciar_ciclo(AmbienteCiclo& ambiente);
// One tick, in order: show request, queue and host watch, check after the hosts closed, queue pass,
// queue re-read; a step that throws is written to the error stream and the others still run (a failed
// host read counts as no host, a failed queue read skips the comparison and the pass). The sleep between
// ticks is the caller's.
void executar_tique(AmbienteCiclo& ambiente, EstadoCiclo& estado);
// The loop: the start, then a tick after every period for as long as `continuar` answers true (in the
// program, for the life of the process). Whatever the start or a tick throws is written to the error
// stream; the loop goes on.
void rodar_ciclo(AmbienteCiclo& ambiente, const std::function<bool()>& continuar);
// Handles the queued slugs in order until a pass-ending outcome; a slug queued twice is handled once.
void passar_fila(AmbienteCiclo& ambiente, const std::vector<std::string>& fila);

// The slugs of `agora` that `antes` does not hold, in queue order.
std::vector<std::string> novos_na_fila(const std::vector<std::string>& antes,
                                       const std::vector<std::string>& agora);

}  // namespace quintaver::programa
