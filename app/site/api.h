#pragma once

// Chief header of the vendor site subsystem.

#include <cstdint>
#include <memory>
#include <string>

#include "base/resultado.h"

namespace quintaver::site {

class ClienteSite;     // an HTTP client bound to the site (follows redirects or not)
class ArmazemCookies;  // the cookie store both clients share
struct AtualizacaoApp; // a newer release of the program found by the self-update search

// A pending login by short code.
struct PedidoLogin {
    std::string requestId;
    std::string pollSecret;
    std::string userCode;
    std::string verifyPath;
    std::uint64_t expiresIn = 0;
    std::uint64_t interval = 0;
};

// Builds a site client around the shared cookie store; the two clients of the program differ only in
// whether they follow redirects. Failure text is the HTTP library's.
Resultado<std::shared_ptr<ClienteSite>> criar_cliente_site(std::shared_ptr<ArmazemCookies> cookies,
                                                           bool seguir_redirecionamentos);

}  // namespace quintaver::site
