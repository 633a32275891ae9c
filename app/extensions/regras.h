#pragma once

// The shared rules for identifiers, catalog records, versions and installed copies. Pure functions:
// no state, no input or output, no message.

#include <compare>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quintaver::extensions {

struct ExtensaoInstalada;

inline constexpr std::string_view PREFIXO_BUNDLE = "com.quintaver.";

// A product identifier: 1 to 40 bytes of a-z, 0-9 and '-' (upper case is refused, not folded).
bool slug_valido(std::string_view texto);

// One of the maker's bundle ids: 15 to 80 bytes of a-z, 0-9 and '.', beginning with the prefix,
// with no empty part and no trailing dot.
bool validar_bundle(std::string_view texto);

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

// Dotted versions compared part by part as unsigned 64-bit numbers; a missing or unreadable part is 0.
std::strong_ordering comparar_versoes(std::string_view a, std::string_view b);

// The copy the app installs and replaces itself: per-user, in a folder named after its bundle id
// (ignoring ASCII case).
bool eh_copia_do_app(const ExtensaoInstalada& copia);
// A copy of `bundle` installed by other means (not a link, not the app's own copy).
bool eh_copia_externa(std::string_view bundle, const ExtensaoInstalada& copia);

// The bundle id a product slug stands for when the catalog gives none.
std::string bundle_do_slug(std::string_view slug);

}  // namespace quintaver::extensions
