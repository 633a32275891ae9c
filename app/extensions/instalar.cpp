#include "extensions/instalar.h"

#include <system_error>

#include "core/dados.h"
#include "core/eventos.h"
#include "core/fila.h"
#include "core/i18n.h"
#include "extensions/conferir.h"
#include "extensions/download.h"
#include "extensions/local.h"
#include "extensions/pastas.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {

namespace fs = std::filesystem;
using core::ErroComando;
using core::traduzir;
using core::traduzir_com;

namespace {

tl::unexpected<ErroComando> recusa(std::string mensagem, std::optional<std::string> codigo = std::nullopt) {
    return tl::unexpected(core::erro_comando(std::move(mensagem), std::move(codigo)));
}

tl::unexpected<ErroComando> recusa_site(const site::FalhaSite& falha_site) {
    return recusa(falha_site.mensagem, falha_site.codigo);
}

// Removes what earlier attempts at this bundle left in the data folder: the staging folder and every
// package or partial download of any version, so that a full disk does not stay full.
Resultado<void> limpar_sobras(const CaminhosItem& caminhos, std::string_view bundle) {
    if (auto ec = plataforma::remover_tudo(caminhos.staging))
        return falha(traduzir_com("limpar staging: {e}", {{"e", ec.message()}}));
    const fs::path downloads = caminhos.download.parent_path();
    auto entradas = plataforma::listar_pasta(downloads);
    if (!entradas) return {};
    const std::string prefixo = std::string(bundle) + "-";
    for (const auto& entrada : *entradas) {
        const std::string& nome = entrada.nome;
        if (!entrada.pasta && nome.starts_with(prefixo) &&
            (nome.ends_with(".zxp") || nome.ends_with(".part")))
            (void)plataforma::remover_tudo(downloads / nome);
    }
    return {};
}

// Deletes the package when the pipeline ends, whatever the outcome.
struct ApagarPacote {
    fs::path caminho;
    ~ApagarPacote() { (void)plataforma::remover_tudo(caminho); }
};

}  // namespace

core::RespostaComando instalar(site::Estado& estado, core::Emissor& emissor, const std::string& slug) {
    if (!slug_valido(slug)) return recusa(traduzir("Produto inválido."));
    auto posse = estado.trava_operacao.tentar();
    if (!posse) return recusa(traduzir("Outra operação está em andamento."), "ocupado");
    if (auto hosts = exigir_hosts_fechados(); !hosts) return tl::unexpected(hosts.error());
    auto versao = instalar_extensao(estado, emissor, slug, false);
    if (!versao) return tl::unexpected(versao.error());
    return nlohmann::ordered_json(*versao);
}

std::optional<site::ExtensaoCatalogo> buscar_produto(site::Estado& estado, std::string_view slug) {
    if (!estado.cliente_site) return std::nullopt;
    auto catalogo = site::buscar_catalogo(*estado.cliente_site);
    if (!catalogo) return std::nullopt;
    for (auto& extensao : catalogo->extensoes)
        if (extensao.slug == slug && validar_extensao(extensao)) return std::move(extensao);
    return std::nullopt;
}

