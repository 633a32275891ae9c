/*
 * Tests what the program does around its start, its window and its background cycle: the presence
 * text, the protocol registration, the clearing of interrupted writes, closing with a queue, and
 * one tick. The tests work on real files under pasta_dados() and on the current user's registry
 * branch, through the platform layer. They share that data folder, so several of them remove what
 * they wrote or delete the old file before writing. Aplicacao is built without a shell, and a fake
 * window stands in for the real one.
 */
#include <gtest/gtest.h>

#include "apoio/ambiente.h"
#include "core/dados.h"
#include "core/fila.h"
#include "core/sessao.h"
#include "core/versao.h"
#include "plataforma/plataforma.h"
#include "programa/laco.h"
#include "programa/preparar.h"
#include "site/estado.h"

namespace quintaver::programa {
namespace {

using namespace core;

class JanelaFalsa final : public janela::JanelaWeb {
  public:
    const std::string& rotulo() const override { return rotulo_; }
    Resultado<void> minimizar() override {
        ++minimizadas;
        return {};
    }
    Resultado<void> desminimizar() override { return {}; }
    Resultado<void> mostrar() override { return {}; }
    Resultado<void> focar() override { return {}; }
    Resultado<void> pedir_atencao() override { return {}; }
    int minimizadas = 0;

  private:
    std::string rotulo_ = "main";
};

TEST(Preparar, PresencaEComandoDoProtocolo) {
    EXPECT_EQ(conteudo_presenca("/opt/Quintaver App/quintaver"),
              R"({"protocol":true,"exe":"/opt/Quintaver App/quintaver","versao":")" + std::string(VERSAO) +
                  R"("})");
    // A path byte that is not UTF-8 cannot go into JSON as it is, so \xFF comes out as U+FFFD, the
    // three bytes EF BF BD.
    EXPECT_EQ(
        conteudo_presenca("/opt/q\xFFx"),
        "{\"protocol\":true,\"exe\":\"/opt/q\xEF\xBF\xBDx\",\"versao\":\"" + std::string(VERSAO) + "\"}");
    // Both parts are quoted: the path may hold blanks, as here, and the shell puts the opened link
    // in place of %1, which must arrive as one argument.
    EXPECT_EQ(comando_protocolo("/opt/a b/quintaver"), R"("/opt/a b/quintaver" "%1")");
}

TEST(Preparar, RegistroDoProtocoloReescreveOCaminho) {
    using plataforma::ChaveRegistro;
    using plataforma::RaizRegistro;
    // Registering twice stands for a program that moved: the second call must replace the command
    // the first one wrote.
    ASSERT_TRUE(registrar_protocolo("/antigo/quintaver"));
    ASSERT_TRUE(registrar_protocolo("/novo/quintaver"));
    auto chave = ChaveRegistro::abrir(RaizRegistro::usuario_atual, "Software\\Classes\\quintaver");
    ASSERT_TRUE(chave);
    EXPECT_EQ(chave->ler("")->como_texto(), "URL:Quintaver App");
    // Windows treats the key as a URL scheme because this value exists; its content stays empty.
    EXPECT_EQ(chave->ler("URL Protocol")->como_texto(), "");
    auto comando = ChaveRegistro::abrir(RaizRegistro::usuario_atual,
                                        "Software\\Classes\\quintaver\\shell\\open\\command");
    ASSERT_TRUE(comando);
    EXPECT_EQ(comando->ler("")->como_texto(), R"("/novo/quintaver" "%1")");
}

