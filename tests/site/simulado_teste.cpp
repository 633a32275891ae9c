// The site client against the local stand-in of the vendor's site, with the development build's values.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apoio/ambiente.h"
#include "apoio/emissor.h"
#include "apoio/estado_no_site.h"
#include "apoio/site_simulado.h"
#include "core/dados.h"
#include "core/sessao.h"
#include "site/api.h"
#include "site/cliente.h"
#include "site/comandos.h"
#include "site/estado.h"

namespace quintaver::site {
namespace {

namespace fs = std::filesystem;

// Runs the site client's calls against a simulated site and checks the answers, the error codes
// and the session file. The fixture starts the simulator, points estado at its base address and
// puts the session file in a temporary folder. The tests then pass estado, or its client, to the
// API functions and use sim to approve a login, cut an answer or read the request counters. The
// simulator has to be up before its address is used.
class Simulado : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs with an unconnected
        // estado.
        ASSERT_TRUE(sim.ativo()) << sim.erro_inicio();
        testes::ligar_ao_site(estado, sim.base());
        estado.caminho_sessao = pasta.caminho() / "sessao.bin";
    }
    // Members are destroyed in reverse order, so estado goes before the folder and simulator it
    // points to.
    testes::SiteSimulado sim;
    testes::PastaTemporaria pasta;
    site::Estado estado;
    testes::EmissorGravador emissor;
};

TEST_F(Simulado, ManifestoComAChaveDaImplantacao) {
    auto info = buscar_info_update(*estado.cliente_site, "cortes", "1.0.0");
    ASSERT_TRUE(info) << info.error().mensagem;
    ASSERT_TRUE(info->manifest && info->manifest_signature);
    auto claims = verificar_manifesto(*info->manifest, *info->manifest_signature, "cortes", core::agora_ms());
    ASSERT_TRUE(claims) << claims.error().texto;
    EXPECT_EQ(claims->version, info->latest);
    // The same manifest and signature passed for "cortes", so this refusal comes from the product
    // name alone.
    EXPECT_EQ(verificar_manifesto(*info->manifest, *info->manifest_signature, "legendas", core::agora_ms())
                  .error()
                  .texto,
              core::traduzir_com("a versão assinada é de {produto}, não de {esperado}",
                                 {{"produto", "cortes"}, {"esperado", "legendas"}}));

    auto desconhecido = buscar_info_update(*estado.cliente_site, "nao-existe", std::nullopt);
    ASSERT_FALSE(desconhecido);
    EXPECT_EQ(desconhecido.error().codigo, "unknown_product");
    EXPECT_EQ(desconhecido.error().status, 404);
}

TEST_F(Simulado, LoginCompletoESaida) {
    auto antes = inicio(estado, emissor);
    ASSERT_TRUE(antes);
    EXPECT_TRUE((*antes)["email"].is_null());
    EXPECT_EQ((*antes)["offline"], false);

    auto iniciado = login_site_iniciar(estado, emissor);
    ASSERT_TRUE(iniciado) << iniciado.error().mensagem;
    // Waiting for approval is a normal result, not an error, so the caller can poll again.
    EXPECT_EQ(*login_site_consultar(estado, emissor), nlohmann::ordered_json({{"estado", "pendente"}}));
    ASSERT_TRUE(sim.aprovar_login());
    auto aprovado = login_site_consultar(estado, emissor);
    ASSERT_TRUE(aprovado);
    // ordered_json compares keys in order too: "estado" must come before "email".
    EXPECT_EQ(*aprovado,
              nlohmann::ordered_json({{"estado", "aprovado"}, {"email", testes::SiteSimulado::EMAIL_CONTA}}));
    EXPECT_TRUE(fs::exists(estado.caminho_sessao));

    // The cookie set by the poll goes with the other client's request too.
    auto endereco = buscar_download_conta(*estado.cliente_site_sem_redirecionar, "cortes");
    ASSERT_TRUE(endereco) << endereco.error().mensagem;
    EXPECT_TRUE(endereco->starts_with("https://downloads.localhost:")) << *endereco;

    // After a restart the saved session still signs in.
    site::Estado outro;
    // The cookies are loaded first because the client is built on them.
    outro.cookies = core::carregar_sessao_de(estado.caminho_sessao);
    outro.cliente_site =
        *criar_cliente_site(outro.cookies, true, sim.base(), testes::ler_arquivo(testes::SiteSimulado::ca()));
    outro.caminho_sessao = estado.caminho_sessao;
    EXPECT_EQ((*inicio(outro, emissor))["email"], testes::SiteSimulado::EMAIL_CONTA);

    // Both states share one path, so signing out through outro removes the file estado's login
    // left.
    EXPECT_TRUE(sair(outro, emissor)->is_null());
    EXPECT_FALSE(fs::exists(estado.caminho_sessao));
    EXPECT_TRUE(outro.cookies->listar().empty());
    EXPECT_EQ(sim.pedidos("/api/auth/logout"), 1u);
}

TEST_F(Simulado, UmaConexaoEPedacoCortado) {
    ASSERT_TRUE(sim.reiniciar());
    // Ten calls must leave the count at 1, so the client has to reuse its connection.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(buscar_catalogo(*estado.cliente_site));
    EXPECT_EQ(sim.contadores()["conexoes"], 1);

    // The answer's headers arrive but its body breaks off: no usable answer.
    ASSERT_TRUE(sim.cortar("/api/app/catalogo", 10));
    auto cortado = buscar_catalogo(*estado.cliente_site);
    ASSERT_FALSE(cortado);
    EXPECT_EQ(cortado.error().codigo, "network");
    // Status is 0 although headers arrived, unlike the complete 404 answer above.
    EXPECT_EQ(cortado.error().status, 0);
    ASSERT_TRUE(sim.limpar("/api/app/catalogo"));
    // The same client must work again after the broken answer.
    EXPECT_TRUE(buscar_catalogo(*estado.cliente_site));
}

}  // namespace
}  // namespace quintaver::site
