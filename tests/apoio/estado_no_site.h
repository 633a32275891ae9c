#pragma once

#include <memory>
#include <string>

#include "apoio/ambiente.h"
#include "apoio/site_simulado.h"
#include "site/cliente.h"
#include "site/estado.h"

namespace quintaver::testes {

// What start-up does for the real site, against the stand-in at `base`: one fresh cookie store shared
// by the two site clients.
inline void ligar_ao_site(site::Estado& estado, const std::string& base) {
    estado.cookies = std::make_shared<site::ArmazemCookies>();
    const std::string ca = ler_arquivo(SiteSimulado::ca());
    estado.cliente_site = *site::criar_cliente_site(estado.cookies, true, base, ca);
    estado.cliente_site_sem_redirecionar = *site::criar_cliente_site(estado.cookies, false, base, ca);
}

}  // namespace quintaver::testes
