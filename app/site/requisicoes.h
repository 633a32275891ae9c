#pragma once

// The site's requests (blocking; run them on the task runtime's workers) and how they fail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/resultado.h"
#include "core/i18n.h"
#include "site/cliente.h"
#include "site/registros.h"

namespace quintaver::site {

// The failure of one site request. status 0: no usable answer came (the page's offline state).
struct FalhaSite {
    std::string mensagem;               // translated, or the site's own error text
    std::optional<std::string> codigo;  // "network", or the site's own code
    std::uint16_t status = 0;
};

template <class T>
using ResultadoSite = Resultado<T, FalhaSite>;

// Transport failure or unusable answer: "Sem conexão com o site ({e}).", "network", 0.
FalhaSite falha_de_rede(std::string_view erro);

// An answer whose status the request does not accept, in the given interface language.
FalhaSite falha_do_site(const base::RespostaHttp& resposta, core::Idioma idioma);
FalhaSite falha_do_site(const base::RespostaHttp& resposta);

// GET /api/app/catalogo?idioma=<interface language code>.
ResultadoSite<Catalogo> buscar_catalogo(ClienteSite& cliente);
// GET /api/account/overview; nothing when nobody is signed in (401).
ResultadoSite<std::optional<Conta>> buscar_conta(ClienteSite& cliente);
// GET /api/v1/updates?product=<slug>&channel=stable[&version=<installed>].
ResultadoSite<InfoUpdate> buscar_info_update(ClienteSite& cliente, std::string_view slug,
                                             std::optional<std::string_view> versao_instalada);
// POST /api/v1/updates/download {product, version}: the package address (not yet checked).
ResultadoSite<std::string> buscar_download_versao(ClienteSite& cliente, std::string_view slug,
                                                  std::string_view versao);
// GET /api/download/<slug> on the client that follows no redirect: the Location of its 3xx answer, as
// sent (it may be relative or empty; the caller checks it).
ResultadoSite<std::string> buscar_download_conta(ClienteSite& sem_redirecionar, std::string_view slug);
// POST /api/app/auth/start {}.
ResultadoSite<PedidoLogin> iniciar_login(ClienteSite& cliente);
// POST /api/app/auth/poll {pollSecret, requestId}: 200 approved, 202 pending, 410 lapsed.
ResultadoSite<SituacaoLogin> consultar_login(ClienteSite& cliente, const PedidoLogin& pedido);
// POST /api/auth/logout; the answer and any failure are dropped.
void encerrar_sessao_site(ClienteSite& cliente);
// GET /api/health with a 10 s limit: true for a 2xx answer.
bool site_alcancavel(ClienteSite& cliente);

}  // namespace quintaver::site
