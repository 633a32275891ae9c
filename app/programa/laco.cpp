#include "programa/laco.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "base/tarefas.h"
#include "core/dados.h"
#include "extensions/local.h"
#include "plataforma/plataforma.h"
#include "programa/preparar.h"
#include "site/estado.h"

namespace quintaver::programa {

using namespace core;

namespace {

// Nothing that one step does may end the loop: what it throws is written to the error stream and the
// loop goes on with its period.
template <class F>
void sem_excecao(const char* etapa, F&& trabalho) noexcept {
    try {
        trabalho();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quintaver: background loop, %s: %s\n", etapa, e.what());
    } catch (...) {
        std::fprintf(stderr, "quintaver: background loop, %s: unknown failure\n", etapa);
    }
}

// A read that throws is a failed read: written to the error stream like any step's failure, it answers
// nothing, and the step that asked goes on without it.
template <class F>
auto ler_sem_excecao(const char* etapa, F&& leitura) -> std::optional<decltype(leitura())> {
    std::optional<decltype(leitura())> valor;
    sem_excecao(etapa, [&] { valor = leitura(); });
    return valor;
}

// A probe that fails counts as no host running, as the probe itself answers when it cannot look; the
// install checks the hosts again before it touches anything.
std::vector<std::string> ler_hosts(AmbienteCiclo& ambiente, const char* etapa) {
    return ler_sem_excecao(etapa, [&] { return ambiente.hosts_abertos(); })
        .value_or(std::vector<std::string>{});
}

bool pede_nova_tentativa(const ErroComando& erro) {
    return erro.codigo == "ocupado" || erro.codigo == "host_aberto";
}

}  // namespace

nlohmann::ordered_json serializar_resultado_fila(const ResultadoFila& resultado) {
    nlohmann::ordered_json j;
    j["slug"] = resultado.slug;
    j["versao"] =
        resultado.versao ? nlohmann::ordered_json(*resultado.versao) : nlohmann::ordered_json(nullptr);
    j["erro"] = resultado.erro ? nlohmann::ordered_json(*resultado.erro) : nlohmann::ordered_json(nullptr);
    return j;
}

// ---- The program's environment -----------------------------------------------------------------------

AmbienteAplicacao::AmbienteAplicacao(Aplicacao& app) : AmbienteAplicacao(app.estado(), app) {
    app_ = &app;
}

void AmbienteAplicacao::atender_pedido_mostrar() {
    // The request is taken by removing it; one that is not there, or cannot be removed, is no request.
    const std::filesystem::path pedido = caminho_pedido_mostrar();
    const auto tipo = plataforma::examinar_caminho(pedido);
    if (!tipo || *tipo == plataforma::TipoCaminho::ausente || plataforma::remover_arquivo(pedido)) return;
    if (app_ == nullptr) return;
    if (auto janela = janela_principal(*app_)) {
        (void)janela->desminimizar();
        (void)janela->mostrar();
        (void)janela->focar();
    }
}

std::vector<std::string> AmbienteAplicacao::hosts_abertos() {
    return extensions::hosts_abertos();
}
std::vector<std::string> AmbienteAplicacao::ler_fila() {
    return core::ler_fila();
}
void AmbienteAplicacao::tirar_da_fila(std::string_view slug) {
    core::tirar_da_fila(slug);
}
void AmbienteAplicacao::apagar_swap_job(std::string_view slug) {
    extensions::apagar_swap_job(slug);
}

void AmbienteAplicacao::pedir_atencao() {
    if (app_ == nullptr) return;
    if (auto janela = janela_principal(*app_)) (void)janela->pedir_atencao();
}

void AmbienteAplicacao::emitir(std::string_view evento, const nlohmann::ordered_json& payload) {
    (void)emissor_.emitir(evento, payload);
}

void AmbienteAplicacao::conferir_atualizacoes(bool nova_sessao) {
    extensions::conferir_atualizacoes(estado_, emissor_, nova_sessao);
}

site::ResultadoSite<site::Catalogo> AmbienteAplicacao::buscar_catalogo() {
    if (!estado_.cliente_site) return tl::unexpected(site::falha_de_rede("no site client"));
    return site::buscar_catalogo(*estado_.cliente_site);
}

RespostaComando AmbienteAplicacao::instalar(const std::string& slug) {
    return extensions::instalar(estado_, emissor_, slug);
}

void AmbienteAplicacao::dormir(std::chrono::milliseconds tempo) {
    base::dormir(tempo);
}

// ---- The loop ----------------------------------------------------------------------------------------

std::vector<std::string> novos_na_fila(const std::vector<std::string>& antes,
                                       const std::vector<std::string>& agora) {
    std::vector<std::string> novos;
    for (const auto& slug : agora)
        if (std::find(antes.begin(), antes.end(), slug) == antes.end()) novos.push_back(slug);
    return novos;
}

EstadoCiclo iniciar_ciclo(AmbienteCiclo& ambiente) {
    if (ler_hosts(ambiente, "start, hosts").empty())
        sem_excecao("start, check", [&] { ambiente.conferir_atualizacoes(false); });
    EstadoCiclo estado;
    // Asked again: the check may have taken long enough for a host to start.
    estado.estavam_abertos = !ler_hosts(ambiente, "start, hosts").empty();
    return estado;
}

void passar_fila(AmbienteCiclo& ambiente, const std::vector<std::string>& fila) {
    std::set<std::string_view> tratados;
    for (const auto& slug : fila) {
        // A slug queued twice is one request: the first handling already settled it.
        if (!tratados.insert(slug).second) continue;
        // Fresh for every slug: an install may take minutes and the catalog may change meanwhile.
        auto catalogo = ambiente.buscar_catalogo();
        if (!catalogo) return;
        const auto& extensoes = catalogo->extensoes;
        const bool listado =
            std::any_of(extensoes.begin(), extensoes.end(), [&](const site::ExtensaoCatalogo& e) {
                return e.slug == slug && extensions::validar_extensao(e);
            });
        if (!listado) {
            ambiente.tirar_da_fila(slug);
            continue;
        }
        auto resposta = ambiente.instalar(slug);
        if (resposta) {
            // The install answers the version as a JSON text and has already left the queue.
            std::string versao = resposta->is_string() ? resposta->get<std::string>() : resposta->dump();
            ambiente.emitir("fila-resultado",
                            serializar_resultado_fila({slug, std::move(versao), std::nullopt}));
            continue;
        }
        if (pede_nova_tentativa(resposta.error())) return;
        ambiente.tirar_da_fila(slug);
        ambiente.emitir("fila-resultado",
                        serializar_resultado_fila({slug, std::nullopt, resposta.error().mensagem}));
    }
}

// Each step stands alone: one that fails is written to the error stream and the tick goes on with the
// next, so a failed show request or check never holds back the queue.
void executar_tique(AmbienteCiclo& ambiente, EstadoCiclo& estado) {
    sem_excecao("tick, show request", [&] { ambiente.atender_pedido_mostrar(); });

    const auto hosts = ler_hosts(ambiente, "tick, hosts");
    // A queue that could not be read is neither compared nor passed: taken as empty, it would be
    // announced as emptied and its slugs as new at the next tick, deleting their panels' pending files.
    const auto fila = ler_sem_excecao("tick, queue", [&] { return ambiente.ler_fila(); });
    if (fila && *fila != estado.ultima_fila) {
        for (const auto& slug : novos_na_fila(estado.ultima_fila, *fila))
            sem_excecao("tick, panel file", [&] { ambiente.apagar_swap_job(slug); });
        sem_excecao("tick, attention", [&] { ambiente.pedir_atencao(); });
        sem_excecao("tick, queue event", [&] {
            ambiente.emitir("fila", serializar_estado_fila({*fila, hosts}));
        });
        estado.ultima_fila = *fila;
    }
    if (!hosts.empty()) {
        estado.estavam_abertos = true;
        return;
    }
    if (estado.estavam_abertos) {
        // The host's last CEP log lines and the panel's heartbeat may still be on their way.
        sem_excecao("tick, check", [&] {
            ambiente.dormir(PERIODO_CICLO);
            ambiente.conferir_atualizacoes(true);
        });
    }

    // With no queue read there is no pass, and nothing of ours to record: the next tick sees the queue
    // afresh.
    if (fila) {
        sem_excecao("tick, queue pass", [&] { passar_fila(ambiente, *fila); });
        // What the pass changed is announced here, so the next comparison sees only others' changes.
        auto depois = ler_sem_excecao("tick, queue", [&] { return ambiente.ler_fila(); });
        if (depois && *depois != estado.ultima_fila) {
            sem_excecao("tick, queue event", [&] {
                ambiente.emitir("fila", serializar_estado_fila(EstadoFila{*depois, {}}));
            });
            estado.ultima_fila = std::move(*depois);
        }
    }
    estado.estavam_abertos = false;
}

void rodar_ciclo(AmbienteCiclo& ambiente, const std::function<bool()>& continuar) {
    EstadoCiclo estado;
    sem_excecao("start", [&] { estado = iniciar_ciclo(ambiente); });
    while (continuar()) {
        sem_excecao("sleep", [&] { ambiente.dormir(PERIODO_CICLO); });
        sem_excecao("tick", [&] { executar_tique(ambiente, estado); });
    }
}

void iniciar_ciclo_de_fundo(Aplicacao& app) {
    base::Tarefas::global().gerar([&app] {
        AmbienteAplicacao ambiente(app);
        rodar_ciclo(ambiente, [] { return true; });
    });
}

}  // namespace quintaver::programa