Resultado<std::string, ErroComando> instalar_extensao(site::Estado& estado, core::Emissor& emissor,
                                                      std::string_view slug, bool aceitar_atual) {
    core::emitir_progresso(emissor, slug, "conferindo", 0, std::nullopt);

    const auto produto = buscar_produto(estado, slug);
    const std::vector<std::string> plataformas = produto ? produto->plataformas : std::vector<std::string>{};
    if (!roda_no_windows(plataformas))
        return recusa(traduzir("Esta extensão ainda não está pronta para o Windows."));
    const std::string bundle = produto ? produto->bundle : bundle_do_slug(slug);

    const auto pasta_usuario = pasta_extensoes_usuario();
    if (!pasta_usuario) return recusa(traduzir("Pasta de extensões do usuário não encontrada."));
    const fs::path alvo = *pasta_usuario / bundle;
    if (eh_link(alvo))
        return recusa(
            traduzir("Esta extensão é uma instalação de desenvolvimento (link); o app não mexe nela."));

    // A swap that an earlier run left unfinished is settled before the installed copy is read.
    if (auto ok = recuperar_extensao(bundle); !ok) return recusa(ok.error().texto);
    std::optional<std::string> instalada;
    if (auto copia = ler_extensao_instalada(alvo, LOCAL_USUARIO)) instalada = copia->versao;

    if (!estado.cliente_site || !estado.cliente_site_sem_redirecionar)
        return recusa_site(site::falha_de_rede("no site client"));
    auto info = site::buscar_info_update(
        *estado.cliente_site, slug, instalada ? std::optional<std::string_view>(*instalada) : std::nullopt);
    if (!info) return recusa_site(info.error());
    if (!info->manifest || !info->manifest_signature)
        return recusa(traduzir("O site não entregou uma versão assinada; tente mais tarde."));
    auto claims =
        site::verificar_manifesto(*info->manifest, *info->manifest_signature, slug, core::agora_ms());
    if (!claims) return recusa(claims.error().texto);

    if (aceitar_atual && instalada && *instalada == claims->version) {
        apagar_swap_job(slug);
        return claims->version;
    }

    auto endereco = site::buscar_download_conta(*estado.cliente_site_sem_redirecionar, slug);
    if (!endereco) return recusa_site(endereco.error());

    const CaminhosItem caminhos = caminhos_item(core::pasta_dados(), bundle, claims->version);
    if (auto ok = limpar_sobras(caminhos, bundle); !ok) return recusa(ok.error().texto);
    PedidoDownload pedido{
        .endereco = *endereco,
        .destino = caminhos.download,
        .tamanho = claims->size_bytes,
        .sha256 = claims->sha256,
        .ao_progredir =
            [&](std::uint64_t recebidos, std::optional<std::uint64_t> total) {
                core::emitir_progresso(emissor, slug, "baixando", recebidos, total);
            },
    };
    if (auto baixado = baixar_pacote(pedido); !baixado) return recusa(baixado.error().texto);
    const ApagarPacote apagar_pacote{caminhos.download};

    core::emitir_progresso(emissor, slug, "instalando", 0, std::nullopt);
    if (auto ok = conferir_zxp(caminhos.download, bundle, claims->version); !ok)
        return recusa(ok.error().texto);
    if (auto ec = plataforma::remover_tudo(caminhos.staging))
        return recusa(traduzir_com("limpar staging: {e}", {{"e", ec.message()}}));
    if (auto ok = extrair_zxp(caminhos.download, caminhos.staging); !ok) {
        // A partial extraction is of no use and may be what filled the disk.
        (void)plataforma::remover_tudo(caminhos.staging);
        return recusa(ok.error().texto);
    }
    // The swap publishes staging with a rename, which carries no file data: without a flush, a power cut
    // after it can leave the installed copy's files empty. One flush of all the files together, once the
    // package is gone: its own data then never has to reach the disk.
    (void)plataforma::remover_tudo(caminhos.download);
    if (auto ec = plataforma::sincronizar_arvore(caminhos.staging)) {
        (void)plataforma::remover_tudo(caminhos.staging);
        return recusa(traduzir_com("extrair pacote: {e}", {{"e", ec.message()}}));
    }

    // The download may have taken long enough for a host program to start.
    if (auto hosts = exigir_hosts_fechados(); !hosts) return tl::unexpected(hosts.error());
    apagar_swap_job(slug);
    // A swap over a current copy replaces the copy (and the kept copy) that the bundle's watch record
    // names: the record goes first, and the new one is written once the copy is in place. A record that
    // cannot be dropped keeps everything as it is; one that cannot be written afterwards only costs the
    // watch. (With no current copy, recovery has already dropped a record of it.)
    const auto ha_atual = existe_entrada(alvo);
    if (!ha_atual) return recusa(ha_atual.error().texto);
    if (*ha_atual)
        if (auto ok = esquecer_conferencia(bundle); !ok) return recusa(ok.error().texto);
    auto trava = travar_pasta(bundle);
    if (!trava) return recusa(trava.error().texto);
    auto troca = trocar_versao(caminhos.staging, alvo, caminhos.anterior);
    soltar_trava(*trava);
    if (!troca) return recusa(troca.error().texto);

    // The record names the copy that a roll back would restore: the one just replaced, or an older kept
    // one when nothing was replaced. Like the queue, it is bookkeeping: a failure is dropped.
    const auto guardada = ler_extensao_instalada(caminhos.anterior, LOCAL_USUARIO);
    (void)registrar_conferencia(Conferencia{
        .slug = std::string(slug),
        .bundle = bundle,
        .versao = claims->version,
        .anterior = guardada ? guardada->versao : std::nullopt,
        .trocado_em = core::agora_ms(),
        .sessoes_sem_batimento = 0,
        .avisado = false,
    });
    core::tirar_da_fila(slug);
    if (produto) (void)retirar_antigas(*pasta_usuario, produto->antigos);

    core::emitir_progresso(emissor, slug, "pronto", 0, std::nullopt);
    return claims->version;
}

}  // namespace quintaver::extensions
