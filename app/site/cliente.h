#pragma once

// The site client: an HTTP client bound to the site's address, following redirects or not.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/cookies.h"
#include "base/http.h"
#include "base/resultado.h"

namespace quintaver::site {

// Most bytes of one site answer (records, catalog, error bodies): all of it is read into memory.
inline constexpr std::uint64_t LIMITE_RESPOSTA_SITE = 4 * 1024 * 1024;

// The cookie store both clients share.
using ArmazemCookies = base::ArmazemCookies;

class ClienteSite {
  public:
    ClienteSite(std::shared_ptr<base::ClienteHttp> http, std::string endereco)
        : http_(std::move(http)), endereco_(std::move(endereco)) {}
    base::ClienteHttp& http() { return *http_; }
    const std::string& endereco() const { return endereco_; }

  private:
    std::shared_ptr<base::ClienteHttp> http_;
    std::string endereco_;
};

// The base address every request of this client starts with.
const std::string& endereco_site(const ClienteSite& cliente);

// Builds a site client around the shared cookie store; the two clients of the program differ only in
// whether they follow redirects. Failure text is the HTTP library's.
Resultado<std::shared_ptr<ClienteSite>> criar_cliente_site(std::shared_ptr<ArmazemCookies> cookies,
                                                           bool seguir_redirecionamentos);

// The program's clients use the deployment's address and authority; tests give their own server's.
Resultado<std::shared_ptr<ClienteSite>> criar_cliente_site(std::shared_ptr<ArmazemCookies> cookies,
                                                           bool seguir_redirecionamentos,
                                                           std::string endereco, std::string ca_extra);

}  // namespace quintaver::site
