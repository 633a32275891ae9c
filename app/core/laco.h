#pragma once

// The background loop: one task for the life of the process. Every 5 seconds it answers a second
// start's show request and watches the install queue and the running host programs, telling the page
// with the event "fila" when the queue changed.

#include <string>
#include <vector>

namespace quintaver::core {

class Aplicacao;

// Starts the loop as a detached task of the worker pool.
void iniciar_ciclo_de_fundo(Aplicacao& app);

// The loop's own state between ticks.
struct EstadoCiclo {
    std::vector<std::string> ultima_fila;  // the queue as last announced with "fila"
    bool estavam_abertos = false;          // a host program ran at the last look
};

// One tick (steps: show request, queue and host watch). Exposed for the tests.
void executar_tique(Aplicacao& app, EstadoCiclo& estado);

// The slugs of `agora` that `antes` does not hold, in queue order.
std::vector<std::string> novos_na_fila(const std::vector<std::string>& antes,
                                       const std::vector<std::string>& agora);

}  // namespace quintaver::core
