#pragma once

// Command bodies of the login and the start screen.

#include "core/comando.h"
#include "site/estado.h"

namespace quintaver::site {

// {versaoApp, site, email, offline}; never fails.
core::RespostaComando inicio(site::Estado& estado, core::Emissor& emissor);
// {codigo, url, intervalo, expiraEm}.
core::RespostaComando login_site_iniciar(site::Estado& estado, core::Emissor& emissor);
// {estado: "aprovado", email} | {estado: "pendente"} | {estado: "expirado"}.
core::RespostaComando login_site_consultar(site::Estado& estado, core::Emissor& emissor);
// null; never fails.
core::RespostaComando sair(site::Estado& estado, core::Emissor& emissor);

}  // namespace quintaver::site
