/*
 * Checks how the interface language is chosen and how texts are translated into it. The Portuguese
 * text is itself the key of the table: traduzir looks it up, and traduzir_com also fills the named
 * placeholders. The table is first checked row by row for structure, then through sample rows, and
 * last through missed lookups and placeholder filling. The translation calls name their language,
 * so their results do not depend on the machine's settings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/texto.h"
#include "core/i18n.h"
#include "plataforma/plataforma.h"

namespace quintaver::core {
namespace {

TEST(Idioma, DecididoPeloPrimeiroIdiomaPreferido) {
    struct Caso {
        std::vector<std::string> preferidos;
        Idioma esperado;
    };
    // The first entry that is not empty decides alone: "es-ES" before "pt-BR" gives English. Its
    // part before "-" or "_" is compared whole and without regard to case, so "PT_pt" is
    // Portuguese while "ptx" and "por" fall to English.
    const Caso casos[] = {
        {{"pt-BR", "en-US"}, Idioma::portugues},
        {{"PT_pt"}, Idioma::portugues},
        {{"pt"}, Idioma::portugues},
        {{"por"}, Idioma::ingles},
        {{"ptx"}, Idioma::ingles},
        {{"ja-JP"}, Idioma::japones},
        {{"JA"}, Idioma::japones},
        {{"en-GB"}, Idioma::ingles},
        {{"es-ES"}, Idioma::ingles},
        {{"zh-Hans-CN"}, Idioma::ingles},
        {{"es-ES", "pt-BR"}, Idioma::ingles},
        {{"-pt"}, Idioma::ingles},
        {{"", "pt-BR"}, Idioma::portugues},  // empty pieces are skipped
        {{}, Idioma::ingles},
    };
    for (const auto& caso : casos) {
        std::string nomes;
        for (const auto& n : caso.preferidos) nomes += "[" + n + "]";
        EXPECT_EQ(idioma_de(caso.preferidos), caso.esperado) << nomes;
    }
}

TEST(Idioma, CodigosEDecisaoUnicaEntreThreads) {
    EXPECT_EQ(codigo_idioma(Idioma::portugues), "pt");
    EXPECT_EQ(codigo_idioma(Idioma::ingles), "en");
    EXPECT_EQ(codigo_idioma(Idioma::japones), "jp");

    // The expected language is worked out from the machine's own list, so the test holds whatever
    // that list contains.
    const auto preferidos = plataforma::idiomas_preferidos();
    const Idioma esperado = idioma_de(preferidos);
    // Sized before the threads start: each one writes only its own element, so no lock is needed
    // as long as the vector does not grow.
    std::vector<Idioma> vistos(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < vistos.size(); ++i)
        threads.emplace_back([&, i] { vistos[i] = idioma_atual(); });
    for (auto& t : threads) t.join();
    for (Idioma v : vistos) EXPECT_EQ(v, esperado);
    EXPECT_EQ(codigo_idioma(), codigo_idioma(esperado));
}

// A multiset keeps repeats, so a translation that drops one of two equal placeholders is noticed.
// Only lowercase names count: "{}" yields nothing.
std::multiset<std::string> marcadores(std::string_view texto) {
    static const std::regex padrao(R"(\{[a-z]+\})");
    std::multiset<std::string> achados;
    // The regex iterators point into this copy, which has to outlive the loop.
    const std::string t(texto);
    for (auto it = std::sregex_iterator(t.begin(), t.end(), padrao); it != std::sregex_iterator(); ++it)
        achados.insert(it->str());
    return achados;
}

TEST(Traducoes, TabelaCompletaComMarcadoresIguaisEmCadaIdioma) {
    const auto tabela = traducoes();
    // Adding or removing a row means changing this number. Being fatal, the check also keeps
    // front() and back() below from running on an empty table.
    ASSERT_EQ(tabela.size(), 108u);
    std::set<std::string_view> chaves;
    for (const auto& linha : tabela) {
        EXPECT_TRUE(chaves.insert(linha.pt).second) << "repeated: " << linha.pt;
        EXPECT_FALSE(linha.en.empty()) << linha.pt;
        EXPECT_FALSE(linha.jp.empty()) << linha.pt;
        EXPECT_TRUE(base::utf8_valido(linha.en) && base::utf8_valido(linha.jp)) << linha.pt;
        // The comparison ignores order, because a translation may move its placeholders: one
        // Japanese row puts {esperado} before {produto}.
        EXPECT_EQ(marcadores(linha.en), marcadores(linha.pt)) << linha.pt;
        EXPECT_EQ(marcadores(linha.jp), marcadores(linha.pt)) << linha.pt;
        // Sentences keep their ending in every language; Japanese ones use the full-width stop.
        if (linha.pt.ends_with('.')) {
            EXPECT_TRUE(linha.en.ends_with('.')) << linha.pt;
            EXPECT_TRUE(linha.jp.ends_with("。")) << linha.pt;
        }
        EXPECT_EQ(linha.jp.find_first_of("()"), std::string_view::npos) << "ASCII parentheses: " << linha.jp;
    }
    // The first and last rows are pinned, so the table's order matters here.
    EXPECT_EQ(tabela.front().pt, "Sem conexão com o site ({e}).");
    EXPECT_TRUE(tabela.back().pt.starts_with("A versão {versao} foi instalada, mas o painel"));
}

TEST(Traducoes, LinhasExemplares) {
    struct Caso {
        std::string_view pt, en, jp;
    };
    const Caso casos[] = {
        {"Sem conexão com o site ({e}).", "No connection to the site ({e}).",
         "サイトに接続できません（{e}）。"},
        {"O site respondeu {status}.", "The site responded with {status}.", "サイトの応答: {status}。"},
        {"a versão assinada é de {produto}, não de {esperado}",
         "the signed version belongs to {produto}, not {esperado}",
         "署名済みバージョンは {esperado} ではなく {produto} のものです"},
        {"Feche o Premiere e o After Effects antes ({abertos} aberto).",
         "Close Premiere and After Effects first ({abertos} open).",
         "先に Premiere と After Effects を閉じてください（{abertos} が起動中）。"},
        {"A versão {versao} foi instalada, mas o painel ainda não abriu. Se ele aparece vazio no Premiere, "
         "use Voltar "
         "versão.",
         "Version {versao} was installed, but the panel has not opened yet. If it shows up empty in "
         "Premiere, use Roll "
         "back.",
         "バージョン {versao} をインストールしましたが、パネルはまだ開いていません。Premiere "
         "で空白のまま表示される場合は"
         "「元に戻す」を使ってください。"},
        {"baixar: {e}", "download: {e}", "ダウンロード: {e}"},
    };
    for (const auto& c : casos) {
        // Portuguese gives the key back unchanged.
        EXPECT_EQ(traduzir(c.pt, Idioma::portugues), c.pt);
        EXPECT_EQ(traduzir(c.pt, Idioma::ingles), c.en);
        EXPECT_EQ(traduzir(c.pt, Idioma::japones), c.jp);
    }
}

TEST(Traducoes, BuscaExataSemLinhaFicaEmPortugues) {
    // One trailing space or a different first letter is already a miss, and a miss returns the
    // text as it was given, in any language.
    EXPECT_EQ(traduzir("Sem conexão com o site ({e}). ", Idioma::ingles), "Sem conexão com o site ({e}). ");
    EXPECT_EQ(traduzir("sem conexão com o site ({e}).", Idioma::ingles), "sem conexão com o site ({e}).");
    EXPECT_EQ(traduzir("falta {} no pacote", Idioma::japones), "falta {} no pacote");
    EXPECT_EQ(traduzir("", Idioma::ingles), "");
}

// Values go in by name and not by position, and pairs are applied in the order given. With slug ->
// "{e}" followed by e -> "x" the result ends in "x"; in the reverse order "{e}" would remain.
TEST(Traducoes, PreencheMarcadores) {
    EXPECT_EQ(traduzir_com("a versão assinada é de {produto}, não de {esperado}",
                           {{"produto", "a"}, {"esperado", "b"}}, Idioma::japones),
              "署名済みバージョンは b ではなく a のものです");
    EXPECT_EQ(traduzir_com("Sem conexão com o site ({e}).", {{"e", "timeout"}}, Idioma::ingles),
              "No connection to the site (timeout).");
    // A pair that names no placeholder changes nothing; a placeholder without a pair stays visible.
    EXPECT_EQ(traduzir_com("limpar {pasta}: {e}", {{"x", "1"}}, Idioma::portugues), "limpar {pasta}: {e}");
    EXPECT_EQ(traduzir_com("limpar {pasta}: {e}", {{"pasta", "staging"}}, Idioma::ingles),
              "clean staging: {e}");
    // Each pair works on what the earlier ones left.
    EXPECT_EQ(
        traduzir_com("efeito com slug inválido: {slug}", {{"slug", "{e}"}, {"e", "x"}}, Idioma::portugues),
        "efeito com slug inválido: x");
    // Every occurrence, left to right, without overlap; values inserted as they are.
    EXPECT_EQ(traduzir_com("{a}{a}-{aa}", {{"a", "{a}"}}, Idioma::ingles), "{a}{a}-{aa}");
    // Markup characters are not escaped when a value is inserted.
    EXPECT_EQ(traduzir_com("{a}{a}", {{"a", "<b>&"}}, Idioma::ingles), "<b>&<b>&");
}

}  // namespace
}  // namespace quintaver::core
