#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apoio/ambiente.h"
#include "apoio/processo_teste.h"
#include "core/dados.h"
#include "core/fila.h"
#include "core/i18n.h"

namespace quintaver::core {
namespace {

namespace fs = std::filesystem;
using Lista = std::vector<std::string>;

class Fila : public ::testing::Test {
  protected:
    testes::PastaTemporaria pasta;
    testes::VariavelTemporaria local{"LOCALAPPDATA", pasta.caminho().string()};
    fs::path arquivo() const { return pasta.caminho() / "Quintaver" / "App" / "fila.json"; }
};

TEST_F(Fila, LeituraDoArquivo) {
    struct Caso {
        std::string conteudo;
        Lista esperada;
    };
    const Caso casos[] = {
        {R"(["abc","Abc","a_b","abc",""])", {"abc", "abc"}},
        {R"(["abc",7])", {}},
        {R"(["abc"] x)", {}},
        {R"(["abc"]])", {}},
        {"", {}},
        {"   ", {}},
        {R"({"fila":["abc"]})", {}},
        {"7", {}},
        {"null", {}},
        {R"(["abc",["d"]])", {}},
        {R"(["abc",null])", {}},
        {"[\"abc\"]\n", {"abc"}},
        {" \t\r\n[\"abc\", \"x-1\"]\r\n ", {"abc", "x-1"}},
        {"\xEF\xBB\xBF[\"abc\"]", {}},
        {"[\"abc\",\"\xC3\x28\"]", {}},  // not UTF-8
        {"[\"ab\xFF\"]", {}},
        {R"(["\u0061bc","b\"c"])", {"abc"}},
        {R"(["a234567890123456789012345678901234567890","a2345678901234567890123456789012345678901"])",
         {"a234567890123456789012345678901234567890"}},
        {"[]", {}},
        {"[\"a\"] // c", {}},
    };
    for (const auto& caso : casos) {
        testes::gravar_arquivo(arquivo(), caso.conteudo);
        EXPECT_EQ(ler_arquivo_fila(arquivo()), caso.esperada) << caso.conteudo;
    }
    fs::remove(arquivo());
    EXPECT_EQ(ler_fila(), Lista{});
    fs::create_directories(arquivo());  // a folder in its place
    EXPECT_EQ(ler_fila(), Lista{});
}

TEST_F(Fila, EnfileirarReescreveCompacto) {
    enfileirar("abc-1");
    EXPECT_EQ(testes::ler_arquivo(arquivo()), R"(["abc-1"])");
    testes::gravar_arquivo(arquivo(), " [ \"abc-1\" ,\n \"Ruim\", \"b\" ]\n");
    enfileirar("abc-1");
    EXPECT_EQ(testes::ler_arquivo(arquivo()), R"(["abc-1","b"])");
    enfileirar("c");
    EXPECT_EQ(ler_fila(), (Lista{"abc-1", "b", "c"}));
    // A broken file is replaced by what the reader gave.
    testes::gravar_arquivo(arquivo(), "[\"abc\", 7]");
    enfileirar("d");
    EXPECT_EQ(testes::ler_arquivo(arquivo()), R"(["d"])");
}

TEST_F(Fila, TirarDaFila) {
    tirar_da_fila("abc");  // missing file: the folder and "[]" are created
    EXPECT_EQ(testes::ler_arquivo(arquivo()), "[]");
    testes::gravar_arquivo(arquivo(), R"(["abc","b","abc","Q"])");
    tirar_da_fila("abc");
    EXPECT_EQ(testes::ler_arquivo(arquivo()), R"(["b"])");
    tirar_da_fila("zz");
    EXPECT_EQ(testes::ler_arquivo(arquivo()), R"(["b"])");
}

TEST_F(Fila, GravarFilaFalhaQuandoNaoDa) {
    testes::gravar_arquivo(pasta.caminho() / "Quintaver", "um arquivo no lugar da pasta");
    EXPECT_FALSE(gravar_fila(arquivo(), {"a"}));
    enfileirar("a");  // dropped silently
    EXPECT_EQ(ler_fila(), Lista{});
}

TEST(EstadoFila, SerializadoNaOrdemDasChaves) {
    EXPECT_EQ(serializar_estado_fila({{"a", "b"}, {"AfterFX.exe"}}).dump(),
              R"({"fila":["a","b"],"hostsAbertos":["AfterFX.exe"]})");
    EXPECT_EQ(serializar_estado_fila({}).dump(), R"({"fila":[],"hostsAbertos":[]})");
}

TEST(HostsFechados, TextoECodigoDaRecusa) {
    using L = std::vector<std::string>;
    EXPECT_TRUE(recusar_hosts_abertos(L{}));
    const std::string modelo = "Feche o Premiere e o After Effects antes ({abertos} aberto).";
    const std::pair<L, std::string> casos[] = {
        {{"AfterFX.exe"}, "AfterFX.exe"},
        {{"Adobe Premiere Pro.exe", "afterfx.exe"}, "Adobe Premiere Pro.exe, afterfx.exe"},
    };
    for (const auto& [hosts, abertos] : casos) {
        auto r = recusar_hosts_abertos(hosts);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().mensagem, traduzir_com(modelo, {{"abertos", abertos}}));
        EXPECT_EQ(r.error().codigo, std::optional<std::string>("host_aberto"));
    }
    EXPECT_EQ(traduzir_com(modelo, {{"abertos", "AfterFX.exe"}}, Idioma::ingles),
              "Close Premiere and After Effects first (AfterFX.exe open).");
}

}  // namespace
}  // namespace quintaver::core
