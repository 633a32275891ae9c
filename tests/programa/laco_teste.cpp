// The background loop's start and ticks, driven without real sleeps: the queue file, the catalog (from
// the local stand-in site) and the panel files are real; hosts, install, check and window are scripted.

#include <gtest/gtest.h>

#include <filesystem>
#include <ios>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "apoio/ambiente.h"
#include "apoio/estado_no_site.h"
#include "apoio/site_simulado.h"
#include "core/dados.h"
#include "core/fila.h"
#include "extensions/local.h"
#include "programa/laco.h"
#include "site/cliente.h"
#include "site/estado.h"

namespace quintaver::programa {
namespace {

using namespace core;

namespace fs = std::filesystem;
using Lista = std::vector<std::string>;

// Writes every event as one line "<event> <payload>".
class Anotador : public Emissor {
  public:
    // The list belongs to the caller and must outlive this object. The scripted environment writes
    // to the same list, so events and outside calls stand in the one order in which they happened.
    explicit Anotador(Lista& chamadas) : chamadas_(chamadas) {}
    Resultado<void> emitir(std::string_view evento, const nlohmann::ordered_json& payload) override {
        chamadas_.push_back(std::string(evento) + " " + payload.dump());
        return {};
    }

  private:
    Lista& chamadas_;
};

// Every outside call of the loop, in order, as one line each.
class Roteiro : public AmbienteAplicacao {
  public:
    Roteiro(Estado& estado, Anotador& anotador, Lista& chamadas)
        : AmbienteAplicacao(estado, anotador), chamadas(chamadas) {}

    Lista hosts;
    // The scripted install: an error for a slug, else success with "1.8.0" (leaving the queue).
    std::map<std::string, ErroComando> falhas;
    Lista& chamadas;
    std::vector<std::string> hosts_abertos() override { return hosts; }
    // Records the call and then lets the real deletion run, so a test can check the file as well
    // as the order.
    void apagar_swap_job(std::string_view slug) override {
        chamadas.push_back("swap " + std::string(slug));
        AmbienteAplicacao::apagar_swap_job(slug);
    }
    void pedir_atencao() override { chamadas.push_back("atencao"); }
    // Recorded without calling the base, so no real update check runs. The two texts tell a check
    // at the start from one after a host session.
    void conferir_atualizacoes(bool nova_sessao) override {
        chamadas.push_back(nova_sessao ? "conferir nova" : "conferir");
    }
    // A scripted failure leaves the slug in the queue and stays in force for later calls. Removing
    // a failed slug is therefore the loop's work, and the tests can see whether it was done.
    // Success takes the slug out here, before the loop goes on.
    RespostaComando instalar(const std::string& slug) override {
        chamadas.push_back("instalar " + slug);
        if (auto f = falhas.find(slug); f != falhas.end()) return tl::unexpected(f->second);
        core::tirar_da_fila(slug);
        return nlohmann::ordered_json("1.8.0");
    }
    // Returns at once; the requested length is kept in the text, so a five-second wait shows as
    // "dormir 5000".
    void dormir(std::chrono::milliseconds tempo) override {
        chamadas.push_back("dormir " + std::to_string(tempo.count()));
    }

    // Hands over the lines so far and empties the list, so the next expectation covers only what
    // comes after. It works through the reference, which empties the fixture's list too.
    Lista tirar() { return std::exchange(chamadas, {}); }
};

class Laco : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { sim = std::make_unique<testes::SiteSimulado>(); }
    static void TearDownTestSuite() { sim.reset(); }

    void SetUp() override {
        ASSERT_TRUE(sim->ativo()) << sim->erro_inicio();
        ASSERT_TRUE(sim->reiniciar());
        testes::ligar_ao_site(estado, sim->base());
    }

    // Replaces the whole queue instead of adding to it, which also lets a test play another
    // process that changed the file. A failed write leaves this helper only; the test itself goes
    // on.
    static void enfileirar_todos(const Lista& slugs) { ASSERT_TRUE(gravar_fila(caminho_fila(), slugs)); }
    static std::string fila(const Lista& slugs, const Lista& hosts = {}) {
        return "fila " + serializar_estado_fila({slugs, hosts}).dump();
    }
    // Builds the expected line with the program's own serialiser, so the loop tests do not depend
    // on the JSON layout. ResultadoFila pins that layout: a success reads fila-resultado
    // {"slug":"cortes","versao":"1.8.0","erro":null}.
    static std::string resultado(const std::string& slug, std::optional<std::string> versao,
                                 std::optional<std::string> erro) {
        return "fila-resultado " +
               serializar_resultado_fila({slug, std::move(versao), std::move(erro)}).dump();
    }

