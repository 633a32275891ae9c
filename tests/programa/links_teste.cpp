/*
 * Feeds fixed inputs to the link parsing and to the queue writing that follows from it. The first
 * test gives single arguments to slug_do_link; the others pass whole argument lists to
 * receber_links and then look at the queue on disk. The queue's path follows LOCALAPPDATA, so
 * those tests create a temporary folder and point the variable at it before the first call that
 * touches the queue.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "apoio/ambiente.h"
#include "core/fila.h"
#include "programa/links.h"

namespace quintaver::programa {
namespace {

using namespace core;

using Talvez = std::optional<std::string>;

TEST(Links, SlugDeUmArgumento) {
    // The longest slug accepted: 40 characters pass, and the same text with one more "a" gives
    // nullopt.
    const std::string s40(40, 'a');
    struct Caso {
        std::string argumento;
        Talvez slug;
    };
    // Blanks around the link, the case of its fixed part and trailing slashes are forgiven. The
    // slug itself is not: it takes lowercase letters, digits and hyphens, so "Abc-1" and "a_b"
    // give nullopt.
    const Caso casos[] = {
        {"quintaver://atualizar/abc-1", "abc-1"},
        {"  QUINTAVER://Atualizar/abc-1//\t\n", "abc-1"},
        {"\xE2\x80\x83quintaver://atualizar/abc-1\xC2\xA0", "abc-1"},  // Unicode blanks (em space, NBSP)
        {"quintaver://atualizar/" + s40, s40},
        {"quintaver://atualizar/" + s40 + "/", s40},
        {"quintaver://atualizar/-", "-"},
        {"quintaver://atualizar/" + s40 + "a", std::nullopt},
        {"quintaver://atualizar/Abc-1", std::nullopt},
        {"quintaver://atualizar/", std::nullopt},
        {"quintaver://atualizar", std::nullopt},
        {"quintaver://atualizar///", std::nullopt},
        {"quintaver://atualizar/a/b", std::nullopt},
        {"quintaver://atualizar/a?x=1", std::nullopt},
        {"quintaver://atualizar/a_b", std::nullopt},
        {"quintaver://atualizar/a b", std::nullopt},
        {"quintaver:/atualizar/abc", std::nullopt},
        {"xquintaver://atualizar/abc", std::nullopt},
        {"quintaver://atualizar\\abc", std::nullopt},
        // The 22nd and 23rd bytes inside one two-byte character.
        {"quintaver://atualizar\xC3\xA9"
         "abc",
         std::nullopt},
        {"quintaver://atualizaR\xC3\xA9", std::nullopt},
        // Bytes that are not UTF-8 at all.
        {"quintaver://atualizar/\xFF", std::nullopt},
        {"\xFFquintaver://atualizar/abc", std::nullopt},
        {"quintaver://atualizar/abc\xC3", std::nullopt},
        {"", std::nullopt},
        {"--automation", std::nullopt},
        {"--efeito-remover", std::nullopt},
    };
    for (const auto& caso : casos) EXPECT_EQ(slug_do_link(caso.argumento), caso.slug) << caso.argumento;
}

TEST(Links, SoOPrimeiroLinkValidoConta) {
    // "x" is no link and "a_b" has an underscore, so "a" is the first valid slug; "b" is valid too
    // but comes later and is not queued.
    const std::vector<std::string> argumentos = {"x", "quintaver://atualizar/a_b", "quintaver://atualizar/a",
                                                 "quintaver://atualizar/b"};
    EXPECT_EQ(primeiro_slug(argumentos), Talvez("a"));
    EXPECT_EQ(primeiro_slug(std::vector<std::string>{}), std::nullopt);

    testes::PastaTemporaria pasta;
    // Declared after the folder, so it is destroyed first and the variable stops pointing there
    // before the folder object goes.
    testes::VariavelTemporaria local("LOCALAPPDATA", pasta.caminho().string());
    receber_links(argumentos);
    EXPECT_EQ(ler_fila(), std::vector<std::string>{"a"});
}

TEST(Links, SemLinkOArquivoNaoEhTocado) {
    testes::PastaTemporaria pasta;
    testes::VariavelTemporaria local("LOCALAPPDATA", pasta.caminho().string());
    receber_links(std::vector<std::string>{"x", "quintaver://atualizar/"});
    // With no valid slug in the list, not even an empty queue file is created.
    EXPECT_FALSE(std::filesystem::exists(caminho_fila()));

    // An already queued slug: same content, rewritten compact.
    testes::gravar_arquivo(caminho_fila(), "[ \"abc-1\" ]\n");
    receber_links(std::vector<std::string>{"quintaver://atualizar/abc-1"});
    EXPECT_EQ(testes::ler_arquivo(caminho_fila()), R"(["abc-1"])");
}

}  // namespace
}  // namespace quintaver::programa
