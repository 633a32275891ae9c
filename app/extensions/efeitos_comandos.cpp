/*
 * Installs and removes effects for the page through a separate elevated run. Both commands go
 * through comecar, which takes the operation lock, checks that no host runs and fetches the
 * catalog; they keep its Inicio alive to the end, because the lock and the effect pointers rest on
 * it. An install prepares each effect on its own (signed manifest, download, package check), then
 * sends those that passed in one argument list and turns the single exit status back into a result
 * for each. A removal sends one folder with its file list and reads the status as a plain code.
 */
#include "extensions/efeitos_comandos.h"

#include <filesystem>
#include <system_error>

#include "base/tarefas.h"
#include "core/dados.h"
#include "core/elevado.h"
#include "core/eventos.h"
#include "core/fila.h"
#include "core/i18n.h"
#include "extensions/download.h"
#include "extensions/efeitos.h"
#include "extensions/instalador_efeitos.h"
#include "extensions/local.h"
#include "extensions/regras.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// instalar_efeitos_elevado accepts up to 86 arguments, two leading ones and five per group: 16
// groups make 82, while 17 would make 87 and be refused.
constexpr std::size_t MAX_EFEITOS_POR_PEDIDO = 16;

// An effect downloaded and checked, waiting for the elevated run.
struct EfeitoPreparado {
    std::string slug;
    std::string versao;
    fs::path pacote;
    std::vector<std::string> argumentos;  // its group of five for --efeito-instalar
};

// ler_lista_aex splits this text again at the commas. Names that passed nome_aex_valido are not
// empty and hold no comma, so "A1.aex,B2.aex" comes back as the same two names.
std::string juntar(const std::vector<std::string>& nomes, char separador) {
    std::string r;
    for (const auto& n : nomes) {
        if (!r.empty()) r += separador;
        r += n;
    }
    return r;
}

core::ErroComando erro_de_site(const site::FalhaSite& falha) {
    return core::erro_comando(falha.mensagem, falha.codigo);
}

// The result points into catalogo and is good for as long as that lives. With two entries for one
// slug the first wins.
const site::EfeitoCatalogo* procurar_efeito(const site::Catalogo& catalogo, std::string_view slug) {
    for (const auto& efeito : catalogo.efeitos)
        if (efeito.slug == slug) return &efeito;
    return nullptr;
}

// The effect from the catalog, valid; else the translated reason.
Resultado<const site::EfeitoCatalogo*> efeito_do_catalogo(const site::Catalogo& catalogo,
                                                          std::string_view slug) {
    const auto* efeito = procurar_efeito(catalogo, slug);
    if (!efeito) return falha(core::traduzir("Efeito desconhecido."));
    // The slug comes from the page, which may name an entry that listar_efeitos left out, and the
    // folder and file names go on to the elevated command line.
    if (auto valido = validar_efeito(*efeito); !valido) return tl::unexpected(valido.error());
    return efeito;
}

// The downloaded package checked against the effect's files. Only the archive's directory is read, so
// the package is never held in memory. A package that cannot be opened stays where it is.
Resultado<void> conferir_pacote(const fs::path& caminho, const std::vector<std::string>& arquivos) {
    auto leitor = plataforma::LeitorArquivo::abrir(caminho);
    if (!leitor) return falha(core::traduzir_com("ler o pacote: {e}", {{"e", leitor.error().message()}}));
    // The archive takes over the open stream and ends with the lambda, so the file is closed
    // before remover_tudo, which on Windows could otherwise fail on an open file.
    Resultado<void> conferido = [&]() -> Resultado<void> {
        auto zip = base::ArquivoZip::abrir_fluxo(std::move(*leitor).soltar());
        if (!zip) return falha(core::traduzir("o pacote não é um zip válido"));
        // instalar_grupo repeats this check on its own copy; here it spares the user a permission
        // request for a package that would be refused.
        return validar_pacote_efeito(*zip, arquivos);
    }();
    if (!conferido) {
        (void)plataforma::remover_tudo(caminho);
        return falha(core::traduzir_com("Pacote recusado: {err}.", {{"err", conferido.error().texto}}));
    }
    return {};
}

