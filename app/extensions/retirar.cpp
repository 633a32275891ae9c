#include "extensions/retirar.h"

#include <optional>
#include <system_error>
#include <utility>

#include "base/tarefas.h"
#include "core/comando.h"
#include "core/dados.h"
#include "core/elevado.h"
#include "core/eventos.h"
#include "core/fila.h"
#include "core/i18n.h"
#include "extensions/conferir.h"
#include "extensions/instalar.h"
#include "extensions/local.h"
#include "extensions/pastas.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {

namespace fs = std::filesystem;
using core::ErroComando;
using core::traduzir;
using core::traduzir_com;
using Resposta = Resultado<nlohmann::ordered_json, ErroComando>;

namespace {

constexpr std::string_view PASTA_EXTERNAS = "externas";
constexpr std::uint32_t codigo_status(CodigoInstalador codigo) {
    return static_cast<std::uint32_t>(valor(codigo));
}

tl::unexpected<ErroComando> recusa(std::string mensagem, std::optional<std::string> codigo = std::nullopt) {
    return tl::unexpected(core::erro_comando(std::move(mensagem), std::move(codigo)));
}

// What the three commands share before their own work: the held operation lock and the bundle id.
struct Inicio {
    base::TravaOperacao::Posse posse;
    std::string bundle;
    std::vector<std::string> antigos;
};

Resultado<Inicio, ErroComando> iniciar(site::Estado& estado, const std::string& slug,
                                       std::optional<std::string> codigo_ocupado) {
    if (!slug_valido(slug)) return recusa(traduzir("Produto inválido."));
    auto posse = estado.trava_operacao.tentar();
    if (!posse) return recusa(traduzir("Outra operação está em andamento."), std::move(codigo_ocupado));
    if (auto hosts = exigir_hosts_fechados(); !hosts) return tl::unexpected(hosts.error());
    Inicio inicio{std::move(*posse), {}, {}};
    if (auto produto = buscar_produto(estado, slug)) {
        inicio.bundle = produto->bundle;
        inicio.antigos = produto->antigos;
    } else {
        inicio.bundle = bundle_do_slug(slug);
    }
    return inicio;
}

std::string juntar(const std::vector<std::string>& textos, std::string_view separador) {
    std::string saida;
    for (std::size_t i = 0; i < textos.size(); ++i) {
        if (i > 0) saida += separador;
        saida += textos[i];
    }
    return saida;
}

// The copies in `pasta` as the probes see them, except that a folder that cannot be listed or looked
// at, or a manifest that is there but cannot be read, is an error: a copy not seen would be reported as
// gone. Each manifest is read once, so what decides is what was read.
Resultado<std::vector<ExtensaoInstalada>, FalhaRetirada> copias_na_pasta(const fs::path& pasta,
                                                                         std::string_view local) {
    auto falhou = [](const fs::path& caminho, std::string texto) {
        return tl::unexpected(FalhaRetirada{false, caminho.string() + ": " + std::move(texto)});
    };
    auto entradas = plataforma::listar_pasta(pasta);
    if (!entradas) {
        if (entradas.error() == std::errc::no_such_file_or_directory) return std::vector<ExtensaoInstalada>{};
        return falhou(pasta, entradas.error().message());
    }
    std::vector<ExtensaoInstalada> copias;
    for (const auto& entrada : *entradas) {
        const fs::path caminho = pasta / entrada.nome;
        auto tipo_copia = plataforma::examinar_caminho(caminho);
        if (!tipo_copia) return falhou(caminho, tipo_copia.error().message());
        const fs::path manifesto = caminho / "CSXS" / "manifest.xml";
        auto tipo = plataforma::examinar_caminho(manifesto);
        if (!tipo) return falhou(manifesto, tipo.error().message());
        std::optional<std::string> texto;
        if (*tipo != plataforma::TipoCaminho::ausente) {
            auto lido = plataforma::ler_arquivo_dados(manifesto);
            if (!lido) return falhou(manifesto, lido.error().texto);
            if (!*lido) return falhou(manifesto, std::make_error_code(std::errc::io_error).message());
            texto = std::move(**lido);
        }
        if (auto copia = ler_extensao_instalada(caminho, local, std::move(texto))) {
            copia->link = *tipo_copia == plataforma::TipoCaminho::link;
            copias.push_back(std::move(*copia));
        }
    }
    return copias;
}

// The copies in the per-user folder, then in the all-users folder, each folder read as above.
Resultado<std::vector<ExtensaoInstalada>, FalhaRetirada> copias_instaladas() {
    std::vector<ExtensaoInstalada> todas;
    for (const auto& [pasta, local] : {std::pair{pasta_extensoes_usuario(), LOCAL_USUARIO},
                                       std::pair{pasta_extensoes_comum(), LOCAL_COMUM}}) {
        if (!pasta) continue;
        auto copias = copias_na_pasta(*pasta, local);
        if (!copias) return tl::unexpected(copias.error());
        todas.insert(todas.end(), std::make_move_iterator(copias->begin()),
                     std::make_move_iterator(copias->end()));
    }
    return todas;
}

}  // namespace

