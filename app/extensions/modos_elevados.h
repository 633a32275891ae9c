#pragma once

// The maintenance modes of the elevated instance. Each gets the whole argument list (own path, flag,
// ...) whose count the entry point has already checked, and returns the process exit status (from
// core/status_saida.h).

#include <string>
#include <vector>

namespace quintaver::extensions {

int executar_modo_efeito_instalar(const std::vector<std::string>& argumentos);
int executar_modo_efeito_remover(const std::vector<std::string>& argumentos);
int executar_modo_extensao_retirar_comum(const std::vector<std::string>& argumentos);

}  // namespace quintaver::extensions
