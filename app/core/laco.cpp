/*
 * Polls from a single pool task that never returns: each round sleeps first, then answers the flag
 * file a second start leaves and compares the queue on disk with the last one announced. The
 * remembered state is a local of that task and reaches the tick by reference, so a test can drive
 * ticks with its own.
 */
#include "core/laco.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "base/tarefas.h"
#include "core/dados.h"
#include "core/fila.h"
#include "core/preparar.h"
#include "extensions/local.h"

namespace quintaver::core {

namespace {

constexpr std::chrono::seconds PERIODO{5};

void atender_pedido_mostrar(Aplicacao& app) {
    std::error_code erro;
    // The removal is test and acknowledgement in one: it gives false when the file is absent or
    // cannot be removed, so one request raises the window once.
    if (!std::filesystem::remove(pasta_dados() / "mostrar.pedido", erro)) return;
    if (auto janela = janela_principal(app)) {
        (void)janela->desminimizar();
        (void)janela->mostrar();
        (void)janela->focar();
    }
}

[[noreturn]] void ciclo_de_fundo(Aplicacao& app) {
    EstadoCiclo estado;
    estado.estavam_abertos = !extensions::hosts_abertos().empty();
    for (;;) {
        base::dormir(PERIODO);
        executar_tique(app, estado);
    }
}

}  // namespace

std::vector<std::string> novos_na_fila(const std::vector<std::string>& antes,
                                       const std::vector<std::string>& agora) {
    std::vector<std::string> novos;
    for (const auto& slug : agora)
        if (std::find(antes.begin(), antes.end(), slug) == antes.end()) novos.push_back(slug);
    return novos;
}

void executar_tique(Aplicacao& app, EstadoCiclo& estado) {
    atender_pedido_mostrar(app);

    EstadoFila atual{ler_fila(), extensions::hosts_abertos()};
    if (atual.fila != estado.ultima_fila) {
        if (auto janela = janela_principal(app)) (void)janela->pedir_atencao();
        (void)emitir_fila(app, atual);
        // Remembered whatever the sending returned, so the same queue is not announced again on
        // the next tick.
        estado.ultima_fila = atual.fila;
    }
    if (!atual.hosts_abertos.empty()) {
        estado.estavam_abertos = true;
        return;
    }
    estado.estavam_abertos = false;
}

void iniciar_ciclo_de_fundo(Aplicacao& app) {
    base::Tarefas::global().gerar([&app] { ciclo_de_fundo(app); });
}

}  // namespace quintaver::core
