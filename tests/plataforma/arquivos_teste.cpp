/*
 * Checks link detection, recognition of busy-file errors and copying over an existing file, using
 * real entries in a temporary folder.
 */
#include <gtest/gtest.h>

#include "apoio/ambiente.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {
namespace {

namespace fs = std::filesystem;

TEST(Arquivos, LinkNaoESeguido) {
    testes::PastaTemporaria pasta;
    fs::create_directory(pasta.caminho() / "real");
    fs::create_directory_symlink(pasta.caminho() / "real", pasta.caminho() / "atalho");
    fs::create_symlink(pasta.caminho() / "sumiu", pasta.caminho() / "quebrado");
    EXPECT_TRUE(eh_link(pasta.caminho() / "atalho"));
    // The target is missing, yet the answer is true: the link itself is looked at, not what it
    // points to.
    EXPECT_TRUE(eh_link(pasta.caminho() / "quebrado"));
    EXPECT_FALSE(eh_link(pasta.caminho() / "real"));
    EXPECT_FALSE(eh_link(pasta.caminho() / "nada"));
}

TEST(Arquivos, ErroEmUso) {
    EXPECT_TRUE(erro_em_uso(std::make_error_code(std::errc::device_or_resource_busy)));
    // ETXTBSY arrives in the system category, not the generic one used above.
    EXPECT_TRUE(erro_em_uso(std::error_code(ETXTBSY, std::system_category())));
    EXPECT_FALSE(erro_em_uso(std::make_error_code(std::errc::permission_denied)));
    EXPECT_FALSE(erro_em_uso(std::error_code()));
}

TEST(Arquivos, CopiaSobrescreve) {
    testes::PastaTemporaria pasta;
    testes::gravar_arquivo(pasta.caminho() / "a", "novo");
    // The old text is longer than the new, so without truncation the result would be "novoo e mais
    // longo".
    testes::gravar_arquivo(pasta.caminho() / "b", "velho e mais longo");
    ASSERT_TRUE(copiar_arquivo(pasta.caminho() / "a", pasta.caminho() / "b"));
    EXPECT_EQ(testes::ler_arquivo(pasta.caminho() / "b"), "novo");
    auto falhou = copiar_arquivo(pasta.caminho() / "nada", pasta.caminho() / "c");
    ASSERT_FALSE(falhou);
    EXPECT_FALSE(falhou.error().texto.empty());
    // A missing source must not leave an empty destination behind.
    EXPECT_FALSE(fs::exists(pasta.caminho() / "c"));
}

}  // namespace
}  // namespace quintaver::plataforma
