#include <gtest/gtest.h>

#include "base/codificacao.h"
#include "core/configuracao.h"
#include "implantacao/implantacao.h"

namespace quintaver::core {
namespace {

TEST(Configuracao, PoliticaDeConteudo) {
    EXPECT_EQ(
        politica_conteudo(),
        "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
        "font-src 'self'; connect-src 'self' ipc: http://ipc.localhost; form-action 'none'; base-uri 'none'");
}

TEST(Configuracao, JanelaPermissoesEAtivos) {
    const janela::Configuracao c = montar_configuracao(false);
    EXPECT_EQ(c.identificador, "com.quintaver.app");
    EXPECT_EQ(c.nome_produto, "Quintaver App");
    EXPECT_EQ(c.versao, "0.1.3");
    EXPECT_EQ(c.janela.rotulo, "main");
    EXPECT_EQ(c.janela.pagina, "index.html");
    EXPECT_EQ(c.janela.titulo, "Quintaver");
    EXPECT_EQ(c.janela.largura, 980);
    EXPECT_EQ(c.janela.altura, 680);
    EXPECT_EQ(c.janela.largura_minima, 760);
    EXPECT_EQ(c.janela.altura_minima, 520);
    EXPECT_FALSE(c.janela.moldura);
    EXPECT_TRUE(c.janela.redimensionavel);
    EXPECT_TRUE(c.janela.centralizada);
    EXPECT_EQ(c.janela.fundo.vermelho, 11);
    EXPECT_EQ(c.janela.fundo.verde, 12);
    EXPECT_EQ(c.janela.fundo.azul, 16);
    EXPECT_EQ(c.politica_conteudo, politica_conteudo());
    EXPECT_EQ(c.ativos.tamanho(), 5u);
    EXPECT_EQ(c.permissoes.rotulo_janela, "main");
    EXPECT_EQ(c.permissoes.operacoes.size(), 4u);
    ASSERT_EQ(c.permissoes.escopo_abrir_url.size(), 1u);
    EXPECT_EQ(c.permissoes.escopo_abrir_url[0], implantacao::SITE);
    EXPECT_FALSE(c.automacao);
    EXPECT_EQ(montar_configuracao(true).automacao, implantacao::DESENVOLVIMENTO);
}

TEST(Configuracao, Atualizador) {
    const auto a = configuracao_atualizador();
    EXPECT_TRUE(a.endpoints.empty());
    EXPECT_EQ(a.install_mode_windows, "passive");
    EXPECT_EQ(a.pubkey, implantacao::CHAVE_ATUALIZADOR);
    ASSERT_EQ(a.pubkey.size(), 152u);
    auto arquivo = base::base64_estrito(a.pubkey);
    ASSERT_TRUE(arquivo);
    ASSERT_EQ(arquivo->size(), 114u);
    const std::string texto(arquivo->begin(), arquivo->end());
    EXPECT_EQ(texto.find('\n'), 56u);
    EXPECT_EQ(texto.rfind('\n'), 113u);
    EXPECT_EQ(texto.rfind("untrusted comment:", 0), 0u);
    auto linha_chave = base::base64_estrito(texto.substr(57, 56));
    ASSERT_TRUE(linha_chave);
    ASSERT_EQ(linha_chave->size(), 42u);
    EXPECT_EQ((*linha_chave)[0], 'E');
    EXPECT_EQ((*linha_chave)[1], 'd');
}

TEST(Configuracao, IconeDaJanela) {
    const auto icone = desenhar_icone();
    EXPECT_EQ(icone.size(), 4096u);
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
}  // namespace quintaver::core
