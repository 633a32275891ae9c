/*
 * Empties the shared state and zeroes the connection count while holding the mutex, which callers
 * must therefore not already hold.
 */
#include "estado.h"

namespace quintaver::site_simulado {

void EstadoSite::reiniciar() {
    std::lock_guard trava(mutex);
    logins.clear();
    sessoes.clear();
    versoes.clear();
    respostas.clear();
    retencoes.clear();
    chegadas.clear();
    cortes.clear();
    atualizacao_app.reset();
    pacotes.clear();
    pedidos.clear();
    clientes.clear();
    conexoes = 0;
}

}  // namespace quintaver::site_simulado
