/*
 * Builds the HTTP client for requests to the site and binds it to a base address. The short
 * overload fills in the deployment's address and authority and calls the long one. The cookie
 * store is shared by pointer, so clients built around the same store see the same session.
 */
#include "site/cliente.h"

#include "core/versao.h"
#include "implantacao/implantacao.h"

namespace quintaver::site {

Resultado<std::shared_ptr<ClienteSite>> criar_cliente_site(std::shared_ptr<ArmazemCookies> cookies,
                                                           bool seguir_redirecionamentos,
                                                           std::string endereco, std::string ca_extra) {
    base::ConfigClienteHttp config;
    config.agente_usuario = core::AGENTE_USUARIO;
    config.tempo_conexao = std::chrono::seconds(15);
    config.tempo_total = std::chrono::seconds(30);
    config.seguir_redirecionamentos = seguir_redirecionamentos;
    config.max_redirecionamentos = 10;
    config.cookies = std::move(cookies);
    config.ca_extra = std::move(ca_extra);
    config.limite_corpo = LIMITE_RESPOSTA_SITE;
    auto http = base::ClienteHttp::criar(std::move(config));
    // Returning here means a ClienteSite is made only around a client that was built, which
    // matters because its http() dereferences the pointer without a check.
    if (!http) return tl::unexpected(http.error());
    return std::make_shared<ClienteSite>(std::move(*http), std::move(endereco));
}

Resultado<std::shared_ptr<ClienteSite>> criar_cliente_site(std::shared_ptr<ArmazemCookies> cookies,
                                                           bool seguir_redirecionamentos) {
    return criar_cliente_site(std::move(cookies), seguir_redirecionamentos, std::string(implantacao::SITE),
                              std::string(implantacao::CA_EXTRA));
}

const std::string& endereco_site(const ClienteSite& cliente) {
    return cliente.endereco();
}

}  // namespace quintaver::site
