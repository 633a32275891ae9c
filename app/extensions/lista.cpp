/*
 * Builds the extension list that the interface shows and turns it into JSON. The account and the
 * catalog are requested from the site, the copies installed on disk are read, and montar_entradas
 * joins catalog and copies into one sorted set of entries. Each entry then goes through
 * estado_extensao, which asks for the latest version and accepts it as an update only from a
 * verified manifest; these queries run in parallel, each writing its own slot of the result. A
 * failed catalog still leaves the installed copies listed, while an unreachable site gives an
 * offline list without items.
 */
#include "extensions/lista.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "base/texto.h"
#include "core/dados.h"
#include "core/i18n.h"
#include "core/sessao.h"
#include "extensions/local.h"

namespace quintaver::extensions {

namespace {

using Json = nlohmann::ordered_json;

// Longest page path accepted, counted in bytes: 120 passes, 121 is dropped.
constexpr std::size_t PAGINA_MAXIMA = 120;
// The statuses are asked all at once; the cap only guards against a catalog far larger than any real one.
constexpr std::size_t CONSULTAS_SIMULTANEAS = 32;

Json texto_ou_nulo(const std::optional<std::string>& texto) {
    return texto ? Json(*texto) : Json(nullptr);
}

Json lista_de_copias(std::span<const ExtensaoInstalada> copias) {
    Json lista = Json::array();
    for (const auto& copia : copias) lista.push_back(serializar_extensao_instalada(copia));
    return lista;
}

bool tem_slug(std::span<const ItemExtensao> entradas, std::string_view slug) {
    return std::any_of(entradas.begin(), entradas.end(),
                       [&](const ItemExtensao& e) { return e.slug == slug; });
}

// An old bundle id counts as claimed too, so a copy under it appears in the `antigas` of its
// successor and gets no entry of its own.
bool bundle_reclamado(std::span<const ItemExtensao> entradas, std::string_view bundle) {
    return std::any_of(entradas.begin(), entradas.end(), [&](const ItemExtensao& e) {
        return e.bundle == bundle || std::find(e.antigos.begin(), e.antigos.end(), bundle) != e.antigos.end();
    });
}

// The bundle id without every leading repetition of the prefix.
std::string slug_candidato(std::string_view bundle) {
    while (bundle.starts_with(PREFIXO_BUNDLE)) bundle.remove_prefix(PREFIXO_BUNDLE.size());
    return std::string(bundle);
}

// Sorts the copies of one entry: at most one becomes `instalada`, the others of the same bundle go
// to `outras`, and copies under former bundle ids go to `antigas`. When neither pass below picks a
// copy, `instalada` stays empty and all copies of the bundle land in `outras`.
void distribuir_copias(ItemExtensao& entrada, std::span<const ExtensaoInstalada> copias) {
    std::optional<std::size_t> escolhida;
    for (std::size_t i = 0; i < copias.size() && !escolhida; ++i)
        if (copias[i].bundle == entrada.bundle && eh_copia_do_app(copias[i])) escolhida = i;
    // Runs only when the first pass found nothing: a link in the per-user folder then stands as
    // the installed copy.
    for (std::size_t i = 0; i < copias.size() && !escolhida; ++i)
        if (copias[i].bundle == entrada.bundle && copias[i].local == LOCAL_USUARIO && copias[i].link)
            escolhida = i;
    for (std::size_t i = 0; i < copias.size(); ++i) {
        if (copias[i].bundle != entrada.bundle) continue;
        if (escolhida == i)
            entrada.instalada = copias[i];
        else
            entrada.outras.push_back(copias[i]);
    }
    entrada.antigas = copias_antigas(copias, entrada.antigos);
}

// Runs `f(i)` for every index, up to `limite` at once, and returns when all have ended. When no more
// threads can be started, the calling thread does the rest itself.
template <class F>
void em_paralelo(std::size_t total, std::size_t limite, F f) {
    // Shared by all the workers; the atomic increment hands out each index exactly once, so a slow
    // item holds up only its own thread.
    std::atomic<std::size_t> proximo{0};
    auto trabalhar = [&] {
        for (std::size_t i = proximo++; i < total; i = proximo++) f(i);
    };
    std::vector<std::thread> fios;
    const std::size_t quantos = std::min(total, limite);
    // Starts at 1 because the calling thread is a worker too: 5 items with a limit of 32 start 4
    // threads. With no items, none starts and trabalhar returns at once.
    for (std::size_t n = 1; n < quantos; ++n) {
        try {
            fios.emplace_back(trabalhar);
        } catch (const std::system_error&) {
            break;
        }
    }
    trabalhar();
    // The threads use `proximo` and `f` by reference, so they must end before this function
    // returns. `f` must not let an exception out: in a started thread that would end the process.
    for (auto& fio : fios) fio.join();
}

}  // namespace

void escrever_mudancas(Json& objeto, std::span<const site::Mudanca> mudancas) {
    Json lista = Json::array();
    for (const auto& m : mudancas) {
        Json nota;
        nota["version"] = m.version;
        nota["channel"] = m.channel;
        nota["publishedAt"] = m.published_at ? Json(*m.published_at) : Json(nullptr);
        nota["notes"] = m.notes;
        lista.push_back(std::move(nota));
    }
    objeto["mudancas"] = std::move(lista);
}

// Absent values are written as null, so the set of keys is the same for every item. The former
// bundle ids and the platforms stay internal and are not written.
Json serializar_item(const ItemExtensao& item) {
    Json j;
    j["slug"] = item.slug;
    j["nome"] = item.nome;
    j["bundle"] = item.bundle;
    j["instalada"] = item.instalada ? serializar_extensao_instalada(*item.instalada) : Json(nullptr);
    j["outras"] = lista_de_copias(item.outras);
    j["antigas"] = lista_de_copias(item.antigas);
    j["resumo"] = texto_ou_nulo(item.resumo);
    j["hosts"] = item.hosts;
    j["pagina"] = texto_ou_nulo(item.pagina);
    j["ultima"] = texto_ou_nulo(item.ultima);
    j["atualizacao"] = item.atualizacao;
    escrever_mudancas(j, item.mudancas);
    j["aviso"] = texto_ou_nulo(item.aviso);
    j["nesteSistema"] = item.neste_sistema;
    j["semSuporteAqui"] = item.sem_suporte_aqui;
    return j;
}

Json serializar_lista(const ListaExtensoes& lista) {
    Json itens = Json::array();
    for (const auto& item : lista.itens) itens.push_back(serializar_item(item));
    Json j;
    j["logado"] = lista.logado;
    j["offline"] = lista.offline;
    j["itens"] = std::move(itens);
    j["hostsAbertos"] = lista.hosts_abertos;
    j["semCatalogo"] = lista.sem_catalogo;
    return j;
}

// Accepts only a path within the site. A leading "//" is refused because browsers read it as
// another host, and a backslash because they may treat it as a slash. So "/a" passes, while "//a",
// "/a b" and an empty text give nothing.
std::optional<std::string> pagina_permitida(std::string_view pagina) {
    if (pagina.empty() || !pagina.starts_with('/') || pagina.starts_with("//")) return std::nullopt;
    if (pagina.size() > PAGINA_MAXIMA) return std::nullopt;
    if (pagina.find_first_of("\\ ") != std::string_view::npos) return std::nullopt;
    return std::string(pagina);
}

std::vector<ExtensaoInstalada> copias_antigas(std::span<const ExtensaoInstalada> copias,
                                              std::span<const std::string> antigos) {
    std::vector<ExtensaoInstalada> achadas;
    for (const auto& copia : copias)
        if (std::find(antigos.begin(), antigos.end(), copia.bundle) != antigos.end())
            achadas.push_back(copia);
    return achadas;
}

// Catalog entries come first, so that they claim their current and former bundles before the
// leftover copies are looked at. Only once all entries exist are the copies handed out and the
// result sorted by name.
std::vector<ItemExtensao> montar_entradas(std::span<const site::ExtensaoCatalogo> catalogo,
                                          std::span<const ExtensaoInstalada> copias) {
    std::vector<ItemExtensao> entradas;
    for (const auto& registro : catalogo) {
        if (!validar_extensao(registro)) continue;
        // The first valid record wins; a later one sharing either its slug or its bundle is
        // dropped, which keeps both unique among the entries.
        const bool repetido = std::any_of(entradas.begin(), entradas.end(), [&](const ItemExtensao& e) {
            return e.slug == registro.slug || e.bundle == registro.bundle;
        });
        if (repetido) continue;
        ItemExtensao e;
        e.slug = registro.slug;
        e.nome = registro.nome;
        e.bundle = registro.bundle;
        e.resumo = registro.resumo;
        e.hosts = registro.hosts;
        e.pagina = pagina_permitida(registro.pagina);
        e.antigos = registro.antigos;
        e.plataformas = registro.plataformas;
        entradas.push_back(std::move(e));
    }

    for (const auto& copia : copias) {
        // Also sees the entries added by this loop, so two copies of one unknown bundle give a
        // single entry.
        if (bundle_reclamado(entradas, copia.bundle)) continue;
        std::string slug = slug_candidato(copia.bundle);
        // If an entry already holds "kvanta", the slug stays as it is and the next check skips the
        // copy.
        if (slug == "kvanta" && !tem_slug(entradas, "kvanta")) slug = "kvanta-free";
        if (!slug_valido(slug) || tem_slug(entradas, slug)) continue;
        ItemExtensao e;
        // Reads `slug` as the fallback name, so it has to come before the move below.
        e.nome = copia.nome.value_or(slug);
        e.slug = std::move(slug);
        e.bundle = copia.bundle;
        entradas.push_back(std::move(e));
    }

    for (auto& entrada : entradas) distribuir_copias(entrada, copias);

    // Sorts light pairs of lower-case name and index, then moves each entry once. Names "beta" and
    // "Alfa" give ("beta", 0) and ("alfa", 1), hence the order 1, 0. The stable sort keeps equal
    // names in the order they were added.
    std::vector<std::pair<std::string, std::size_t>> chaves;
    chaves.reserve(entradas.size());
    for (std::size_t i = 0; i < entradas.size(); ++i)
        chaves.emplace_back(base::minusculas_unicode(entradas[i].nome), i);
    std::stable_sort(chaves.begin(), chaves.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ItemExtensao> ordenadas;
    ordenadas.reserve(entradas.size());
    for (const auto& [chave, i] : chaves) ordenadas.push_back(std::move(entradas[i]));
    return ordenadas;
}

// Works on its own copy of the entry and clears the status fields first, so each early return
// leaves no update offered.
ItemExtensao estado_extensao(site::ClienteSite& cliente, ItemExtensao entrada) {
    entrada.ultima.reset();
    entrada.atualizacao = false;
    entrada.mudancas.clear();
    entrada.aviso.reset();
    entrada.sem_suporte_aqui = false;
    entrada.neste_sistema = roda_no_windows(entrada.plataformas);

    std::optional<std::string_view> instalada;
    if (entrada.instalada && entrada.instalada->versao) instalada = *entrada.instalada->versao;

    auto info = site::buscar_info_update(cliente, entrada.slug, instalada);
    if (!info) {
        if (info.error().codigo == "unknown_product")
            entrada.aviso = core::traduzir("Atualização pelo app ainda não disponível para esta extensão.");
        else
            entrada.aviso = info.error().mensagem;
        return entrada;
    }
    // Without a signed manifest the latest version is only shown; `atualizacao` stays false.
    if (!info->manifest || !info->manifest_signature) {
        entrada.ultima = info->latest;
        if (!info->latest) entrada.aviso = core::traduzir("Ainda não há versão publicada.");
        return entrada;
    }
    auto claims =
        site::verificar_manifesto(*info->manifest, *info->manifest_signature, entrada.slug, core::agora_ms());
    if (!claims) {
        entrada.aviso =
            core::traduzir_com("Versão recusada por segurança: {e}.", {{"e", claims.error().texto}});
        return entrada;
    }
    entrada.ultima = claims->version;
    entrada.mudancas = std::move(claims->changes);
    // False when nothing is installed, when the copy has no known version, or when it is equal to
    // or newer than the signed one.
    entrada.atualizacao =
        instalada && comparar_versoes(*instalada, *entrada.ultima) == std::strong_ordering::less;
    return entrada;
}

Resultado<ListaExtensoes, core::ErroComando> montar_lista(site::Estado& estado) {
    ListaExtensoes lista;
    if (!estado.cliente_site) {
        lista.offline = true;
        lista.sem_catalogo = true;
        lista.hosts_abertos = hosts_abertos();
        return lista;
    }
    site::ClienteSite& cliente = *estado.cliente_site;

    // The catalog is asked on its own thread while this one asks for the account.
    std::optional<std::future<site::ResultadoSite<site::Catalogo>>> pedido_catalogo;
    // If no thread can be started, the request stays empty and the catalog is fetched on this
    // thread after the account.
    try {
        pedido_catalogo = std::async(
            std::launch::async, [cliente = estado.cliente_site] { return site::buscar_catalogo(*cliente); });
    } catch (const std::system_error&) {
    }
    auto conta = site::buscar_conta(cliente);
    site::ResultadoSite<site::Catalogo> catalogo =
        pedido_catalogo ? pedido_catalogo->get() : site::buscar_catalogo(cliente);

    if (!conta) {
        // A non-zero status is reported as an error; status 0 is treated as being offline.
        if (conta.error().status != 0)
            return tl::unexpected(core::erro_comando(conta.error().mensagem, conta.error().codigo));
        lista.offline = true;
        lista.sem_catalogo = true;
        lista.hosts_abertos = hosts_abertos();
        return lista;
    }
    // A successful answer can still hold no account, which means logged out; the list is built all
    // the same.
    lista.logado = conta->has_value();
    if (lista.logado && estado.cookies) core::salvar_sessao(estado.caminho_sessao, *estado.cookies);

    lista.sem_catalogo = !catalogo;
    // Gives `registros` something to refer to when the catalog failed; it must live as long as
    // that reference.
    const std::vector<site::ExtensaoCatalogo> nenhuma;
    const auto& registros = catalogo ? catalogo->extensoes : nenhuma;
    const auto copias = extensoes_instaladas();
    auto entradas = montar_entradas(registros, copias);

    // Sized before the threads start: each one writes only its own element, so no lock is needed
    // and the sorted order is kept.
    lista.itens.resize(entradas.size());
    em_paralelo(entradas.size(), CONSULTAS_SIMULTANEAS, [&](std::size_t i) {
        try {
            lista.itens[i] = estado_extensao(cliente, entradas[i]);
        } catch (const std::exception& e) {
            // The entry is still listed; only its status is missing.
            lista.itens[i] = std::move(entradas[i]);
            // estado_extensao normally sets this; it got a copy of the entry, so the original
            // moved here is intact but lacks the value.
            lista.itens[i].neste_sistema = roda_no_windows(lista.itens[i].plataformas);
            lista.itens[i].aviso = e.what();
        }
    });
    lista.hosts_abertos = hosts_abertos();
    return lista;
}

core::RespostaComando listar(site::Estado& estado, core::Emissor&) {
    auto lista = montar_lista(estado);
    if (!lista) return tl::unexpected(lista.error());
    return serializar_lista(*lista);
}

}  // namespace quintaver::extensions