// ---- Guard copies ----------------------------------------------------------------------------------

Resultado<void, FalhaRetirada> retirar_extensao(const fs::path& pasta, std::string_view local,
                                                std::string_view bundle, const fs::path& guarda,
                                                bool so_externas) {
    if (!validar_bundle(bundle)) return tl::unexpected(FalhaRetirada{false, traduzir("produto inválido")});
    auto copias = copias_na_pasta(pasta, local);
    if (!copias) return tl::unexpected(copias.error());
    for (const auto& copia : *copias) {
        if (copia.bundle != bundle || copia.link) continue;
        if (so_externas && eh_copia_do_app(copia)) continue;
        const fs::path origem = pasta / copia.pasta;
        if (eh_link(origem)) continue;
        const fs::path destino = guarda / copia.pasta;
        auto guardada = plataforma::examinar_caminho(destino);
        if (!guardada)
            return tl::unexpected(FalhaRetirada{false, destino.string() + ": " + guardada.error().message()});
        std::error_code ec;
        if (*guardada != plataforma::TipoCaminho::ausente) {
            ec = plataforma::remover_tudo(destino);
            if (ec)
                return tl::unexpected(FalhaRetirada{
                    false, traduzir_com("limpar a guarda anterior: {e}", {{"e", ec.message()}})});
        }
        ec = plataforma::criar_pastas(guarda);
        if (ec) return tl::unexpected(FalhaRetirada{false, "criar a guarda: " + ec.message()});
        // A copy that appeared at the guard name meanwhile is not ours to replace or merge into.
        ec = plataforma::renomear_sem_substituir(origem, destino);
        if (!ec) continue;
        if (plataforma::erro_em_uso(ec)) return tl::unexpected(FalhaRetirada{true, {}});
        if (ec == std::errc::file_exists)
            return tl::unexpected(FalhaRetirada{false, destino.string() + ": " + ec.message()});
        if (auto movida = mover_pasta(origem, destino); !movida)
            return tl::unexpected(FalhaRetirada{false, movida.error().texto});
    }
    return {};
}

std::string mensagem_copia_antiga(const FalhaRetirada& falha) {
    if (falha.em_uso)
        return traduzir(
            "Um arquivo da cópia antiga está em uso. Feche o Premiere e o After Effects e tente de novo.");
    return traduzir_com("Não deu para tirar a cópia antiga ({e}).", {{"e", falha.texto}});
}

Resultado<void> retirar_comum_elevado(std::string_view bundle, const ExecutorElevado& executor) {
    auto status = executor({"--extensao-retirar-comum", std::string(bundle)});
    if (!status) return falha(status.error().texto);
    switch (*status) {
        case 0:
            return {};
        case codigo_status(CodigoInstalador::pedido_invalido):
            return falha(traduzir("Pedido inválido ao instalador."));
        case codigo_status(CodigoInstalador::falha_gravar):
            return falha(traduzir("Não deu para tirar a cópia instalada para todos os usuários."));
        case codigo_status(CodigoInstalador::link):
            return falha(
                traduzir("A pasta de extensões para todos os usuários é um link; o app não mexe nela."));
        case codigo_status(CodigoInstalador::em_uso):
            return falha(mensagem_copia_antiga(FalhaRetirada{true, {}}));
        case codigo_status(CodigoInstalador::ocupado):
            return falha(traduzir(
                "Outra instalação desta extensão está em andamento. Espere ela terminar e tente de novo."));
        default:
            return falha(traduzir_com("O passo de administrador terminou com o código {codigo}.",
                                      {{"codigo", std::to_string(*status)}}));
    }
}

// ---- Commands --------------------------------------------------------------------------------------

