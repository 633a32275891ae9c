#pragma once

// The program's own executable run a second time with administrator rights, for one maintenance mode.
// It blocks the calling thread until that instance ends, without a time limit: callers run it on the
// blocking pool and hold the operation lock, so at most one elevated run exists at a time.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/resultado.h"
#include "plataforma/plataforma.h"

namespace quintaver::core {

// The elevated instance's exit status, passed on unchanged, or a translated failure text.
Resultado<std::uint32_t> executar_elevado(const std::vector<std::string>& argumentos);
// What runs the program elevated for a command: executar_elevado, or a test's stand-in.
using ExecutorElevado = std::function<Resultado<std::uint32_t>(const std::vector<std::string>&)>;

// The text a failed elevated run shows, in the current language.
std::string mensagem_falha_elevacao(const plataforma::FalhaElevacao& falha);
// The platform's outcome with its failure turned into that text.
Resultado<std::uint32_t> traduzir_elevacao(
    const Resultado<std::uint32_t, plataforma::FalhaElevacao>& resultado);

// Whether the elevated instance is started directly, without the system's prompt. Only the development
// build honours it, when QUINTAVER_ELEVAR_DIRETO is "1" (tests and the end-to-end run); the production
// build always asks for elevation.
bool elevar_direto();

}  // namespace quintaver::core
