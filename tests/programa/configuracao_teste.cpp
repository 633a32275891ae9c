/*
 * Checks the values the program is started with: content policy, window, embedded page, updater
 * settings and icon. The tests call the functions that build these values and inspect the results
 * without opening a window. montar_configuracao brings most of them together, so its parts are
 * compared with one another and with their sources, and a value changed in one place alone is
 * noticed.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/configuracao.h"
#include "core/versao.h"
#include "implantacao/implantacao.h"
#include "programa/configuracao_janela.h"
#include "site/atualizador.h"

namespace quintaver::programa {
namespace {

using namespace core;

TEST(Configuracao, PoliticaSoPermiteAPropriaPaginaEAPonte) {
    const std::string politica = politica_conteudo();
    // Nothing may be loaded from, sent to or framed by another origin.
    for (const char* diretiva :
         {"default-src 'self'", "script-src 'self'", "form-action 'none'", "base-uri 'none'"})
        EXPECT_NE(politica.find(diretiva), std::string::npos) << diretiva;
    EXPECT_NE(politica.find("connect-src 'self' ipc: " + std::string(ENDERECO_IPC)), std::string::npos);
    std::string resto = politica;
    // The bridge address is cut out so that the searches below judge the rest of the policy. If
    // the address were absent, find would give npos and erase would throw std::out_of_range,
    // failing the test here.
    resto.erase(resto.find(ENDERECO_IPC), ENDERECO_IPC.size());
    for (const char* perigoso : {"*", "unsafe-eval", "http:", "https:"})
        EXPECT_EQ(resto.find(perigoso), std::string::npos) << perigoso;
}

TEST(Configuracao, JanelaAbreAPaginaEmbutidaComAsPermissoesDoSite) {
    const janela::Configuracao c = montar_configuracao(false);
    EXPECT_EQ(c.versao, core::VERSAO);
    EXPECT_TRUE(c.ativos.servir("/" + c.janela.pagina)) << "the first page is not embedded";
    for (const char* arquivo : {"/styles.css", "/idiomas.js", "/icones.js", "/app.js"})
        EXPECT_TRUE(c.ativos.servir(arquivo)) << arquivo;
    EXPECT_LE(c.janela.largura_minima, c.janela.largura);
    EXPECT_LE(c.janela.altura_minima, c.janela.altura);
    EXPECT_EQ(c.permissoes.rotulo_janela, c.janela.rotulo);
    EXPECT_EQ(c.permissoes.escopo_abrir_url, std::vector<std::string>{std::string(implantacao::SITE)});
    EXPECT_EQ(c.politica_conteudo, politica_conteudo());
    // Automation is never honoured unless asked, and only in the development deployment.
    EXPECT_FALSE(c.automacao);
    EXPECT_EQ(montar_configuracao(true).automacao, implantacao::DESENVOLVIMENTO);
}

TEST(Configuracao, ChaveDoAtualizadorEUmaChaveMinisignValida) {
    const auto a = core::configuracao_atualizador();
    EXPECT_TRUE(a.endpoints.empty());
    EXPECT_EQ(a.install_mode_windows, "passive");
    EXPECT_TRUE(site::ler_chave_minisign(a.pubkey));
}

TEST(Configuracao, IconeDaJanela) {
    const auto icone = desenhar_icone();
    EXPECT_EQ(icone.size(), 4096u);
    // Four bytes a pixel, rows of 32, top row first: 32 * 32 * 4 gives the 4096 above, and
    // pixel(16, 3) starts at byte (3 * 32 + 16) * 4 = 448. Index 3 is the alpha.
    auto pixel = [&](int x, int y) { return &icone[static_cast<std::size_t>((y * 32 + x) * 4)]; };
    EXPECT_EQ(pixel(0, 0)[3], 0);     // outside the rounded square
    EXPECT_EQ(pixel(16, 3)[3], 255);  // dark square
    EXPECT_EQ(pixel(16, 3)[0], 11);
    const auto* anel = pixel(7, 15);  // the ring's left side: red
    EXPECT_EQ(anel[3], 255);
    EXPECT_GT(anel[0], 200);
    EXPECT_LT(anel[1], 80);
}

}  // namespace
}  // namespace quintaver::programa
