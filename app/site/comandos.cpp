/*
 * Answers the start screen and runs a login that the user approves on the site. login_site_iniciar
 * stores the site's request in login_pendente and returns the code and address to show;
 * login_site_consultar is then called repeatedly and clears the slot once the request is approved
 * or expired. The start and the approval both write the cookies to the session file, and sair
 * removes them from memory and disk.
 */
#include "site/comandos.h"

#include <algorithm>
#include <mutex>

#include "core/i18n.h"
#include "core/sessao.h"
#include "core/versao.h"
#include "site/api.h"

namespace quintaver::site {

namespace {

constexpr std::string_view INICIO_VERIFICACAO = "/app/autorizar?c=";

tl::unexpected<core::ErroComando> erro_de(const FalhaSite& f) {
    return tl::unexpected(core::erro_comando(f.mensagem, f.codigo));
}

core::ErroComando sem_cliente() {
    return core::erro_comando(falha_de_rede("no site client").mensagem, "network");
}

}  // namespace

core::RespostaComando inicio(site::Estado& estado, core::Emissor&) {
    nlohmann::ordered_json email = nullptr;
    bool offline = true;
    std::string site;
    if (estado.cliente_site) {
        site = endereco_site(*estado.cliente_site);
        auto conta = buscar_conta(*estado.cliente_site);
        if (conta) {
            offline = false;
            if (*conta) {
                // Saved only when the site returned an account; an answer without one leaves the
                // session file as it was, with email null and offline false.
                if (estado.cookies) core::salvar_sessao(estado.caminho_sessao, *estado.cookies);
                if ((*conta)->email) email = *(*conta)->email;
            }
        } else {
            // Status 0 marks a failure without an HTTP answer. An error status such as 500 shows
            // that the site was reached, so it does not count as offline.
            offline = conta.error().status == 0;
        }
    }
    return nlohmann::ordered_json{
        {"versaoApp", core::VERSAO}, {"site", site}, {"email", email}, {"offline", offline}};
}

core::RespostaComando login_site_iniciar(site::Estado& estado, core::Emissor&) {
    if (!estado.cliente_site) return tl::unexpected(sem_cliente());
    auto pedido = iniciar_login(*estado.cliente_site);
    if (!pedido) return erro_de(pedido.error());
    // The path is appended to the site's address for the user to open, so one that starts
    // differently is refused before anything is stored.
    if (!pedido->verify_path.starts_with(INICIO_VERIFICACAO))
        return tl::unexpected(core::erro_comando(core::traduzir("O site respondeu um endereço inesperado.")));

    std::string url =
        endereco_site(*estado.cliente_site) + "/" + std::string(core::codigo_idioma()) + pedido->verify_path;
    // Bounds what the caller is told: an interval of 0 becomes 2 and 60 becomes 10, and an expiry
    // of 3600 becomes 900.
    std::uint64_t intervalo = std::clamp<std::uint64_t>(pedido->interval, 2, 10);
    std::uint64_t expira_em = std::min<std::uint64_t>(pedido->expires_in, 900);
    nlohmann::ordered_json resposta{
        {"codigo", pedido->user_code}, {"url", url}, {"intervalo", intervalo}, {"expiraEm", expira_em}};
    // Comes last because it moves the request away; the answer above already has its own copies of
    // the values.
    estado.login_pendente.trocar(std::make_shared<const PedidoLogin>(std::move(*pedido)));
    return resposta;
}

core::RespostaComando login_site_consultar(site::Estado& estado, core::Emissor&) {
    // This own reference keeps the request alive during the call to the site, even if another
    // command replaces the slot meanwhile.
    const std::shared_ptr<const PedidoLogin> pendente = estado.login_pendente.ler();
    if (!pendente) return nlohmann::ordered_json{{"estado", "expirado"}};
    if (!estado.cliente_site) return tl::unexpected(sem_cliente());

    auto situacao = consultar_login(*estado.cliente_site, *pendente);
    if (!situacao) return erro_de(situacao.error());
    switch (situacao->estado) {
        case SituacaoLogin::Estado::pendente:
            return nlohmann::ordered_json{{"estado", "pendente"}};
        case SituacaoLogin::Estado::expirado: {
            estado.login_pendente.trocar(nullptr);
            return nlohmann::ordered_json{{"estado", "expirado"}};
        }
        case SituacaoLogin::Estado::aprovado:
            break;
    }
    estado.login_pendente.trocar(nullptr);
    if (estado.cookies) core::salvar_sessao(estado.caminho_sessao, *estado.cookies);
    return nlohmann::ordered_json{{"estado", "aprovado"}, {"email", situacao->email}};
}

core::RespostaComando sair(site::Estado& estado, core::Emissor&) {
    // The site is told while the cookies still exist, since the request needs them to name the
    // session. Its outcome is not looked at, so the local logout goes ahead offline too.
    if (estado.cliente_site) encerrar_sessao_site(*estado.cliente_site);
    if (estado.cookies) estado.cookies->esvaziar();
    core::apagar_sessao(estado.caminho_sessao);
    return nlohmann::ordered_json(nullptr);
}

}  // namespace quintaver::site