// What writes interrupted by a kill or a power cut left beside the data files goes at start; a live
// process's write in progress and every other file stay.
TEST(Preparar, InicioApagaGravacoesInterrompidas) {
    const std::filesystem::path dados = pasta_dados();
    std::filesystem::remove_all(dados);
    // The largest multiple of four in 32 bits; it takes the place of a process that has ended.
    constexpr std::uint32_t ENCERRADO = 4294967294u;  // no process can have it
    const std::uint32_t vivo = plataforma::id_processo();
    // One leftover for each data file whose temporary names are cleared, with varied sequence
    // numbers to show that the number does not matter.
    const std::filesystem::path largados[] = {caminho_temporario(caminho_fila(), ENCERRADO, 0),
                                              caminho_temporario(caminho_sessao(), ENCERRADO, 3),
                                              caminho_temporario(dados / "conferir.json", ENCERRADO, 1),
                                              caminho_temporario(dados / "presenca.json", ENCERRADO, 2),
                                              caminho_temporario(dados / "mostrar.pedido", ENCERRADO, 5)};
    // What must survive: a write whose process is alive (this one), a process number with leading
    // zeros, the temporary of a file outside the known names, and two finished data files.
    const std::filesystem::path ficam[] = {
        caminho_temporario(caminho_fila(), vivo, 9), dados / "fila.tmp-007-1",
        caminho_temporario(dados / "outro.json", ENCERRADO, 1), dados / "fila.json", dados / "sessao.bin"};
    for (const auto& arquivo : largados) testes::gravar_arquivo(arquivo, "x");
    for (const auto& arquivo : ficam) testes::gravar_arquivo(arquivo, "x");
    limpar_gravacoes_interrompidas();
    for (const auto& arquivo : largados) EXPECT_FALSE(std::filesystem::exists(arquivo)) << arquivo;
    for (const auto& arquivo : ficam) EXPECT_TRUE(std::filesystem::exists(arquivo)) << arquivo;
    std::filesystem::remove_all(dados);
}

TEST(Preparar, FecharComFilaMinimiza) {
    Estado estado;
    Aplicacao app(estado);  // no shell: the event is dropped
    const auto fila = pasta_dados() / "fila.json";
    struct Caso {
        const char* conteudo;  // nullptr: no file
        bool impedido;
    };
    // Only a readable queue with a valid slug holds the window. No file, an empty list, broken
    // JSON and the refused slug "Abc" all let it close.
    const Caso casos[] = {
        {nullptr, false}, {"[]", false}, {"[\"abc\"", false}, {"[\"Abc\"]", false}, {"[\"abc\"]", true}};
    for (const auto& caso : casos) {
        // Cleared on each round, so the case without a file does not see the previous one's queue.
        std::filesystem::remove(fila);
        if (caso.conteudo) {
            ASSERT_TRUE(gravar_atomico(fila, caso.conteudo));
        }
        JanelaFalsa janela;
        janela::EventoJanela evento{janela::TipoEventoJanela::pedido_fechar};
        ao_evento_janela(app, janela, evento);
        EXPECT_EQ(evento.impedir_fechamento, caso.impedido) << (caso.conteudo ? caso.conteudo : "(none)");
        // A prevented closing turns into exactly one minimize; an allowed one does not touch the
        // window.
        EXPECT_EQ(janela.minimizadas, caso.impedido ? 1 : 0);
    }
    // Without a shell there is no main window, and emitting reports failure instead of crashing.
    EXPECT_EQ(janela_principal(app), nullptr);
    EXPECT_FALSE(app.emitir("fila", serializar_estado_fila(EstadoFila{})));
}

TEST(CicloDeFundo, NovosNaFila) {
    // The result keeps the order of the second list, the current queue: "a" and "b" were known, so
    // "c" and "d" remain.
    EXPECT_EQ(novos_na_fila({"a", "b"}, {"b", "c", "a", "d"}), (std::vector<std::string>{"c", "d"}));
    // A slug that left the queue is not news.
    EXPECT_TRUE(novos_na_fila({"a"}, {}).empty());
}

TEST(CicloDeFundo, TiqueApagaOPedidoDeMostrarEGuardaAFila) {
    Estado estado;
    Aplicacao app(estado);
    ASSERT_TRUE(gravar_atomico(pasta_dados() / "mostrar.pedido", "1"));
    ASSERT_TRUE(gravar_atomico(pasta_dados() / "fila.json", R"(["abc"])"));
    EstadoCiclo ciclo;
    AmbienteAplicacao ambiente(app);
    executar_tique(ambiente, ciclo);
    EXPECT_FALSE(std::filesystem::exists(pasta_dados() / "mostrar.pedido"));
    // The tick remembers the queue it saw, which is what the next comparison starts from.
    EXPECT_EQ(ciclo.ultima_fila, (std::vector<std::string>{"abc"}));
    std::filesystem::remove(pasta_dados() / "fila.json");
}

}  // namespace
}  // namespace quintaver::programa
