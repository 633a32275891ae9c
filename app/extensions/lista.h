#pragma once

// The page's list of extensions: every catalog product and every own copy on disk that the catalog does
// not know, with its copies, the latest version from its signed manifest, whether an update is due and
// a notice. Only reads: no lock, no host check, no file changed but the session file after the site
// confirmed the session.

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/comando.h"
#include "extensions/sondas.h"
#include "site/api.h"
#include "site/estado.h"

namespace quintaver::extensions {

// One entry of the list.
struct ItemExtensao {
    std::string slug;
    std::string nome;
    std::string bundle;
    std::optional<ExtensaoInstalada> instalada;  // the copy the app manages
    std::vector<ExtensaoInstalada> outras;       // every other copy with the same bundle id
    std::vector<ExtensaoInstalada> antigas;      // copies under one of the old bundle ids
    std::optional<std::string> resumo;
    std::vector<std::string> hosts;
    std::optional<std::string> pagina;  // passed pagina_permitida
    std::optional<std::string> ultima;
    bool atualizacao = false;
    std::vector<site::Mudanca> mudancas;
    std::optional<std::string> aviso;  // translated
    bool neste_sistema = true;
    bool sem_suporte_aqui = false;

    // Kept while the list is built; not part of the answer.
    std::vector<std::string> antigos;
    std::vector<std::string> plataformas;
};

struct ListaExtensoes {
    bool logado = false;
    bool offline = false;
    std::vector<ItemExtensao> itens;
    std::vector<std::string> hosts_abertos;
    bool sem_catalogo = false;
};

// {logado, offline, itens, hostsAbertos, semCatalogo}, each item in its fixed key order.
nlohmann::ordered_json serializar_lista(const ListaExtensoes& lista);
nlohmann::ordered_json serializar_item(const ItemExtensao& item);
// Adds "mudancas": [{version, channel, publishedAt (or null), notes}...] to `objeto`; [] for none.
void escrever_mudancas(nlohmann::ordered_json& objeto, std::span<const site::Mudanca> mudancas);

// A catalog page path kept as given: not empty, "/" first but not "//", at most 120 bytes, without "\"
// or a space.
std::optional<std::string> pagina_permitida(std::string_view pagina);

// The copies whose bundle id is one of `antigos`, in list order.
std::vector<ExtensaoInstalada> copias_antigas(std::span<const ExtensaoInstalada> copias,
                                              std::span<const std::string> antigos);

// The entries of the list before any site call about them: usable catalog records (first one wins per
// slug and per bundle id), then own copies the catalog does not know, each with its copies, sorted by
// the Unicode lower-case name (bytes, stable).
std::vector<ItemExtensao> montar_entradas(std::span<const site::ExtensaoCatalogo> catalogo,
                                          std::span<const ExtensaoInstalada> copias);

// Completes one entry from the product's update information and signed manifest; a failure becomes
// the item's `aviso`. One site call; blocking.
ItemExtensao estado_extensao(site::ClienteSite& cliente, ItemExtensao entrada);

// The whole list; fails only when the account call failed with an HTTP status.
Resultado<ListaExtensoes, core::ErroComando> montar_lista(site::Estado& estado);

// The command body: ListaExtensoes as JSON.
core::RespostaComando listar(site::Estado& estado, core::Emissor& emissor);

}  // namespace quintaver::extensions