// Steps from the catalog record to a downloaded, checked package; the failure is the effect's message.
Resultado<EfeitoPreparado> preparar_efeito(site::Estado& estado, core::Emissor& emissor,
                                           const site::Catalogo& catalogo, const std::string& slug) {
    auto efeito = efeito_do_catalogo(catalogo, slug);
    if (!efeito) return tl::unexpected(efeito.error());
    const site::EfeitoCatalogo& registro = **efeito;
    core::emitir_progresso(emissor, slug, "conferindo", 0, std::nullopt);

    const auto instalado = efeito_instalado(registro);
    std::optional<std::string_view> versao_instalada;
    if (instalado && instalado->versao) versao_instalada = *instalado->versao;
    auto info = site::buscar_info_update(*estado.cliente_site, slug, versao_instalada);
    if (!info) return falha(info.error().mensagem);
    if (!info->manifest || !info->manifest_signature)
        return falha(core::traduzir("O site não entregou uma versão assinada; tente mais tarde."));
    auto claims =
        site::verificar_manifesto(*info->manifest, *info->manifest_signature, slug, core::agora_ms());
    if (!claims) return tl::unexpected(claims.error());

    // From here on the version, size and hash are those of the verified claims, not of the update
    // answer.
    auto endereco = site::buscar_download_versao(*estado.cliente_site, slug, claims->version);
    if (!endereco) return falha(endereco.error().mensagem);

    PedidoDownload pedido;
    pedido.endereco = *endereco;
    pedido.destino = core::pasta_dados() / "downloads" / (slug + "-" + claims->version + ".zip");
    pedido.tamanho = claims->size_bytes;
    pedido.sha256 = claims->sha256;
    pedido.ao_progredir = [&emissor, &slug](std::uint64_t recebidos, std::optional<std::uint64_t> total) {
        core::emitir_progresso(emissor, slug, "baixando", recebidos, total);
    };
    if (auto baixado = baixar_pacote(pedido); !baixado) return tl::unexpected(baixado.error());

    if (auto conferido = conferir_pacote(pedido.destino, registro.arquivos); !conferido)
        return tl::unexpected(conferido.error());
    core::emitir_progresso(emissor, slug, "baixado", 0, std::nullopt);

    EfeitoPreparado preparado;
    preparado.slug = slug;
    preparado.versao = claims->version;
    preparado.pacote = pedido.destino;
    // The installer reads a group by position, so this order must match its GrupoEfeito. The hash
    // lets it notice a package that changed after this check.
    preparado.argumentos = {pedido.destino.string(), claims->sha256, registro.pasta, claims->version,
                            juntar(registro.arquivos, ',')};
    return preparado;
}

// The elevated run on the blocking pool: its status, or the failure's text.
Resultado<std::uint32_t> rodar_elevado(const ExecutorElevado& executor,
                                       const std::vector<std::string>& argumentos) {
    // The captures are references, which works because bloqueante hands back the finished result
    // before this function returns. A nonzero status is a value here, left for the callers to
    // interpret.
    auto rodou =
        base::Tarefas::global().bloqueante([&executor, &argumentos] { return executor(argumentos); });
    if (!rodou) return tl::unexpected(rodou.error());
    return *rodou;
}

// What both effect commands hold before they change anything: the operation lock, with every host
// closed, and the catalog.
struct Inicio {
    base::TravaOperacao::Posse posse;
    site::Catalogo catalogo;
};

Resultado<Inicio, core::ErroComando> comecar(site::Estado& estado) {
    // The lock comes first, so the host check and the catalog fetch run while this command holds
    // it. A refusal further down returns without posse and so gives it up.
    auto posse = estado.trava_operacao.tentar();
    if (!posse)
        return tl::unexpected(core::erro_comando(core::traduzir("Outra operação está em andamento.")));
    if (auto fechados = exigir_hosts_fechados(); !fechados) return tl::unexpected(fechados.error());
    auto catalogo = site::buscar_catalogo(*estado.cliente_site);
    if (!catalogo) return tl::unexpected(erro_de_site(catalogo.error()));
    // Moving posse into the result passes the lock to the caller, who keeps it as long as the
    // returned value lives.
    return Inicio{std::move(*posse), std::move(*catalogo)};
}

}  // namespace

