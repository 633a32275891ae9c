#pragma once

// Inside the site subsystem (and its tests): the client type and the pieces that the requests share.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/http.h"
#include "core/i18n.h"
#include "site/api.h"

namespace quintaver::site {

// Most bytes of one site answer (records, catalog, error bodies): all of it is read into memory.
inline constexpr std::uint64_t LIMITE_RESPOSTA_SITE = 4 * 1024 * 1024;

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

// The program's clients use the deployment's address and authority; tests give their own server's.
Resultado<std::shared_ptr<ClienteSite>> criar_cliente_site(std::shared_ptr<ArmazemCookies> cookies,
                                                           bool seguir_redirecionamentos,
                                                           std::string endereco, std::string ca_extra);

// An answer whose status the request does not accept, in the given interface language.
FalhaSite falha_do_site(const base::RespostaHttp& resposta, core::Idioma idioma);
FalhaSite falha_do_site(const base::RespostaHttp& resposta);

// verificar_manifesto with another public key (PEM SubjectPublicKeyInfo).
Resultado<Claims> verificar_manifesto(std::string_view chave_pem, std::string_view manifesto,
                                      std::string_view assinatura, std::string_view produto_esperado,
                                      std::int64_t agora_ms);

// The records as the site sends them (strict reading); failure text is technical.
Resultado<Catalogo> ler_catalogo(std::string_view corpo);
Resultado<Conta> ler_conta(std::string_view corpo);
Resultado<InfoUpdate> ler_info_update(std::string_view corpo);
Resultado<Claims> ler_claims(std::string_view corpo);
Resultado<PedidoLogin> ler_pedido_login(std::string_view corpo);
Resultado<SituacaoLogin> ler_aprovado(std::string_view corpo);
Resultado<std::string> ler_download_versao(std::string_view corpo);

}  // namespace quintaver::site
