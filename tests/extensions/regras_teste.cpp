/*
 * Pins down the naming rules for slugs and bundle ids, the checks on whole extension records, the
 * platform defaults and the sorting of installed copies. Slugs and bundle ids run through tables
 * of text and expected verdict, while the other rules get single checks. The tests share no state,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extensions/local.h"

namespace quintaver::extensions {
namespace {

TEST(Regras, Slug) {
    // Length limits are tested on both sides: 40 characters pass, 41 fail. The last entry passes
    // its length, 3, because a plain literal would stop at the zero byte and become the valid "a".
    const std::pair<std::string, bool> casos[] = {
        {"a", true},
        {std::string(40, 'z'), true},
        {"-", true},
        {"abc-1-", true},
        {"0", true},
        {"", false},
        {std::string(41, 'a'), false},
        {"Abc", false},
        {"a_b", false},
        {"abc ", false},
        {"a.b", false},
        {"a/b", false},
        {"\xC3\xA9", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [texto, valido] : casos) EXPECT_EQ(slug_valido(texto), valido) << texto;
}

TEST(Regras, Bundle) {
    // The final dot belongs to the prefix, so "com.quintaverx.abc" fails. The prefix takes 14
    // bytes, hence 14 + 66 = 80 is the longest id accepted.
    const std::string p = "com.quintaver.";
    const std::pair<std::string, bool> casos[] = {
        {p + "a", true},
        {p + "kvanta.panel", true},
        {p + "x9.y.z0", true},
        {p + std::string(66, 'a'), true},   // 80 bytes
        {p + std::string(67, 'a'), false},  // 81 bytes
        {p, false},
        {p + ".a", false},
        {p + "a.", false},
        {p + "a..b", false},
        {p + "Abc", false},
        {p + "a-b", false},
        {p + "a_b", false},
        {"com.outra.abc", false},
        {"com.quintaverx.abc", false},
        {"COM.QUINTAVER.abc", false},
        {"", false},
    };
    for (const auto& [texto, valido] : casos) EXPECT_EQ(validar_bundle(texto), valido) << texto;
}

// validar_extensao accepts this test-only type, so it relies on the member names; renaming one
// here breaks the build.
struct Registro {
    std::string slug;
    std::string bundle;
    std::vector<std::string> antigos;
};

TEST(Regras, ValidarExtensao) {
    EXPECT_TRUE(validar_extensao(Registro{"kvanta", "com.quintaver.kvanta", {}}));
    EXPECT_TRUE(validar_extensao(Registro{"kvanta", "com.quintaver.kvanta", {"com.quintaver.old.panel"}}));
    // The bad old id comes second, so a check that stopped at the first entry would be caught.
    EXPECT_FALSE(validar_extensao(
        Registro{"kvanta", "com.quintaver.kvanta", {"com.quintaver.old", "com.quintaver."}}));
    EXPECT_FALSE(validar_extensao(Registro{"Kvanta", "com.quintaver.kvanta", {}}));
    EXPECT_FALSE(validar_extensao(Registro{"kvanta", "com.quintaver", {}}));
}

TEST(Regras, Plataformas) {
    using L = std::vector<std::string>;
    EXPECT_EQ(plataformas_padrao(), L{"windows"});
    // An empty list runs on Windows, yet lista_tem_windows is false for it below.
    EXPECT_TRUE(roda_no_windows(L{}));
    EXPECT_FALSE(roda_no_windows(L{"mac"}));
    EXPECT_TRUE(roda_no_windows(L{"mac", "windows"}));
    EXPECT_FALSE(roda_no_windows(L{"Windows"}));
    EXPECT_FALSE(roda_no_windows(L{"windows "}));
    EXPECT_FALSE(lista_tem_windows(L{}));
}

ExtensaoInstalada copia(std::string bundle, std::string local, std::string pasta, bool link = false) {
    ExtensaoInstalada e;
    e.bundle = std::move(bundle);
    e.local = std::move(local);
    e.pasta = std::move(pasta);
    // Reads e.pasta because the parameter has already been moved from.
    e.caminho = "/x/" + e.pasta;
    e.link = link;
    return e;
}

TEST(Regras, CopiasDoAppEExternas) {
    const std::string b = "com.quintaver.kvanta";
    EXPECT_TRUE(eh_copia_do_app(copia(b, "usuario", b)));
    // Folder case is ignored, but the place must match exactly, as "Usuario" shows.
    EXPECT_TRUE(eh_copia_do_app(copia(b, "usuario", "COM.QUINTAVER.KVANTA")));
    EXPECT_FALSE(eh_copia_do_app(copia(b, "comum", b)));
    EXPECT_FALSE(eh_copia_do_app(copia(b, "usuario", "kvanta")));
    EXPECT_FALSE(eh_copia_do_app(copia(b, "Usuario", b)));

    EXPECT_TRUE(eh_copia_externa(b, copia(b, "comum", b)));
    EXPECT_TRUE(eh_copia_externa(b, copia(b, "usuario", "kvanta-antiga")));
    EXPECT_FALSE(eh_copia_externa(b, copia(b, "usuario", b)));
    // Only the link flag differs from the first external case.
    EXPECT_FALSE(eh_copia_externa(b, copia(b, "comum", b, true)));
    EXPECT_FALSE(eh_copia_externa(b, copia("com.quintaver.kvanta2", "comum", b)));
}

TEST(Regras, BundleDoSlug) {
    EXPECT_EQ(bundle_do_slug("kvanta-free"), "com.quintaver.kvanta");
    EXPECT_EQ(bundle_do_slug("kvanta"), "com.quintaver.kvanta");
    // "-free" is dropped only at the very end; here the hyphen stays, so the resulting bundle id
    // is invalid.
    EXPECT_EQ(bundle_do_slug("kvanta-free2"), "com.quintaver.kvanta-free2");
    EXPECT_FALSE(validar_bundle(bundle_do_slug("kvanta-free2")));
}

}  // namespace
}  // namespace quintaver::extensions
