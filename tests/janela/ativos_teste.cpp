#include <gtest/gtest.h>

#include <string>

#include "apoio/ambiente.h"
#include "base/ativos.h"
#include "janela/ativos.h"

namespace quintaver::janela {
namespace {

TEST(Ativos, CadaChaveServeSeuArquivoByteAByte) {
    ASSERT_EQ(base::ativos_embutidos().size(), 5u);
    const TabelaAtivos tabela(base::ativos_embutidos());
    const std::pair<const char*, std::string_view> arquivos[] = {
        {"index.html", "text/html; charset=utf-8"},       {"styles.css", "text/css; charset=utf-8"},
        {"idiomas.js", "text/javascript; charset=utf-8"}, {"icones.js", "text/javascript; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"},
    };
    for (const auto& [nome, tipo] : arquivos) {
        auto servido = tabela.servir(std::string("/") + nome);
        ASSERT_TRUE(servido) << nome;
        EXPECT_EQ(servido->conteudo, testes::ler_arquivo(std::string(QV_RAIZ_FONTES) + "/src/" + nome))
            << nome;
        EXPECT_EQ(servido->tipo, tipo) << nome;
    }
}

TEST(Ativos, SoOCaminhoExato) {
    const TabelaAtivos tabela(base::ativos_embutidos());
    for (auto caminho : {"index.html", "/INDEX.HTML", "/index.html/", "//index.html", "/../index.html", "/",
                         "", "/favicon.ico", "/index.html?x=1"}) {
        EXPECT_EQ(tabela.procurar(caminho), nullptr) << caminho;
        EXPECT_FALSE(tabela.servir(caminho)) << caminho;
    }
}

TEST(Ativos, ConteudoDanificadoFalha) {
    static const std::uint8_t lixo[] = {1, 2, 3, 4};
    const base::AtivoEmbutido ativos[] = {{"a.js", lixo, 10}};
    const TabelaAtivos tabela(ativos);
    EXPECT_NE(tabela.procurar("/a.js"), nullptr);
    EXPECT_FALSE(tabela.servir("/a.js"));
}

}  // namespace
}  // namespace quintaver::janela