    static inline std::unique_ptr<testes::SiteSimulado> sim;
    // The order of the members matters: the two paths are built from this folder, the variables
    // from the paths, and the recorder and script below hold references to the list and state
    // declared before them.
    testes::PastaTemporaria raiz;
    const std::string local = (raiz.caminho() / "local").string();
    const std::string appdata = (raiz.caminho() / "appdata").string();
    testes::VariavelTemporaria v_local{"LOCALAPPDATA", local};
    testes::VariavelTemporaria v_appdata{"APPDATA", appdata};
    Estado estado;
    Lista chamadas;
    Anotador anotador{chamadas};
    Roteiro roteiro{estado, anotador, chamadas};
};

TEST(ResultadoFila, Formato) {
    // Both keys are present in either case, and the one that does not apply is null instead of
    // left out.
    EXPECT_EQ(serializar_resultado_fila({"cortes", "1.8.0", std::nullopt}).dump(),
              R"({"slug":"cortes","versao":"1.8.0","erro":null})");
    EXPECT_EQ(serializar_resultado_fila({"cortes", std::nullopt, "falhou"}).dump(),
              R"({"slug":"cortes","versao":null,"erro":"falhou"})");
}

TEST_F(Laco, InicioSemHostConfereEFilaVaziaNaoEmite) {
    // With no host open the start checks for updates itself. With one open, as further down, it
    // skips the check and just notes the open host, which the first tick without a host then takes
    // as the end of a session.
    auto ciclo = iniciar_ciclo(roteiro);
    EXPECT_EQ(roteiro.tirar(), (Lista{"conferir"}));
    EXPECT_FALSE(ciclo.estavam_abertos);
    executar_tique(roteiro, ciclo);
    EXPECT_EQ(roteiro.tirar(), Lista{});

    roteiro.hosts = {"AfterFX.exe"};
    EXPECT_TRUE(iniciar_ciclo(roteiro).estavam_abertos);
    EXPECT_EQ(roteiro.tirar(), Lista{});
}

TEST_F(Laco, SlugNaFilaEInstaladoNoPrimeiroTique) {
    enfileirar_todos({"cortes"});
    const fs::path job = fs::path(appdata) / "Quintaver" / "cortes" / "updates" / "swap-job.json";
    testes::gravar_arquivo(job, "{}");
    auto ciclo = iniciar_ciclo(roteiro);
    // Drops the start's own "conferir", so that the list below belongs to the tick alone.
    roteiro.tirar();

    executar_tique(roteiro, ciclo);
    // The swap job goes first, before anything is announced or installed. The queue is sent twice,
    // as found and as left, with the result between them; the second tick sees no change and stays
    // silent.
    EXPECT_EQ(roteiro.tirar(), (Lista{"swap cortes", "atencao", fila({"cortes"}), "instalar cortes",
                                      resultado("cortes", "1.8.0", std::nullopt), fila({})}));
    EXPECT_FALSE(fs::exists(job));
    executar_tique(roteiro, ciclo);
    EXPECT_EQ(roteiro.tirar(), Lista{});
}

TEST_F(Laco, HostAbertoAdiaAteFecharEConfereANovaSessao) {
    enfileirar_todos({"cortes"});
    roteiro.hosts = {"AfterFX.exe"};
    auto ciclo = iniciar_ciclo(roteiro);
    EXPECT_EQ(roteiro.tirar(), Lista{});

    executar_tique(roteiro, ciclo);
    // An open host stops the installation but not the announcement, which carries the host's name.
    // The next tick finds the same queue and host and says nothing.
    EXPECT_EQ(roteiro.tirar(), (Lista{"swap cortes", "atencao", fila({"cortes"}, {"AfterFX.exe"})}));
    executar_tique(roteiro, ciclo);
    EXPECT_EQ(roteiro.tirar(), Lista{});

    roteiro.hosts = {};
    executar_tique(roteiro, ciclo);
    // Closing the host brings a wait and the check for a new session before the install. The slug
    // was announced earlier, so there is no second swap or call for attention.
    EXPECT_EQ(roteiro.tirar(), (Lista{"dormir 5000", "conferir nova", "instalar cortes",
                                      resultado("cortes", "1.8.0", std::nullopt), fila({})}));
    executar_tique(roteiro, ciclo);
    EXPECT_EQ(roteiro.tirar(), Lista{});  // the session was counted once
}

TEST_F(Laco, SlugsForaDoCatalogoSaemSemResultado) {
    // The real catalog plus a record with the slug "ruim" whose bundle id is not the maker's.
    auto resposta = sim->pedir("GET", "/api/app/catalogo?idioma=pt");
    ASSERT_EQ(resposta.status, 200);
    auto catalogo = nlohmann::json::parse(resposta.corpo);
    auto ruim = catalogo["extensoes"][0];
    ruim["slug"] = "ruim";
    ruim["bundle"] = "com.outra.ruim";
    catalogo["extensoes"].push_back(ruim);
    ASSERT_TRUE(
        sim->responder("/api/app/catalogo", 200, catalogo.dump(), {{"Content-Type", "application/json"}}));

    enfileirar_todos({"nao-existe", "ruim", "cortes"});
    // A new state knows no slugs and no open host, so the first tick takes the whole queue as
    // newly arrived.
    EstadoCiclo ciclo;
    executar_tique(roteiro, ciclo);
    // The two slugs outside the catalog are announced like the rest, but then leave without an
    // install or a result event. The empty queue at the end shows that they did not stay behind.
    EXPECT_EQ(roteiro.tirar(), (Lista{"swap nao-existe", "swap ruim", "swap cortes", "atencao",
                                      fila({"nao-existe", "ruim", "cortes"}), "instalar cortes",
                                      resultado("cortes", "1.8.0", std::nullopt), fila({})}));
}

TEST_F(Laco, FalhasDaInstalacao) {
    const std::string sem_versao = "O site não entregou uma versão assinada; tente mais tarde.";
    roteiro.falhas = {{"legendas", erro_comando(sem_versao)},
                      {"paleta", erro_comando("Sem conexão com o site (x).", "network")}};
    enfileirar_todos({"legendas", "paleta", "cortes"});
    // The state already knows these three slugs, so the tick finds nothing new and the list starts
    // with the first install, without swap or attention lines.
    EstadoCiclo ciclo{{"legendas", "paleta", "cortes"}, false};
    executar_tique(roteiro, ciclo);
    // An ordinary failure ends that slug's turn, not the pass: it is reported, leaves the queue,
    // and the next one is tried. The result carries the message alone; the code "network" does not
    // appear. The shortened queue is sent once, after the last slug.
    EXPECT_EQ(roteiro.tirar(),
              (Lista{"instalar legendas", resultado("legendas", std::nullopt, sem_versao), "instalar paleta",
                     resultado("paleta", std::nullopt, "Sem conexão com o site (x)."), "instalar cortes",
                     resultado("cortes", "1.8.0", std::nullopt), fila({})}));
    EXPECT_EQ(ler_fila(), Lista{});
}

TEST_F(Laco, OcupadoOuHostAbertoEncerramAPassagem) {
    // These two codes mean that installing is not possible at the moment, so they are not treated
    // as the slug's failure: no result is sent, "legendas" keeps its place and "cortes" is not
    // tried. With the queue unchanged there is no queue event either.
    for (const char* codigo : {"ocupado", "host_aberto"}) {
        roteiro.falhas = {{"legendas", erro_comando("x", codigo)}};
        enfileirar_todos({"legendas", "cortes"});
        EstadoCiclo ciclo{{"legendas", "cortes"}, false};
        executar_tique(roteiro, ciclo);
        EXPECT_EQ(roteiro.tirar(), (Lista{"instalar legendas"})) << codigo;
        EXPECT_EQ(ler_fila(), (Lista{"legendas", "cortes"})) << codigo;
    }
}

TEST_F(Laco, CatalogoIndisponivelMantemAFila) {
    ASSERT_TRUE(sim->responder("/api/app/catalogo", 503, "{}"));
    enfileirar_todos({"cortes", "paleta"});
    EstadoCiclo ciclo;
    executar_tique(roteiro, ciclo);
    EXPECT_EQ(roteiro.tirar(), (Lista{"swap cortes", "swap paleta", "atencao", fila({"cortes", "paleta"})}));
    // Without a catalog no slug can be judged, so none is installed or dropped. The second tick
    // fails the same way, but silently, as the queue was announced already.
    executar_tique(roteiro, ciclo);
    EXPECT_EQ(roteiro.tirar(), Lista{});
    EXPECT_EQ(ler_fila(), (Lista{"cortes", "paleta"}));
}

TEST_F(Laco, MudancaFeitaPorOutroAvisaSemApagarJob) {
    roteiro.hosts = {"Adobe Premiere Pro.exe"};
    enfileirar_todos({"cortes", "paleta"});
    EstadoCiclo ciclo;
    executar_tique(roteiro, ciclo);
    // Clears the first tick's announcement of both slugs; what follows must come from the change
    // alone.
    roteiro.tirar();
    // The page's install command took "cortes"; a second start queued "legendas".
    enfileirar_todos({"paleta", "legendas"});
    executar_tique(roteiro, ciclo);
    // Only the newcomer "legendas" gets its swap job removed. "paleta" was known before, and the
    // job of "cortes", which another took, is left alone; its departure shows just in the new
    // list.
    EXPECT_EQ(roteiro.tirar(),
              (Lista{"swap legendas", "atencao", fila({"paleta", "legendas"}, {"Adobe Premiere Pro.exe"})}));
}

TEST_F(Laco, SlugRepetidoNaFilaInstaladoUmaVez) {
    enfileirar_todos({"cortes", "paleta", "cortes"});
    // The state holds the repeated slug as well, so the tick compares equal lists and goes
    // straight to the pass. "paleta" fails in between to show that the pass went on to it after
    // the first "cortes" and did not come back for the other.
    EstadoCiclo ciclo{{"cortes", "paleta", "cortes"}, false};
    roteiro.falhas = {{"paleta", erro_comando("falhou")}};
    executar_tique(roteiro, ciclo);
    EXPECT_EQ(roteiro.tirar(),
              (Lista{"instalar cortes", resultado("cortes", "1.8.0", std::nullopt), "instalar paleta",
                     resultado("paleta", std::nullopt, "falhou"), fila({})}));
}

// A call that throws once, as a read of a vanished file once did.
class RoteiroQueFalha : public Roteiro {
  public:
    using Roteiro::Roteiro;
    // "mostrar", "hosts", "fila", "fila de novo" (the second queue read: a tick's read after its pass),
    // "conferir": one throw each
    std::multiset<std::string> falhas_de_leitura;
    void atender_pedido_mostrar() override {
        // In these overrides the throw comes before the base call, so a failed step has no effect
        // and leaves no line in the list.
        falhar("mostrar");
        Roteiro::atender_pedido_mostrar();
    }
    std::vector<std::string> hosts_abertos() override {
        falhar("hosts");
        return Roteiro::hosts_abertos();
    }
    std::vector<std::string> ler_fila() override {
        // The count rises on failed reads too. When the first read throws, the next tick's first
        // read is number 2 and asks for "fila de novo", which that case has not scripted, so it
        // succeeds. From the third read on the name is "fila" again.
        falhar(++leituras_da_fila == 2 ? "fila de novo" : "fila");
        return Roteiro::ler_fila();
    }
    void conferir_atualizacoes(bool nova_sessao) override {
        falhar("conferir");
        Roteiro::conferir_atualizacoes(nova_sessao);
    }

