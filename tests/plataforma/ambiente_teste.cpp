#include <gtest/gtest.h>

#include <cstdlib>

#include "apoio/ambiente.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {
namespace {

using testes::VariavelTemporaria;

TEST(Ambiente, VariavelVaziaContaComoAusente) {
    VariavelTemporaria a("QV_TESTE_A", std::string("valor"));
    VariavelTemporaria b("QV_TESTE_B", std::string(""));
    VariavelTemporaria c("QV_TESTE_C", nullptr);
    EXPECT_EQ(variavel("QV_TESTE_A"), "valor");
    EXPECT_EQ(variavel("QV_TESTE_B"), std::nullopt);
    EXPECT_EQ(variavel("QV_TESTE_C"), std::nullopt);
}

TEST(Ambiente, PreencherSoCompletaAsAusentes) {
    VariavelTemporaria casa("HOME", std::string("/casa/ana"));
    VariavelTemporaria usuario("USER", std::string("ana"));
    VariavelTemporaria config("XDG_CONFIG_HOME", nullptr);
    VariavelTemporaria dados("XDG_DATA_HOME", std::string("/dados/ana"));
    VariavelTemporaria appdata("APPDATA", nullptr);
    VariavelTemporaria local("LOCALAPPDATA", std::string(""));  // empty counts as unset
    VariavelTemporaria perfil("USERPROFILE", std::string("/ja/definido"));
    VariavelTemporaria nome("USERNAME", nullptr);
    VariavelTemporaria pf("ProgramFiles", nullptr);
    VariavelTemporaria pw("ProgramW6432", std::string("/meus/programas"));
    VariavelTemporaria comum("CommonProgramFiles(x86)", nullptr);

    preencher_variaveis_windows();

    EXPECT_EQ(variavel("APPDATA"), "/casa/ana/.config");
    EXPECT_EQ(variavel("LOCALAPPDATA"), "/dados/ana");
    EXPECT_EQ(variavel("USERPROFILE"), "/ja/definido");
    EXPECT_EQ(variavel("USERNAME"), "ana");
    EXPECT_EQ(variavel("ProgramFiles"), "/opt");
    EXPECT_EQ(variavel("ProgramW6432"), "/meus/programas");
    EXPECT_EQ(variavel("CommonProgramFiles(x86)"), "/usr/local/lib");
}

TEST(Ambiente, PastaXdgRelativaEIgnorada) {
    VariavelTemporaria casa("HOME", std::string("/casa/ana"));
    VariavelTemporaria config("XDG_CONFIG_HOME", std::string("relativa/config"));
    VariavelTemporaria dados("XDG_DATA_HOME", nullptr);
    VariavelTemporaria appdata("APPDATA", nullptr);
    VariavelTemporaria local("LOCALAPPDATA", nullptr);
    preencher_variaveis_windows();
    EXPECT_EQ(variavel("APPDATA"), "/casa/ana/.config");
    EXPECT_EQ(variavel("LOCALAPPDATA"), "/casa/ana/.local/share");
}

TEST(Ambiente, JuntarCaminhoWindows) {
    EXPECT_EQ(juntar_windows("/opt", "Adobe\\Common\\Plug-ins\\7.0\\MediaCore\\Quintaver"),
              std::filesystem::path("/opt/Adobe/Common/Plug-ins/7.0/MediaCore/Quintaver"));
    EXPECT_EQ(juntar_windows("/opt", "\\a\\\\b\\"), std::filesystem::path("/opt/a/b"));
    EXPECT_EQ(juntar_windows("/opt", ""), std::filesystem::path("/opt"));
    EXPECT_EQ(pasta_programas_padrao(), std::filesystem::path("/opt"));
}

TEST(Ambiente, PastaTemporariaSegueTmpdir) {
    testes::PastaTemporaria pasta;
    VariavelTemporaria tmp("TMPDIR", pasta.caminho().string());
    EXPECT_EQ(pasta_temporaria(), pasta.caminho());
}

}  // namespace
}  // namespace quintaver::plataforma
