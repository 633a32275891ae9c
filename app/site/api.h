#pragma once

// Chief header of the vendor site subsystem.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cookies.h"
#include "base/resultado.h"

namespace quintaver::site {

class ClienteSite;      // an HTTP client bound to the site (follows redirects or not)
struct AtualizacaoApp;  // a newer release of the program found by the self-update search

// A pending login by short code.
struct PedidoLogin {
    std::string request_id;
    std::string poll_secret;
    std::string user_code;
    std::string verify_path;
    std::uint64_t expiresIn = 0;
    std::uint64_t interval = 0;
};

// The cookie store both clients share.
using ArmazemCookies = base::ArmazemCookies;

// ---- Failures ------------------------------------------------------------------------------------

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

// ---- Records -------------------------------------------------------------------------------------

struct ExtensaoCatalogo {
    std::string slug;
    std::string nome;
    std::string bundle;
    std::string resumo;
    std::vector<std::string> hosts;
    std::string pagina;
    std::vector<std::string> antigos;
    std::vector<std::string> plataformas{"windows"};
    bool sem_suporte_mac = false;
};

struct EfeitoCatalogo {
    std::string slug;
    std::string nome;
    std::string pasta;
    std::vector<std::string> arquivos;
    std::vector<std::string> plataformas{"windows"};
    std::string resumo;
};

struct Catalogo {
    std::vector<ExtensaoCatalogo> extensoes;
    std::vector<EfeitoCatalogo> efeitos;
};

struct Conta {
    std::optional<std::string> email;  // the site may give none
};

struct InfoUpdate {
    std::optional<std::string> latest;
    std::optional<std::string> manifest;            // Base64 of the JSON of a Claims
    std::optional<std::string> manifest_signature;  // Base64 of the RSA signature over `manifest`
};

struct Mudanca {
    std::string version;
    std::string channel;
    std::string notes;
    std::optional<std::int64_t> publishedAt;
};

// The verified content of a signed manifest.
struct Claims {
    std::string product;
    std::string channel;
    std::string version;
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::optional<std::uint64_t> size_bytes;
    std::int64_t signed_at = 0;  // Unix milliseconds
    std::vector<Mudanca> changes;
    bool changes_truncated = false;
};

// The answer of a login poll.
struct SituacaoLogin {
    enum class Estado { aprovado, pendente, expirado };
    Estado estado = Estado::pendente;
    std::string email;  // with aprovado only; empty when the site gave none
};

// ---- Requests (blocking; run them on the task runtime's workers) -----------------------------------

// The base address every request of this client starts with.
const std::string& endereco_site(const ClienteSite& cliente);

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
// POST /api/app/auth/poll {poll_secret, request_id}: 200 approved, 202 pending, 410 lapsed.
ResultadoSite<SituacaoLogin> consultar_login(ClienteSite& cliente, const PedidoLogin& pedido);
// POST /api/auth/logout; the answer and any failure are dropped.
void encerrar_sessao_site(ClienteSite& cliente);
// GET /api/health with a 10 s limit: true for a 2xx answer.
bool site_alcancavel(ClienteSite& cliente);

// ---- Signed manifests ----------------------------------------------------------------------------

// Verifies `manifesto` (as InfoUpdate gave it) against `assinatura` with the built-in key and checks its
// content for `produto_esperado` at `agora_ms`. Failure text already translated.
Resultado<Claims> verificar_manifesto(std::string_view manifesto, std::string_view assinatura,
                                      std::string_view produto_esperado, std::int64_t agora_ms);
// 2 to 4 dot-separated pieces of 1 to 6 ASCII digits.
bool versao_valida(std::string_view versao);

// Builds a site client around the shared cookie store; the two clients of the program differ only in
// whether they follow redirects. Failure text is the HTTP library's.
Resultado<std::shared_ptr<ClienteSite>> criar_cliente_site(std::shared_ptr<ArmazemCookies> cookies,
                                                           bool seguir_redirecionamentos);

}  // namespace quintaver::site
