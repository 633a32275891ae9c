#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "apoio/ambiente.h"
#include "apoio/processo_teste.h"
#include "core/dados.h"
#include "core/fila.h"
#include "core/i18n.h"
#include "plataforma/plataforma.h"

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

// What may stand in the queue's place: none of it blocks, and each gives the empty queue; the next
// change replaces a file it can replace and leaves alone what it cannot.
TEST_F(Fila, PipePastaOuNulNoLugarDaFila) {
    using namespace std::string_literals;
    struct Caso {
        const char* nome;
        void (*preparar)(const fs::path& arquivo);
        std::string depois_de_enfileirar;  // empty: fila.json cannot be replaced
    };
    const Caso casos[] = {
        {"pipe", [](const fs::path& a) { ASSERT_EQ(::mkfifo(a.c_str(), 0600), 0); }, R"(["d"])"},
        {"folder", [](const fs::path& a) { fs::create_directories(a / "x"); }, ""},
        {"NUL after the array", [](const fs::path& a) { testes::gravar_arquivo(a, "[\"abc\"]\0[\"x\"]"s); },
         R"(["d"])"},
        {"NUL inside the array", [](const fs::path& a) { testes::gravar_arquivo(a, "[\"abc\",\0\"x\"]"s); },
         R"(["d"])"},
        {"device link", [](const fs::path& a) { fs::create_symlink("/dev/zero", a); }, R"(["d"])"},
    };
    for (const auto& caso : casos) {
        fs::remove_all(arquivo());
        fs::create_directories(arquivo().parent_path());
        caso.preparar(arquivo());
        EXPECT_EQ(ler_fila(), Lista{}) << caso.nome;
        enfileirar("d");
        if (caso.depois_de_enfileirar.empty()) {
            EXPECT_TRUE(fs::is_directory(arquivo())) << caso.nome;
        } else {
            EXPECT_EQ(testes::ler_arquivo(arquivo()), caso.depois_de_enfileirar) << caso.nome;
        }
    }
}

// A queue file that is there but cannot be read (an I/O error) is left byte for byte as it is by both
// changes: rewriting it from the empty queue would drop every other slug.
TEST_F(Fila, ArquivoIlegivelNaoEReescrito) {
    const std::string antes = R"(["abc","def"])";
    testes::gravar_arquivo(arquivo(), antes);
    const std::error_code eio = std::make_error_code(std::errc::io_error);
    plataforma::definir_gancho_arquivo([&](plataforma::OperacaoArquivo operacao, const fs::path& caminho) {
        return operacao == plataforma::OperacaoArquivo::ler && caminho == arquivo() ? eio : std::error_code();
    });
    enfileirar("ghi");
    tirar_da_fila("abc");
    plataforma::definir_gancho_arquivo({});
    EXPECT_EQ(testes::ler_arquivo(arquivo()), antes);
    auto lido = ler_para_alterar(arquivo());
    ASSERT_TRUE(lido);
    EXPECT_EQ(*lido, antes);

    // Readable again: both changes go through.
    enfileirar("ghi");
    tirar_da_fila("abc");
    EXPECT_EQ(ler_fila(), (Lista{"def", "ghi"}));
}

// Threads of one process change the queue at once, as the loop, a command and the page do.
TEST_F(Fila, MudancasSimultaneasNaoSePerdem) {
    constexpr int por_thread = 60;
    auto slug = [](int t, int i) { return "t" + std::to_string(t) + "-" + std::to_string(i); };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < por_thread; ++i) {
                enfileirar(slug(t, i));
                // Every other slug is taken out again at once, racing the other threads' appends.
                if (i % 2 == 1) tirar_da_fila(slug(t, i));
            }
        });
    for (auto& t : threads) t.join();
    const auto fila = ler_fila();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < por_thread; ++i) {
            const bool fica = i % 2 == 0;
            EXPECT_EQ(std::count(fila.begin(), fila.end(), slug(t, i)), fica ? 1 : 0) << slug(t, i);
        }
    EXPECT_TRUE(fs::is_regular_file(caminho_trava_fila()));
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

}  // namespace
}  // namespace quintaver::core
