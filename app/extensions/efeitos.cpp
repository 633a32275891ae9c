/*
 * Works out what the page shows for catalog effects by setting the files on disk beside the site's
 * answer. listar_efeitos fetches the catalog, drops the entries that validar_efeito refuses and
 * runs estado_efeito for the rest in parallel. estado_efeito takes the disk state from
 * efeito_instalado, sends the installed version to the site and compares it with the latest one,
 * read from the verified manifest when the answer carries one. The name rules have to run first,
 * because the folder name is joined to the effects root without another check.
 */
#include "extensions/efeitos.h"

#include <exception>
#include <future>
#include <system_error>

#include "base/ascii.h"
#include "base/texto.h"
#include "core/dados.h"
#include "core/i18n.h"
#include "extensions/lista.h"
#include "extensions/local.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

using base::letra_ascii;

bool digito(char c) {
    return c >= '0' && c <= '9';
}

// Letters alone leave no room for a separator, dot or drive colon, so the joined path stays one
// level under the effects root. pasta_do_efeito in the installer applies the same rule.
bool pasta_efeito_valida(std::string_view pasta) {
    if (pasta.empty() || pasta.size() > 40) return false;
    for (char c : pasta)
        if (!letra_ascii(c)) return false;
    return true;
}

}  // namespace

Json serializar_efeito_instalado(const EfeitoInstalado& efeito) {
    Json j;
    j["versao"] = efeito.versao ? Json(*efeito.versao) : Json(nullptr);
    j["completo"] = efeito.completo;
    j["caminho"] = efeito.caminho;
    return j;
}

Json serializar_item_efeito(const ItemEfeito& item) {
    Json j;
    j["slug"] = item.slug;
    j["nome"] = item.nome;
    j["resumo"] = item.resumo ? Json(*item.resumo) : Json(nullptr);
    j["instalada"] = item.instalada ? serializar_efeito_instalado(*item.instalada) : Json(nullptr);
    j["ultima"] = item.ultima ? Json(*item.ultima) : Json(nullptr);
    j["atualizacao"] = item.atualizacao;
    escrever_mudancas(j, item.mudancas);
    j["aviso"] = item.aviso ? Json(*item.aviso) : Json(nullptr);
    j["nesteSistema"] = item.neste_sistema;
    return j;
}

bool nome_aex_valido(std::string_view nome) {
    constexpr std::string_view sufixo = ".aex";
    // Five is one character plus the suffix, so a bare ".aex" fails. The suffix match is
    // case-sensitive: "Glow1.aex" passes, "Glow1.AEX" does not.
    if (nome.size() < 5 || nome.size() > 64 || !nome.ends_with(sufixo)) return false;
    for (char c : nome.substr(0, nome.size() - sufixo.size()))
        if (!letra_ascii(c) && !digito(c)) return false;
    return true;
}

bool versao_efeito_valida(std::string_view versao) {
    if (versao.empty() || versao.size() > 20) return false;
    for (char c : versao)
        if (!digito(c) && c != '.') return false;
    return true;
}

Resultado<void> validar_efeito(const site::EfeitoCatalogo& efeito) {
    if (!slug_valido(efeito.slug))
        return falha(core::traduzir_com("efeito com slug inválido: {slug}", {{"slug", efeito.slug}}));
    if (!pasta_efeito_valida(efeito.pasta))
        return falha(core::traduzir_com("efeito {slug} com pasta inválida", {{"slug", efeito.slug}}));
    // The limit of 16 matches ler_lista_aex, which refuses a seventeenth name. An empty list is
    // refused because no file could then show the effect as present.
    bool lista_valida = !efeito.arquivos.empty() && efeito.arquivos.size() <= 16;
    for (const auto& nome : efeito.arquivos) lista_valida = lista_valida && nome_aex_valido(nome);
    if (!lista_valida)
        return falha(
            core::traduzir_com("efeito {slug} com lista de arquivos inválida", {{"slug", efeito.slug}}));
    return {};
}

fs::path pasta_do_efeito_catalogo(const site::EfeitoCatalogo& efeito) {
    return pasta_efeitos() / efeito.pasta;
}

