#pragma once

// Transport failures in the program's own words: what the user reads says what happened (timed out,
// connection lost, answer too large, ...) in the interface language; the library's own text goes to the
// log (the error stream) only. Shared by the site requests, the self-updater and the package downloads.

#include <chrono>
#include <string>

#include "base/http.h"
#include "site/requisicoes.h"

namespace quintaver::site {

// Writes the failure's detail (the library's words) to the log.
void registrar_falha_http(const base::FalhaHttp& falha);
// Translated; the detail goes to the log.
std::string texto_falha_http(const base::FalhaHttp& falha);

// A time limit for a message: whole minutes ("5 min"), else seconds rounded up ("2 s"), translated.
std::string texto_duracao(std::chrono::milliseconds duracao);

// "Sem conexão com o site ({e})." with e = texto_falha_http, "network", status 0.
FalhaSite falha_de_rede(const base::FalhaHttp& falha);

}  // namespace quintaver::site
