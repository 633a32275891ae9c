/*
 * Runs the self-update as two commands joined by one slot in Estado: the search puts the release
 * it found into atualizacao_pendente, and the install takes it out, downloads and verifies the
 * package, and starts it. An install therefore works only after a search that found something.
 * Both commands build their own Atualizador from the site client's address, so they fail at once
 * when there is no client. How the process ends is passed in as SaidaPrograma, and a start-up
 * cleanup removes the installers of earlier updates.
 */
#include "site/autoatualizacao.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/configuracao.h"
#include "core/dados.h"
#include "core/eventos.h"
#include "core/i18n.h"
#include "implantacao/implantacao.h"
#include "plataforma/plataforma.h"
#include "site/api.h"
#include "site/atualizador.h"

namespace quintaver::site {

namespace {

constexpr std::string_view SLUG_APP = "quintaver-app";
constexpr std::string_view CAMINHO_FEED =
    "/api/app/atualizacao?versao={{current_version}}&alvo={{target}}-{{arch}}";

// The address still holds its {{...}} marks when it is handed over; preencher_endereco_atualizacao
// is the function that fills them.
Resultado<Atualizador> criar_atualizador(site::Estado& estado) {
    if (!estado.cliente_site) return falha("the site address is unknown");
    std::string endereco = endereco_site(*estado.cliente_site) + std::string(CAMINHO_FEED);
    return Atualizador::criar(core::configuracao_atualizador(), {std::move(endereco)},
                              std::string(implantacao::CA_EXTRA), std::string(core::IDENTIDADE.versao));
}

// Ends at once, from whichever thread: no destructors run under the tasks still working.
[[noreturn]] void sair_com_zero() {
    plataforma::encerrar_processo(0);
}

}  // namespace

SaidaPrograma saida_padrao() {
    return {sair_com_zero, [] {
                // The new copy has to be started before this process ends. If the executable's
                // path is unknown or the start fails, the process ends all the same.
                if (auto exe = plataforma::caminho_executavel())
                    (void)plataforma::iniciar_processo_solto(*exe, {});
                sair_com_zero();
            }};
}

void apagar_instaladores_anteriores(const std::filesystem::path& downloads) {
    auto entradas = plataforma::listar_pasta(downloads);
    // A folder that cannot be listed, such as one not created yet, just means nothing is deleted.
    if (!entradas) return;
    for (const auto& entrada : *entradas)
        // Only our own installer files, whole or cut short by a kill: never a folder, never another
        // download's file.
        if (!entrada.pasta && (eh_nome_de_instalador(entrada.nome) || eh_instalador_parcial(entrada.nome)))
            (void)plataforma::remover_arquivo(downloads / entrada.nome);
}

void apagar_instaladores_anteriores() {
    apagar_instaladores_anteriores(core::pasta_dados() / "downloads");
}

core::RespostaComando app_procurar_atualizacao(site::Estado& estado, core::Emissor&) {
    auto atualizador = criar_atualizador(estado);
    if (!atualizador) return tl::unexpected(core::erro_comando(atualizador.error().texto));
    auto achada = atualizador->procurar();
    if (!achada)
        return tl::unexpected(core::erro_comando(core::traduzir_com(
            "Não deu para procurar versão nova do app: {e}", {{"e", achada.error().texto}})));

    std::shared_ptr<AtualizacaoApp> nova;
    if (*achada) nova = std::make_shared<AtualizacaoApp>(std::move(**achada));
    // A search that finds nothing stores null and so drops a release found earlier, while a failed
    // search has already returned and leaves it in place.
    estado.atualizacao_pendente.trocar(nova);
    if (!nova) return nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json resposta{{"versao", nova->versao}, {"notas", nullptr}};
    if (nova->notas) resposta["notas"] = *nova->notas;
    return resposta;
}

core::RespostaComando app_instalar_atualizacao(site::Estado& estado, core::Emissor& emissor) {
    return instalar_atualizacao_app(estado, emissor, saida_padrao());
}

core::RespostaComando instalar_atualizacao_app(site::Estado& estado, core::Emissor& emissor,
                                               const SaidaPrograma& saida) {
    // Tries the lock instead of waiting for it; posse then holds it until this function returns,
    // through the download and the start of the installer.
    auto posse = estado.trava_operacao.tentar();
    if (!posse)
        return tl::unexpected(
            core::erro_comando(core::traduzir("Espere a instalação em andamento terminar.")));

    // Taking the release out in one exchange keeps two calls from installing the same one. It is
    // not put back on failure, so a new attempt needs a new search.
    std::shared_ptr<AtualizacaoApp> versao = estado.atualizacao_pendente.trocar(nullptr);
    if (!versao)
        return tl::unexpected(core::erro_comando(core::traduzir("Procure a versão nova antes de instalar.")));

    auto falhou = [](const Falha& f) {
        return tl::unexpected(core::erro_comando(
            core::traduzir_com("A atualização do app falhou; nada foi trocado: {e}", {{"e", f.texto}})));
    };
    auto atualizador = criar_atualizador(estado);
    if (!atualizador) return falhou(atualizador.error());

    std::uint64_t recebidos = 0;
    auto pacote =
        atualizador->baixar(*versao, [&](std::uint64_t tamanho, std::optional<std::uint64_t> total) {
            // The callback gets chunk lengths, but the event wants the running sum: chunks of 1000
            // and 500 bytes report 1000, then 1500.
            recebidos += tamanho;
            emitir_progresso(emissor, SLUG_APP, "baixando", recebidos, total);
        });
    if (!pacote) return falhou(pacote.error());

    auto instalado =
        atualizador->instalar(*versao, *pacote, core::pasta_dados() / "downloads", saida.encerrar);
    if (!instalado) return falhou(instalado.error());
    // Reached only when encerrar returned, which the one from saida_padrao never does; an empty
    // reiniciar is skipped.
    if (saida.reiniciar) saida.reiniciar();
    return nlohmann::ordered_json(nullptr);
}

}  // namespace quintaver::site
