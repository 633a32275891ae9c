/*
 * Checks where the program keeps its data, how it replaces a data file in one step and how it
 * reads the clock. A write goes to a temporary file named after the target, the process id and a
 * series number, which is then renamed over the target; the tests therefore look at the target's
 * bytes and at what else is left in its folder. Failures come from real obstacles on disk or from
 * the file hook in plataforma, which stays set until it is cleared, so each test that sets it also
 * clears it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "apoio/ambiente.h"
#include "apoio/gravador_arquivo.h"
#include "core/dados.h"
#include "core/i18n.h"
#include "plataforma/plataforma.h"

namespace quintaver::core {
namespace {

namespace fs = std::filesystem;

TEST(Dados, PastaDadosSobLocalAppDataOuTemporaria) {
    testes::PastaTemporaria pasta;
    {
        testes::VariavelTemporaria local("LOCALAPPDATA", pasta.caminho().string());
        EXPECT_EQ(pasta_dados(), pasta.caminho() / "Quintaver" / "App");
    }
    {
        testes::VariavelTemporaria local("LOCALAPPDATA", nullptr);
        EXPECT_EQ(pasta_dados(), plataforma::pasta_temporaria() / "Quintaver" / "App");
    }
    EXPECT_FALSE(fs::exists(pasta.caminho() / "Quintaver"));  // never created in advance
}

TEST(Dados, NomeTemporario) {
    // The suffix takes the place of the extension instead of following it, so fila.json becomes
    // fila.tmp-4242-0; a name without an extension just gains it.
    EXPECT_EQ(caminho_temporario("/d/fila.json", 4242, 0), fs::path("/d/fila.tmp-4242-0"));
    EXPECT_EQ(caminho_temporario("/d/mostrar.pedido", 4242, 17), fs::path("/d/mostrar.tmp-4242-17"));
    EXPECT_EQ(caminho_temporario("/d/semextensao", 7, 1), fs::path("/d/semextensao.tmp-7-1"));
}

TEST(Dados, GravarAtomicoCriaPastasESubstitui) {
    testes::PastaTemporaria pasta;
    const fs::path alvo = pasta.caminho() / "a" / "b" / "conferir.json";
    ASSERT_TRUE(gravar_atomico(alvo, "primeiro"));
    EXPECT_EQ(testes::ler_arquivo(alvo), "primeiro");
    // The content goes by its length: a NUL in the middle must not end it, and the longer first
    // text must not show through after the third byte.
    ASSERT_TRUE(gravar_atomico(alvo, std::string_view("x\0y", 3)));
    EXPECT_EQ(testes::ler_arquivo(alvo), std::string("x\0y", 3));
    // Only the target is left behind.
    std::size_t entradas = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(alvo.parent_path())) ++entradas;
    EXPECT_EQ(entradas, 1u);
}

TEST(Dados, GravarAtomicoFalhaSemPerderOAlvo) {
    testes::PastaTemporaria pasta;
    // A parent that is a file.
    testes::gravar_arquivo(pasta.caminho() / "arquivo", "x");
    // The folder that should hold fila.json is a regular file, so it can neither be created nor
    // entered.
    auto r = gravar_atomico(pasta.caminho() / "arquivo" / "fila.json", "[]");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().texto.empty());

    // A rename that cannot replace the target (a non-empty folder): the temporary file is removed.
    const fs::path alvo = pasta.caminho() / "conferir.json";
    testes::gravar_arquivo(alvo / "dentro", "y");
    ASSERT_FALSE(gravar_atomico(alvo, "{}"));
    for (const auto& e : fs::directory_iterator(pasta.caminho()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    EXPECT_EQ(testes::ler_arquivo(alvo / "dentro"), "y");
}

// Each step of the write failing as a disk would (the rename that commits it included): the file that
// was there stays whole and no temporary file is left.
TEST(Dados, GravarAtomicoQueFalhaEmQualquerPassoDeixaOAntigoInteiro) {
    testes::PastaTemporaria pasta;
    const fs::path alvo = pasta.caminho() / "fila.json";
    testes::gravar_arquivo(alvo, R"(["abc"])");
    const std::error_code cheio = std::make_error_code(std::errc::no_space_on_device);
    using enum plataforma::OperacaoArquivo;
    for (const auto passo : {criar_pastas, gravar, renomear}) {
        // Only the step under test fails; an empty error code lets the others go ahead, so each
        // round gets as far as that step.
        plataforma::definir_gancho_arquivo([&](plataforma::OperacaoArquivo feita, const fs::path&) {
            return feita == passo ? cheio : std::error_code();
        });
        auto r = gravar_atomico(alvo, R"(["abc","def"])");
        // Cleared before the asserts: the hook refers to the loop's own variables, and a failing
        // ASSERT leaves the test at once, which would keep it set for later tests.
        plataforma::definir_gancho_arquivo({});
        ASSERT_FALSE(r) << static_cast<int>(passo);
        EXPECT_NE(r.error().texto.find(cheio.message()), std::string::npos) << r.error().texto;
        EXPECT_EQ(testes::ler_arquivo(alvo), R"(["abc"])");
        for (const auto& e : fs::directory_iterator(pasta.caminho()))
            EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
}

// The rename is the write: it is forced to the disk (its folder flushed) before the write answers.
TEST(Dados, GravarAtomicoForcaARenomeacaoAoDisco) {
    testes::PastaTemporaria pasta;
    const fs::path alvo = pasta.caminho() / "sessao.bin";
    testes::GravadorArquivo gravador;
    ASSERT_TRUE(gravar_atomico(alvo, "novo"));
    const auto passos = gravador.passos();
    // size() is unsigned, so with fewer than two steps the index below would wrap round to a huge
    // number.
    ASSERT_GE(passos.size(), 2u);
    using enum plataforma::OperacaoArquivo;
    // Order is the point here: flushing the folder before the rename would not cover the new name.
    EXPECT_EQ(passos[passos.size() - 2].operacao, renomear);
    EXPECT_EQ(passos.back(), (testes::GravadorArquivo::Passo{sincronizar_pasta, pasta.caminho()}));
}

// Only the exact names of this scheme for the given data file; the writer's process id comes back.
TEST(Dados, ProcessoDoTemporario) {
    const fs::path fila = "/d/fila.json";
    struct Caso {
        std::string nome;
        std::optional<std::uint32_t> pid;
    };
    // The second row holds the largest 32-bit process id and the largest 64-bit series; one more
    // in the id is refused instead of wrapping to 0. The third row feeds back a name made by
    // caminho_temporario, which ties the reader to the writer.
    const Caso casos[] = {
        {"fila.tmp-4242-0", 4242u},
        {"fila.tmp-4294967295-18446744073709551615", 4294967295u},
        {caminho_temporario(fila, 17, 3).filename().string(), 17u},
        {"fila.json", std::nullopt},
        {"fila.tmp-4242", std::nullopt},
        {"fila.tmp-4242-", std::nullopt},
        {"fila.tmp--1", std::nullopt},
        {"fila.tmp-042-1", std::nullopt},         // not a name the scheme gives
        {"fila.tmp-4294967296-1", std::nullopt},  // past a process id
        {"fila.tmp-1-2-3", std::nullopt},
        {"fila.tmp-1-2.json", std::nullopt},
        {"outra.tmp-1-2", std::nullopt},  // another file's
        {"xfila.tmp-1-2", std::nullopt},
    };
    for (const auto& caso : casos) EXPECT_EQ(processo_do_temporario(caso.nome, fila), caso.pid) << caso.nome;
}

TEST(Dados, GravarAtomicoPulaTemporarioDeixadoPorOutroProcesso) {
    testes::PastaTemporaria pasta;
    const fs::path alvo = pasta.caminho() / "fila.json";
    // What an ended process with this process's id may have left, for the next few names.
    for (std::uint64_t serie = 0; serie < 256; ++serie)
        testes::gravar_arquivo(caminho_temporario(alvo, plataforma::id_processo(), serie), "resto");
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(gravar_atomico(alvo, "[\"a\"]"));
        EXPECT_EQ(testes::ler_arquivo(alvo), "[\"a\"]");
    }
}

// Threads of one process writing the same file at once: every read sees one whole write.
TEST(Dados, GravacoesSimultaneasNuncaDeixamArquivoPartido) {
    testes::PastaTemporaria pasta;
    const fs::path alvo = pasta.caminho() / "fila.json";
    // The two contents differ in length and in letter, so a truncated or mixed file equals neither
    // of them.
    const std::string a = "[" + std::string(20000, 'a') + "]";
    const std::string b = "[" + std::string(30000, 'b') + "]";
    // Written before the threads start, so the reader has a whole file to find from its first
    // turn.
    ASSERT_TRUE(gravar_atomico(alvo, a));
    std::atomic<int> falhas{0};
    std::atomic<bool> fim{false};
    auto escritor = [&](const std::string& conteudo) {
        for (int i = 0; i < 1000; ++i)
            if (!gravar_atomico(alvo, conteudo)) ++falhas;
    };
    std::thread t1(escritor, std::cref(a));
    std::thread t2(escritor, std::cref(b));
    std::thread leitor([&] {
        int partidos = 0;
        while (!fim) {
            const auto lido = plataforma::ler_arquivo(alvo);
            // A read that fails is not counted as torn: only bytes that were read and match
            // neither content are.
            if (lido && *lido != a && *lido != b) ++partidos;
        }
        EXPECT_EQ(partidos, 0);
    });
    t1.join();
    t2.join();
    // Set only after both writers have ended, so the reader keeps looking for as long as writes
    // are going on.
    fim = true;
    leitor.join();
    EXPECT_EQ(falhas, 0);
    const std::string final = testes::ler_arquivo(alvo);
    EXPECT_TRUE(final == a || final == b);
    std::size_t entradas = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(pasta.caminho())) ++entradas;
    EXPECT_EQ(entradas, 1u);
}

TEST(Dados, LerParaAlterarDistingueAusenteDeIlegivel) {
    testes::PastaTemporaria pasta;
    const fs::path alvo = pasta.caminho() / "conferir.json";
    auto ausente = ler_para_alterar(alvo);
    ASSERT_TRUE(ausente);
    // A missing file is a success with no content, which lets a caller begin a new one. A file
    // that is there but cannot be read has to be an error, or the caller would take it for missing
    // and write over it.
    EXPECT_EQ(*ausente, std::nullopt);
    testes::gravar_arquivo(alvo, "[]");
    EXPECT_EQ(ler_para_alterar(alvo).value(), "[]");

    const std::error_code eio = std::make_error_code(std::errc::io_error);
    // Here each file operation fails with the same error, although the file exists and was read
    // just before.
    plataforma::definir_gancho_arquivo([&](plataforma::OperacaoArquivo, const fs::path&) { return eio; });
    auto ilegivel = ler_para_alterar(alvo);
    plataforma::definir_gancho_arquivo({});
    ASSERT_FALSE(ilegivel);
    EXPECT_EQ(ilegivel.error().texto,
              traduzir_com("ler {pasta}: {e}", {{"pasta", alvo.string()}, {"e", eio.message()}}));
}

TEST(Dados, RelogioEmMilissegundosCortados) {
    using namespace std::chrono;
    // 1,999,500 microseconds are 1999.5 ms, which has to be cut to 1999 and not rounded to 2000.
    // The cast is needed because the clock's own tick differs between standard libraries.
    const system_clock::time_point instante{duration_cast<system_clock::duration>(microseconds(1'999'500))};
    EXPECT_EQ(milissegundos_unix(instante), 1999);
    EXPECT_EQ(milissegundos_unix(system_clock::time_point{}), 0);
    const auto antes = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const auto agora = agora_ms();
    EXPECT_GE(agora, antes);
    // The five seconds leave room for a slow machine while still catching a wrong unit, such as
    // seconds or microseconds.
    EXPECT_LT(agora - antes, 5000);
}

}  // namespace
}  // namespace quintaver::core