std::optional<EfeitoInstalado> efeito_instalado(const site::EfeitoCatalogo& efeito) {
    const fs::path pasta = pasta_do_efeito_catalogo(efeito);
    auto presente = [&](std::string_view nome) {
        // A path that cannot be examined counts as not present here, while a link or folder under
        // the name counts as present.
        auto tipo = plataforma::examinar_caminho(pasta / nome);
        return tipo && *tipo != plataforma::TipoCaminho::ausente;
    };
    std::size_t presentes = 0;
    for (const auto& nome : efeito.arquivos) presentes += presente(nome) ? 1 : 0;
    // A change under way (or a record that cannot be looked at) is not a whole version yet: the effect
    // shows as installed and incomplete until a run settles it.
    auto registro = plataforma::examinar_caminho(pasta / ARQUIVO_TROCA_EFEITO);
    const bool em_troca = !registro || *registro != plataforma::TipoCaminho::ausente;
    // A versao.txt left alone does not make an effect installed; a listed file or a change record
    // is needed.
    if (presentes == 0 && !em_troca) return std::nullopt;

    EfeitoInstalado instalado;
    instalado.caminho = base::utf8_com_substituicao(pasta.string());
    if (auto texto = plataforma::ler_arquivo_utf8(pasta / ARQUIVO_VERSAO_EFEITO)) {
        const std::string_view aparado = base::aparar_unicode(*texto);
        // Text that breaks the rule leaves versao empty, which estado_efeito reports as an unknown
        // version.
        if (versao_efeito_valida(aparado)) instalado.versao = std::string(aparado);
    }
    instalado.completo = presentes == efeito.arquivos.size() && !em_troca;
    return instalado;
}

ItemEfeito estado_efeito(const site::EfeitoCatalogo& efeito, site::ClienteSite& cliente) {
    ItemEfeito item;
    item.slug = efeito.slug;
    item.nome = efeito.nome;
    item.resumo = efeito.resumo;
    item.instalada = efeito_instalado(efeito);
    item.neste_sistema = roda_no_windows(efeito.plataformas);

    std::optional<std::string_view> versao_instalada;
    if (item.instalada && item.instalada->versao) versao_instalada = *item.instalada->versao;
    auto info = site::buscar_info_update(cliente, efeito.slug, versao_instalada);
    if (!info) {
        item.aviso = info.error().mensagem;
    } else if (!info->manifest || !info->manifest_signature) {
        // Without a manifest, latest is taken as the site states it. A refused manifest, further
        // down, leaves ultima empty instead of falling back to this value.
        item.ultima = info->latest;
        if (!info->latest) item.aviso = core::traduzir("Ainda não há versão publicada.");
    } else {
        auto claims = site::verificar_manifesto(*info->manifest, *info->manifest_signature, efeito.slug,
                                                core::agora_ms());
        if (!claims) {
            item.aviso =
                core::traduzir_com("Versão recusada por segurança: {e}.", {{"e", claims.error().texto}});
        } else {
            item.ultima = claims->version;
            item.mudancas = std::move(claims->changes);
        }
    }

    // Each branch above that sets aviso leaves ultima empty, so after a site failure no update is
    // offered and that message stands.
    if (item.instalada && item.ultima) {
        if (!item.instalada->versao) {
            item.atualizacao = true;
            if (!item.aviso)
                item.aviso = core::traduzir(
                    "Instalado sem o app: a versão é desconhecida. Atualize para o app acompanhar.");
        } else {
            // An incomplete effect is offered again at the same version: 1.2.0 against 1.2.0 with
            // a file missing gives true, since reinstalling restores it.
            item.atualizacao =
                comparar_versoes(*item.instalada->versao, *item.ultima) == std::strong_ordering::less ||
                !item.instalada->completo;
            if (!item.instalada->completo && !item.aviso)
                item.aviso = core::traduzir("Faltam arquivos deste efeito. Atualize para reinstalar.");
        }
    }
    return item;
}

core::RespostaComando listar_efeitos(site::Estado& estado, core::Emissor&) {
    auto catalogo = site::buscar_catalogo(*estado.cliente_site);
    if (!catalogo)
        return tl::unexpected(core::erro_comando(catalogo.error().mensagem, catalogo.error().codigo));

    // These point into catalogo, which outlives pendentes: locals are destroyed in reverse order,
    // and the destructor of a future from an async launch waits for its task.
    std::vector<const site::EfeitoCatalogo*> validos;
    for (const auto& efeito : catalogo->efeitos)
        if (validar_efeito(efeito)) validos.push_back(&efeito);

    // The site calls of all effects are in flight together; the client is safe to share.
    auto cliente = estado.cliente_site;
    std::vector<std::future<ItemEfeito>> pendentes;
    // With the room reserved, push_back does not allocate, so what can throw inside the try is
    // starting the task.
    pendentes.reserve(validos.size());
    for (const auto* efeito : validos) {
        try {
            pendentes.push_back(std::async(std::launch::async,
                                           [efeito, cliente] { return estado_efeito(*efeito, *cliente); }));
        } catch (const std::exception&) {
            // No thread to spare: this one is computed when its turn comes.
            pendentes.push_back(std::async(std::launch::deferred,
                                           [efeito, cliente] { return estado_efeito(*efeito, *cliente); }));
        }
    }
    Json itens = Json::array();
    // Taking the results in launch order keeps catalog order whichever finishes first. A deferred
    // task runs here, on this thread, and an exception in a task comes out of get().
    for (auto& pendente : pendentes) itens.push_back(serializar_item_efeito(pendente.get()));
    return itens;
}

}  // namespace quintaver::extensions
