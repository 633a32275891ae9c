/*
 * Checks how the outcome of an elevated run becomes either an exit status or a message for the
 * user. Results reach traduzir_elevacao in two ways: built by hand from a status or a
 * FalhaElevacao, and returned by executar_elevado with a script in place of the prompt. The last
 * two tests cover the direct path, which depends on both QUINTAVER_ELEVAR_DIRETO and the build
 * constant implantacao::DESENVOLVIMENTO.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "apoio/ambiente.h"
#include "core/elevado.h"
#include "core/i18n.h"
#include "implantacao/implantacao.h"
#include "plataforma/linux/interno.h"

namespace quintaver::core {
namespace {

namespace fs = std::filesystem;
using plataforma::FalhaElevacao;
using plataforma::MotivoElevacao;

TEST(Elevado, CadaMotivoDeFalhaTemOSeuTexto) {
    struct Caso {
        MotivoElevacao motivo;
        std::string pt;
        std::string en;
    };
    // An empty en leaves the English text of that case uncompared.
    const Caso casos[] = {
        {MotivoElevacao::sem_caminho, "caminho do app: sem acesso", "app path: sem acesso"},
        {MotivoElevacao::recusada, "A permissão de administrador foi recusada. Nada foi alterado.", ""},
        {MotivoElevacao::nao_pediu, "O Windows não deixou pedir permissão de administrador.", ""},
        {MotivoElevacao::sem_acompanhamento, "O instalador não pôde ser acompanhado.",
         "The installer could not be followed."},
        {MotivoElevacao::sem_status, "Não foi possível saber se o instalador terminou bem.",
         "Could not tell whether the installer finished well."},
    };
    for (const auto& c : casos) {
        // Every case carries the same detail, so the comparison below also proves that it does not
        // leak into the other four messages.
        auto r = traduzir_elevacao(tl::unexpected(FalhaElevacao{c.motivo, "sem acesso"}));
        ASSERT_FALSE(r);
        // The detail only enters the text of a missing own path.
        const std::string esperado = c.motivo == MotivoElevacao::sem_caminho
                                         ? traduzir_com("caminho do app: {e}", {{"e", "sem acesso"}})
                                         : traduzir(c.pt);
        EXPECT_EQ(r.error().texto, esperado);
        if (!c.en.empty()) {
            const auto ingles =
                c.motivo == MotivoElevacao::sem_caminho
                    ? traduzir_com("caminho do app: {e}", {{"e", "sem acesso"}}, Idioma::ingles)
                    : traduzir(c.pt, Idioma::ingles);
            EXPECT_EQ(ingles, c.en);
        }
    }
}

TEST(Elevado, StatusPassaSemMudar) {
    // A nonzero status is still a value and not an error, up to the largest 32-bit number.
    for (std::uint32_t status : {0u, 12u, 1115u, 4294967295u}) {
        auto r = traduzir_elevacao(status);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, status);
    }
}

TEST(Elevado, RecusaDoPromptPeloElevador) {
    // A stand-in for the system's prompt that answers as a refused one does.
    testes::PastaTemporaria pasta;
    const fs::path recusa = pasta.caminho() / "recusa";
    // The script ignores its arguments, so the "exit 0" command never runs; 126 is the prompt's
    // own answer.
    testes::gravar_arquivo(recusa, "#!/bin/sh\nexit 126\n");
    fs::permissions(recusa, fs::perms::owner_all);
    auto r =
        traduzir_elevacao(plataforma::interno::executar_elevado("/bin/sh", {"-c", "exit 0"}, false, recusa));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto, traduzir("A permissão de administrador foi recusada. Nada foi alterado."));
}

TEST(Elevado, DiretoSoNoDesenvolvimentoESoCom1) {
    {
        testes::VariavelTemporaria sem("QUINTAVER_ELEVAR_DIRETO", nullptr);
        EXPECT_FALSE(elevar_direto());
    }
    // Only the exact text counts: " 1" would pass a numeric parse and "11" a prefix comparison.
    for (const std::string valor : {"0", "true", " 1", "11"}) {
        testes::VariavelTemporaria v("QUINTAVER_ELEVAR_DIRETO", valor);
        EXPECT_FALSE(elevar_direto()) << valor;
    }
    testes::VariavelTemporaria um("QUINTAVER_ELEVAR_DIRETO", std::string("1"));
    // Comparing with the constant lets the test hold in both kinds of build.
    EXPECT_EQ(elevar_direto(), implantacao::DESENVOLVIMENTO);
}

TEST(Elevado, DiretoDevolveOStatusDoProprioExecutavel) {
    if (!implantacao::DESENVOLVIMENTO) GTEST_SKIP() << "only the development build runs it directly";
    // The own executable is this test program: a filter that matches nothing ends it with 0.
    testes::VariavelTemporaria um("QUINTAVER_ELEVAR_DIRETO", std::string("1"));
    // Without the filter the child would run the whole suite, this test included, and start itself
    // again.
    auto vazio = executar_elevado({"--gtest_filter=NenhumTeste.Existe"});
    ASSERT_TRUE(vazio) << vazio.error().texto;
    EXPECT_EQ(*vazio, 0u);
}

}  // namespace
}  // namespace quintaver::core
