/*
 * Runs small shell commands through executar_elevado and checks what becomes of their exit. With
 * true as the third argument the program is started directly; with false it goes through an
 * elevator program, here a script written by elevador. Either way the command's own exit status
 * comes back as a number, while a run that yields none gives a MotivoElevacao.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "apoio/ambiente.h"
#include "plataforma/linux/interno.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {
namespace {

namespace fs = std::filesystem;

// The script exits with 77 only if both comparisons hold; an argument split at its space or
// stripped of its quotes would end it with 1.
TEST(Elevacao, DiretoDevolveOStatusSemMudarEPassaOsArgumentos) {
    // sh -c SCRIPT NAME ARG...: the script sees the arguments exactly as given.
    auto r = interno::executar_elevado(
        "/bin/sh", {"-c", "[ \"$1\" = 'a b' ] && [ \"$2\" = '\"c\"' ] && exit 77", "x", "a b", "\"c\""},
        true);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 77u);
    auto zero = interno::executar_elevado("/bin/sh", {"-c", "exit 0"}, true);
    ASSERT_TRUE(zero);
    EXPECT_EQ(*zero, 0u);
}

TEST(Elevacao, DiretoFalhas) {
    // The shell kills itself, so there is no exit status to return, and the signal must not be
    // passed off as a number.
    auto sinal = interno::executar_elevado("/bin/sh", {"-c", "kill -9 $$"}, true);
    ASSERT_FALSE(sinal);
    EXPECT_EQ(sinal.error().motivo, MotivoElevacao::sem_status);

    auto ausente = interno::executar_elevado("/nao/existe/programa", {}, true);
    ASSERT_FALSE(ausente);
    EXPECT_EQ(ausente.error().motivo, MotivoElevacao::nao_pediu);
    EXPECT_FALSE(ausente.error().detalhe.empty());
}

// A stand-in for pkexec: it answers with the status the test gives, or runs the program like pkexec.
fs::path elevador(const fs::path& pasta, const std::string& corpo) {
    fs::path script = pasta / "elevador";
    testes::gravar_arquivo(script, "#!/bin/sh\n" + corpo + "\n");
    // Without the execute bit the system would refuse to start the script.
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

TEST(Elevacao, PeloElevadorTraduzOsStatusDele) {
    testes::PastaTemporaria pasta;
    struct Caso {
        std::string corpo;
        std::optional<MotivoElevacao> motivo;
        std::uint32_t status;
    };
    // 126 and 127 are taken as the elevator's own answers, not the command's. With exec the
    // command replaces the script and its 13 comes through unchanged. status is read only when
    // motivo is empty.
    const Caso casos[] = {
        {"exit 126", MotivoElevacao::recusada, 0},
        {"exit 127", MotivoElevacao::nao_pediu, 0},
        {"exec \"$@\"", std::nullopt, 13},
        {"kill -9 $$", MotivoElevacao::sem_status, 0},
    };
    for (const auto& caso : casos) {
        auto script = elevador(pasta.caminho(), caso.corpo);
        auto r = interno::executar_elevado("/bin/sh", {"-c", "exit 13"}, false, script.string());
        if (caso.motivo) {
            ASSERT_FALSE(r) << caso.corpo;
            EXPECT_EQ(r.error().motivo, *caso.motivo) << caso.corpo;
        } else {
            ASSERT_TRUE(r) << caso.corpo;
            EXPECT_EQ(*r, caso.status);
        }
    }
    auto sem_elevador = interno::executar_elevado("/bin/sh", {}, false, "qv-elevador-que-nao-existe");
    ASSERT_FALSE(sem_elevador);
    EXPECT_EQ(sem_elevador.error().motivo, MotivoElevacao::nao_pediu);
}

}  // namespace
}  // namespace quintaver::plataforma