Json serializar_resultado_efeito(const ResultadoEfeito& resultado) {
    Json j;
    j["slug"] = resultado.slug;
    j["versao"] = resultado.versao ? Json(*resultado.versao) : Json(nullptr);
    j["erro"] = resultado.erro ? Json(*resultado.erro) : Json(nullptr);
    return j;
}

// Expects a bare installer code: a status of 100 or more carries a group number, which
// instalar_efeitos strips first. An unlisted code is shown as its number.
std::string mensagem_do_instalador(std::uint32_t status) {
    switch (status) {
        case 0:
            return "ok";
        case 10:
            return core::traduzir("Pedido inválido ao instalador.");
        case 11:
            return core::traduzir("O pacote mudou depois de conferido. Nada foi instalado; tente de novo.");
        case 12:
            return core::traduzir("O pacote não tem os arquivos esperados. Nada foi instalado.");
        case 13:
            return core::traduzir("Não foi possível gravar na pasta de plug-ins da Adobe.");
        case 14:
            return core::traduzir(
                "A pasta do efeito é um link (instalação de desenvolvimento); o app não mexe nela.");
        case 15:
            return core::traduzir(
                "Um arquivo do efeito está em uso. Feche o Premiere e o After Effects e tente de novo.");
        case 16:
            return core::traduzir(
                "Outra instalação deste efeito está em andamento. Espere ela terminar e tente de novo.");
        default:
            return core::traduzir_com("O instalador terminou com o código {codigo}.",
                                      {{"codigo", std::to_string(status)}});
    }
}

core::RespostaComando instalar_efeitos(site::Estado& estado, core::Emissor& emissor,
                                       const std::vector<std::string>& slugs) {
    return instalar_efeitos(estado, emissor, slugs, core::executar_elevado);
}