Resposta desinstalar(site::Estado& estado, core::Emissor&, const std::string& slug) {
    auto inicio = iniciar(estado, slug, std::nullopt);
    if (!inicio) return tl::unexpected(inicio.error());
    const auto usuario = pasta_extensoes_usuario();
    if (!usuario) return recusa(traduzir("Pasta de extensões do usuário não encontrada."));

    if (auto ok = recuperar_extensao(inicio->bundle); !ok) return recusa(ok.error().texto);
    const fs::path alvo = *usuario / inicio->bundle;
    bool alguma_antiga = false;
    for (const auto& nome : inicio->antigos) {
        const auto ha = existe_entrada(*usuario / nome);
        if (!ha) return recusa(ha.error().texto);
        alguma_antiga = alguma_antiga || *ha;
    }
    const auto ha_atual = existe_entrada(alvo);
    if (!ha_atual) return recusa(ha_atual.error().texto);
    // With only old bundle folders present there is no current copy to keep, and that is no failure.
    if (*ha_atual || !alguma_antiga) {
        // With the copy gone, a watch record would roll the kept copy back in on a refusal: it goes first,
        // and a record that cannot be dropped keeps the copy where it is.
        if (*ha_atual)
            if (auto ok = esquecer_conferencia(inicio->bundle); !ok) return recusa(ok.error().texto);
        const auto caminhos = caminhos_item(core::pasta_dados(), inicio->bundle, "");
        if (auto guardada = guardar_em_anterior(alvo, caminhos.anterior); !guardada)
            return recusa(guardada.error().texto);
    }
    if (auto falhas = retirar_antigas(*usuario, inicio->antigos); !falhas.empty())
        return recusa(traduzir_com("Não deu para remover a cópia antiga ({falhas}).",
                                   {{"falhas", juntar(falhas, "; ")}}));
    return nullptr;
}

Resposta migrar(site::Estado& estado, core::Emissor& emissor, const std::string& slug) {
    return migrar(estado, emissor, slug, core::executar_elevado);
}

Resposta migrar(site::Estado& estado, core::Emissor& emissor, const std::string& slug,
                const ExecutorElevado& executor) {
    auto inicio = iniciar(estado, slug, std::string("ocupado"));
    if (!inicio) return tl::unexpected(inicio.error());
    const std::string& bundle = inicio->bundle;
    if (auto ok = recuperar_extensao(bundle); !ok) return recusa(ok.error().texto);

    // A folder that cannot be read may hold an outside copy: nothing is changed on a guess.
    const auto copias = copias_instaladas();
    if (!copias) return recusa(mensagem_copia_antiga(copias.error()));
    bool tem_externa = false;
    bool externa_comum = false;
    const ExtensaoInstalada* propria = nullptr;
    for (const auto& copia : *copias) {
        if (eh_copia_externa(bundle, copia)) {
            tem_externa = true;
            externa_comum = externa_comum || copia.local == LOCAL_COMUM;
        }
        if (!propria && copia.bundle == bundle && eh_copia_do_app(copia)) propria = &copia;
    }
    if (propria && propria->link)
        return recusa(
            traduzir("Esta extensão é uma instalação de desenvolvimento (link); o app não mexe nela."));
    if (!tem_externa && (!propria || propria->assinada))
        return recusa(traduzir("Não há instalação feita por fora do app para migrar."));

    // An unsigned own copy is always replaced by the signed package, even at the same version.
    const bool aceitar_atual = !(propria && !propria->assinada);
    std::optional<std::int64_t> registro_antes;
    for (const auto& c : ler_conferencias())
        if (c.bundle == bundle) registro_antes = c.trocado_em;
    auto versao = instalar_extensao(estado, emissor, slug, aceitar_atual);
    if (!versao) return tl::unexpected(versao.error());
    // A full install wrote a fresh record; a copy kept as it was keeps no record of an earlier swap.
    for (const auto& c : ler_conferencias())
        if (c.bundle == bundle && registro_antes == c.trocado_em) (void)esquecer_conferencia(bundle);

    if (const auto usuario = pasta_extensoes_usuario()) {
        auto retirada =
            retirar_extensao(*usuario, LOCAL_USUARIO, bundle, core::pasta_dados() / PASTA_EXTERNAS, true);
        if (!retirada) return recusa(mensagem_copia_antiga(retirada.error()));
    }

    if (externa_comum) {
        core::emitir_progresso(emissor, slug, "permissao", 0, std::nullopt);
        auto elevado =
            base::Tarefas::global().bloqueante([&] { return retirar_comum_elevado(bundle, executor); });
        // A task that did not complete reports the runtime's own text, outside the template.
        if (!elevado) return recusa(elevado.error().texto);
        if (!*elevado)
            return recusa(traduzir_com(
                "A versão {versao} foi instalada pelo app, mas a cópia para todos os usuários continua: {e}",
                {{"versao", *versao}, {"e", elevado->error().texto}}));
    }

    core::emitir_progresso(emissor, slug, "pronto", 0, std::nullopt);
    return nlohmann::ordered_json(*versao);
}

Resposta voltar_versao(site::Estado& estado, core::Emissor&, const std::string& slug) {
    auto inicio = iniciar(estado, slug, std::nullopt);
    if (!inicio) return tl::unexpected(inicio.error());
    // The roll back settles an interrupted change first and drops the bundle's watch record before the
    // copies move.
    if (auto voltou = voltar_anterior(inicio->bundle); !voltou) return recusa(voltou.error().texto);
    return nullptr;
}

}  // namespace quintaver::extensions
