/*
 * Sets the four locale variables for each case and checks the language list that
 * idiomas_preferidos builds from them.
 */
#include <gtest/gtest.h>

#include "apoio/ambiente.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {
namespace {

using testes::VariavelTemporaria;
using Lista = std::vector<std::string>;

TEST(Idiomas, DoAmbiente) {
    struct Caso {
        const char* language;
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        Lista esperado;
    };
    // LANGUAGE is a list split at colons and wins when it names a language. Otherwise LC_ALL,
    // LC_MESSAGES and LANG are tried in that order and the first non-empty one decides, even when
    // it is "C", which gives an empty list. A "C" in LANGUAGE decides nothing, and LANG is still
    // read. Codeset and modifier are cut: "pt_PT.UTF-8@euro" gives "pt_PT".
    const Caso casos[] = {
        {"pt_BR:en", nullptr, nullptr, "ja_JP.UTF-8", {"pt_BR", "en"}},
        {nullptr, nullptr, nullptr, "ja_JP.UTF-8", {"ja_JP"}},
        {"", nullptr, nullptr, "ja_JP.UTF-8", {"ja_JP"}},
        {nullptr, "pt_PT.UTF-8@euro", "en_US", "ja_JP", {"pt_PT"}},
        {nullptr, "", "sr_RS@latin", "ja_JP", {"sr_RS"}},
        {nullptr, nullptr, nullptr, "C", {}},
        {nullptr, nullptr, nullptr, "POSIX", {}},
        {nullptr, nullptr, nullptr, "C.UTF-8", {}},
        {nullptr, "C", nullptr, "pt_BR.UTF-8", {}},
        {"C", nullptr, nullptr, "pt_BR.UTF-8", {"pt_BR"}},
        {nullptr, nullptr, nullptr, nullptr, {}},
    };
    for (const auto& c : casos) {
        auto valor = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
        auto a = valor(c.language), b = valor(c.lc_all), d = valor(c.lc_messages), e = valor(c.lang);
        // A null pointer leaves the variable unset, unlike an empty string.
        VariavelTemporaria v1("LANGUAGE", a ? &*a : nullptr);
        VariavelTemporaria v2("LC_ALL", b ? &*b : nullptr);
        VariavelTemporaria v3("LC_MESSAGES", d ? &*d : nullptr);
        VariavelTemporaria v4("LANG", e ? &*e : nullptr);
        EXPECT_EQ(idiomas_preferidos(), c.esperado)
            << (c.language ? c.language : "-") << " " << (c.lc_all ? c.lc_all : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

}  // namespace
}  // namespace quintaver::plataforma
