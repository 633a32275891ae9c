#pragma once

// The exit statuses of the maintenance modes that the elevated instance runs: the one list that the
// modes and the side that starts them share.

#include <cstddef>

namespace quintaver::core {

// `--efeito-instalar` reports a failure of group g (from 0) as 100 * (g + 1) + the code.
enum class CodigoInstalador : int {
    sucesso = 0,
    pedido_invalido = 10,  // wrong argument count or an argument breaking its rule
    pacote_mudou = 11,     // digest differs from the one given
    pacote_ruim = 12,      // unreadable package, not a ZIP, bad entry, or fails the package check
    falha_gravar = 13,     // any other file or folder failure
    link = 14,             // a folder on the way to the effect's folder is a link
    em_uso = 15,           // a file is in use by another process
    ocupado = 16,          // another run kept the same effect folder or bundle past the wait
};
constexpr int valor(CodigoInstalador codigo) {
    return static_cast<int>(codigo);
}
// The status a failure of group `grupo` (counted from 0) ends the run with.
constexpr int status_do_grupo(std::size_t grupo, CodigoInstalador codigo) {
    return 100 * (static_cast<int>(grupo) + 1) + valor(codigo);
}

}  // namespace quintaver::core