core::RespostaComando instalar_efeitos(site::Estado& estado, core::Emissor& emissor,
                                       const std::vector<std::string>& slugs,
                                       const ExecutorElevado& executor) {
    bool slugs_validos = !slugs.empty() && slugs.size() <= MAX_EFEITOS_POR_PEDIDO;
    // One bad slug refuses the whole request, before the lock, the network or any change.
    for (const auto& slug : slugs) slugs_validos = slugs_validos && slug_valido(slug);
    if (!slugs_validos) return tl::unexpected(core::erro_comando(core::traduzir("Efeito inválido.")));

    auto inicio = comecar(estado);
    if (!inicio) return tl::unexpected(inicio.error());
    const site::Catalogo& catalogo = inicio->catalogo;

    std::vector<ResultadoEfeito> falhas;
    std::vector<EfeitoPreparado> preparados;
    for (const auto& slug : slugs) {
        auto preparado = preparar_efeito(estado, emissor, catalogo, slug);
        if (preparado)
            preparados.push_back(std::move(*preparado));
        else
            falhas.push_back({slug, std::nullopt, preparado.error().texto});
    }

    Json resposta = Json::array();
    // Preparation failures lead the answer, whatever their place in the request: with A, B, C
    // asked and B failing here, the order is B, A, C.
    for (const auto& f : falhas) resposta.push_back(serializar_resultado_efeito(f));
    if (preparados.empty()) return resposta;

    // A host may have started while the packages were downloading.
    auto fechados = exigir_hosts_fechados();
    std::vector<std::string> argumentos{"--efeito-instalar"};
    for (const auto& p : preparados) {
        core::emitir_progresso(emissor, p.slug, "permissao", 0, std::nullopt);
        argumentos.insert(argumentos.end(), p.argumentos.begin(), p.argumentos.end());
    }
    Resultado<std::uint32_t> desfecho = tl::unexpected(Falha{});
    // With a host open the run is skipped and the refusal becomes the first effect's error, as for
    // a run that could not start.
    if (fechados)
        desfecho = rodar_elevado(executor, argumentos);
    else
        desfecho = tl::unexpected(Falha{fechados.error().mensagem});

    // Whatever stands in a package's place in our downloads goes with it.
    for (const auto& p : preparados) (void)plataforma::remover_tudo(p.pacote);

    // How many groups went in, and what stopped the next one.
    std::size_t instalados = 0;
    std::string mensagem;
    if (!desfecho) {
        mensagem = desfecho.error().texto;
    } else if (*desfecho == 0) {
        instalados = preparados.size();
    } else {
        // Read as signed, a Windows crash status such as 0xC0000005 is negative and falls in the
        // branch below 100, instead of being split into a group and a code.
        const auto status = static_cast<std::int32_t>(*desfecho);
        // 315 means the third group failed with code 15: 315 / 100 - 1 gives index 2, so groups 0
        // and 1 went in, and 315 % 100 picks the message.
        const auto grupo_falho = status >= 100 ? static_cast<std::size_t>(status / 100 - 1) : 0;
        if (status >= 100 && grupo_falho < preparados.size()) {
            instalados = grupo_falho;
            mensagem = mensagem_do_instalador(static_cast<std::uint32_t>(status % 100));
        } else {
            // Below 100, or naming a group that was never sent: nothing can be counted as installed.
            mensagem = mensagem_do_instalador(*desfecho);
        }
    }
    // The installer stops at the first failing group, so the results split at instalados: with
    // four sent and 315 back, two are done, the third gets mensagem and the fourth is reported as
    // not reached. After full success no index equals instalados.
    for (std::size_t i = 0; i < preparados.size(); ++i) {
        const auto& p = preparados[i];
        if (i < instalados) {
            core::emitir_progresso(emissor, p.slug, "pronto", 0, std::nullopt);
            resposta.push_back(serializar_resultado_efeito({p.slug, p.versao, std::nullopt}));
        } else if (i == instalados) {
            resposta.push_back(serializar_resultado_efeito({p.slug, std::nullopt, mensagem}));
        } else {
            resposta.push_back(serializar_resultado_efeito(
                {p.slug, std::nullopt, core::traduzir("Não instalado: o anterior falhou.")}));
        }
    }
    return resposta;
}

core::RespostaComando desinstalar_efeito(site::Estado& estado, core::Emissor& emissor,
                                         const std::string& slug) {
    return desinstalar_efeito(estado, emissor, slug, core::executar_elevado);
}

core::RespostaComando desinstalar_efeito(site::Estado& estado, core::Emissor&, const std::string& slug,
                                         const ExecutorElevado& executor) {
    if (!slug_valido(slug)) return tl::unexpected(core::erro_comando(core::traduzir("Efeito inválido.")));
    auto inicio = comecar(estado);
    if (!inicio) return tl::unexpected(inicio.error());
    const site::Catalogo& catalogo = inicio->catalogo;

    auto efeito = efeito_do_catalogo(catalogo, slug);
    if (!efeito) return tl::unexpected(core::erro_comando(efeito.error().texto));
    // A pending change record counts as installed even with no file present, so the elevated run
    // can still settle it.
    if (!efeito_instalado(**efeito))
        return tl::unexpected(core::erro_comando(core::traduzir("Este efeito não está instalado.")));

    // The installer finds the folder and the list by position, after the option. The temporary
    // argument list lives until the blocking call is over.
    auto status =
        rodar_elevado(executor, {"--efeito-remover", (*efeito)->pasta, juntar((*efeito)->arquivos, ',')});
    if (!status) return tl::unexpected(core::erro_comando(status.error().texto));
    // One effect is sent, so the status carries no group and is the message's code as it stands.
    if (*status != 0) return tl::unexpected(core::erro_comando(mensagem_do_instalador(*status)));
    return nullptr;
}

}  // namespace quintaver::extensions
