#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "apoio/ambiente.h"
#include "core/i18n.h"

namespace quintaver::core {
namespace {

namespace fs = std::filesystem;

// The text of one quoted literal (without its quotes), with its escapes undone.
std::string sem_escapes(std::string_view literal) {
    std::string texto;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '\\' && i + 1 < literal.size()) {
            ++i;
            texto += literal[i] == 'n' ? '\n' : literal[i];
        } else {
            texto += literal[i];
        }
    }
    return texto;
}

// The literal texts handed to traduzir and traduzir_com in the program's sources, adjacent literals
// joined as the compiler joins them, each with the file it is in.
std::multimap<std::string, std::string> textos_traduzidos_no_codigo() {
    static const std::regex chamada(R"re(\btraduzir(?:_com)?\(\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+))re");
    static const std::regex literal(R"re("((?:[^"\\\n]|\\.)*)")re");
    const fs::path app = fs::path(QV_RAIZ_FONTES) / "app";
    std::multimap<std::string, std::string> achados;
    for (const auto& entrada : fs::recursive_directory_iterator(app)) {
        const auto ext = entrada.path().extension();
        if (!entrada.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        const std::string fonte = testes::ler_arquivo(entrada.path());
        for (std::sregex_iterator c(fonte.begin(), fonte.end(), chamada), fim; c != fim; ++c) {
            const std::string literais = (*c)[1];
            std::string texto;
            for (std::sregex_iterator l(literais.begin(), literais.end(), literal); l != fim; ++l)
                texto += sem_escapes((*l)[1].str());
            achados.emplace(texto, fs::relative(entrada.path(), app).string());
        }
    }
    return achados;
}

// A text without a row reaches English and Japanese users in Portuguese, and nothing else tells.
TEST(Traducoes, TodoTextoQueOCodigoTraduzTemLinha) {
    std::set<std::string_view> chaves;
    for (const auto& linha : traducoes()) chaves.insert(linha.pt);
    const auto textos = textos_traduzidos_no_codigo();
    // The scan itself works: it finds a call whose literal spans two lines.
    ASSERT_TRUE(
        textos.contains("A versão {versao} foi instalada, mas o painel ainda não abriu. Se ele aparece "
                        "vazio no Premiere, use Voltar versão."));
    for (const auto& [texto, arquivo] : textos)
        EXPECT_TRUE(chaves.contains(texto)) << arquivo << ": " << texto;
}

// The page's table, read from its source: language code -> Portuguese key -> translation.
std::map<std::string, std::map<std::string, std::string>> tabelas_da_pagina() {
    static const std::regex tabela(R"re(^\s*(en|jp): \{\s*$)re");
    static const std::regex linha(R"re(^\s*"((?:[^"\\]|\\.)*)": "((?:[^"\\]|\\.)*)",?\s*$)re");
    const std::string fonte = testes::ler_arquivo(fs::path(QV_RAIZ_FONTES) / "src" / "idiomas.js");
    std::map<std::string, std::map<std::string, std::string>> tabelas;
    std::string atual;
    std::size_t inicio = 0;
    while (inicio < fonte.size()) {
        auto fim = fonte.find('\n', inicio);
        if (fim == std::string::npos) fim = fonte.size();
        const std::string texto = fonte.substr(inicio, fim - inicio);
        inicio = fim + 1;
        std::smatch m;
        if (std::regex_match(texto, m, tabela))
            atual = m[1];
        else if (!atual.empty() && std::regex_match(texto, m, linha))
            tabelas[atual][sem_escapes(m[1].str())] = sem_escapes(m[2].str());
    }
    return tabelas;
}

// The page and the native side translate separately; a text that both show reads the same in both.
TEST(Traducoes, TextoDasDuasTabelasLidoIgualNaPagina) {
    const auto pagina = tabelas_da_pagina();
    ASSERT_EQ(pagina.size(), 2u);
    for (const auto& linha : traducoes()) {
        const auto en = pagina.at("en").find(std::string(linha.pt));
        const auto jp = pagina.at("jp").find(std::string(linha.pt));
        if (en == pagina.at("en").end() && jp == pagina.at("jp").end()) continue;
        ASSERT_NE(en, pagina.at("en").end()) << linha.pt;
        ASSERT_NE(jp, pagina.at("jp").end()) << linha.pt;
        EXPECT_EQ(linha.en, en->second) << linha.pt;
        EXPECT_EQ(linha.jp, jp->second) << linha.pt;
    }
    // The dispatcher's fallback for a body that failed without a message is one of them.
    EXPECT_EQ(traduzir("Algo deu errado.", Idioma::ingles), pagina.at("en").at("Algo deu errado."));
}

}  // namespace
}  // namespace quintaver::core