  private:
    int leituras_da_fila = 0;
    void falhar(const std::string& chamada) {
        if (auto f = falhas_de_leitura.find(chamada); f != falhas_de_leitura.end()) {
            // Taken out before the throw, so the same step works the next time. Erasing by
            // iterator removes one entry, so a step listed twice would throw twice.
            falhas_de_leitura.erase(f);
            throw std::ios_base::failure("test read failure");
        }
    }
};

TEST_F(Laco, PassoQueFalhaNaoImpedeOsOutros) {
    // The lines of a tick in which nothing goes wrong. The cases use it for a failure that must
    // change nothing, and for the tick after one in which the queue was not read.
    const Lista instalado{"swap cortes",
                          "atencao",
                          fila({"cortes"}),
                          "instalar cortes",
                          resultado("cortes", "1.8.0", std::nullopt),
                          fila({})};
    const struct {
        std::string falha;
        // True only for "conferir", since a tick makes that call just when hosts were open before
        // and are closed now.
        bool estavam_abertos;
        Lista esperado, seguinte;  // this tick, then the next
    } casos[] = {
        {"mostrar", false, instalado, {}},
        // A failed probe is no host; the install asks again before it changes anything.
        {"hosts", false, instalado, {}},
        {"conferir",
         true,
         {"swap cortes", "atencao", fila({"cortes"}), "dormir 5000", "instalar cortes",
          resultado("cortes", "1.8.0", std::nullopt), fila({})},
         {}},
        // An unread queue is neither announced nor passed; the next tick finds it whole.
        {"fila", false, {}, instalado},
        // What the pass changed is announced by the next tick.
        {"fila de novo",
         false,
         {"swap cortes", "atencao", fila({"cortes"}), "instalar cortes",
          resultado("cortes", "1.8.0", std::nullopt)},
         {"atencao", fila({})}},
    };
    for (const auto& caso : casos) {
        // A new object for each case, so the read counter starts at 0 and no scripted failure is
        // left over. The recorded lines still go to the fixture's list.
        RoteiroQueFalha falho{estado, anotador, chamadas};
        enfileirar_todos({"cortes"});
        EstadoCiclo ciclo;
        ciclo.estavam_abertos = caso.estavam_abertos;
        falho.falhas_de_leitura = {caso.falha};
        executar_tique(falho, ciclo);
        EXPECT_EQ(falho.tirar(), caso.esperado) << caso.falha;
        // A failed probe or check must not leave the old session open. In the "conferir" case the
        // flag is cleared although the check threw, so the next tick does not wait and check
        // again.
        EXPECT_FALSE(ciclo.estavam_abertos) << caso.falha;
        executar_tique(falho, ciclo);
        EXPECT_EQ(falho.tirar(), caso.seguinte) << caso.falha;
        // Holds for all the cases after two ticks: whichever step threw, the installation was made
        // in one of them.
        EXPECT_EQ(ler_fila(), Lista{}) << caso.falha;
    }
}

// The start goes on past a host read and a check that throw: the check runs although the first read
// failed, and the read after it sees the host that started meanwhile (it closes during the first sleep),
// so the first tick checks the new session.
TEST_F(Laco, LeituraQueFalhaNoInicioNaoEncerraOCiclo) {
    struct HostDuranteAConferencia : RoteiroQueFalha {
        using RoteiroQueFalha::RoteiroQueFalha;
        void conferir_atualizacoes(bool nova_sessao) override {
            // The host appears before the base call throws, so the failed check has still moved
            // the scene on for the read that follows it.
            if (!nova_sessao) hosts = {"AfterFX.exe"};
            RoteiroQueFalha::conferir_atualizacoes(nova_sessao);
        }
        void dormir(std::chrono::milliseconds tempo) override {
            hosts.clear();
            RoteiroQueFalha::dormir(tempo);
        }
    } falho{estado, anotador, chamadas};
    falho.falhas_de_leitura = {"hosts", "conferir"};
    enfileirar_todos({"cortes"});
    int tiques = 0;
    // The condition is true for tiques 0 and 1, which gives two rounds, each beginning with a
    // sleep.
    rodar_ciclo(falho, [&] { return tiques++ < 2; });
    // There is no plain "conferir" because that call threw before it was recorded. The first sleep
    // closes the host, so the first tick announces the queue, waits again and makes the "conferir
    // nova" check before installing. The last sleep opens the second round, whose tick has nothing
    // left to do.
    EXPECT_EQ(falho.tirar(), (Lista{"dormir 5000", "swap cortes", "atencao", fila({"cortes"}), "dormir 5000",
                                    "conferir nova", "instalar cortes",
                                    resultado("cortes", "1.8.0", std::nullopt), fila({}), "dormir 5000"}));
}

TEST_F(Laco, PedidoDeMostrarEApagado) {
    const fs::path pedido = pasta_dados() / "mostrar.pedido";
    testes::gravar_arquivo(pedido, "1");
    EstadoCiclo ciclo;
    // An empty queue and no host leave the tick nothing else to do, yet the request is still
    // taken. If the file stayed, later ticks would find the same request again.
    executar_tique(roteiro, ciclo);
    EXPECT_FALSE(fs::exists(pedido));
}

}  // namespace
}  // namespace quintaver::programa
