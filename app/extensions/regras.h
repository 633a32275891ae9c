#pragma once

// The shared rules for identifiers, catalog records, versions and installed copies. Pure functions:
// no state, no input or output, no message.

#include <compare>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/versao.h"
#include "core/identificadores.h"

namespace quintaver::extensions {

struct ExtensaoInstalada;

// The identifier rules live with what every subsystem shares.
using core::PREFIXO_BUNDLE;
using core::slug_valido;
using core::validar_bundle;

// A catalog extension is usable when its slug, its bundle id and every old bundle id are valid.
bool validar_extensao(std::string_view slug, std::string_view bundle, std::span<const std::string> antigos);
// For any catalog record with `slug`, `bundle` and `antigos`.
template <class Registro>
bool validar_extensao(const Registro& registro) {
    return validar_extensao(registro.slug, registro.bundle, registro.antigos);
}

// Some element is exactly "windows".
bool lista_tem_windows(std::span<const std::string> plataformas);
// What a catalog item without a platform list supports.
std::vector<std::string> plataformas_padrao();
// An empty list counts as the default one.
bool roda_no_windows(std::span<const std::string> plataformas);

// Versions order by the program's one rule.
using base::comparar_versoes;

// The copy the app installs and replaces itself: per-user, in a folder named after its bundle id
// (ignoring ASCII case).
bool eh_copia_do_app(const ExtensaoInstalada& copia);
// A copy of `bundle` installed by other means (not a link, not the app's own copy).
bool eh_copia_externa(std::string_view bundle, const ExtensaoInstalada& copia);

// The bundle id a product slug stands for when the catalog gives none.
std::string bundle_do_slug(std::string_view slug);

}  // namespace quintaver::extensions
