/*
 * Turns the start arguments into at most one queue entry: receber_links asks primeiro_slug, which
 * tries slug_do_link on one argument after another, and the first slug found is queued.
 */
#include "programa/links.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/texto.h"
#include "core/fila.h"
#include "extensions/local.h"

namespace quintaver::programa {

using namespace core;

std::optional<std::string> slug_do_link(std::string_view argumento) {
    std::string_view texto = base::aparar_unicode(argumento);
    // Byte comparison: a multi-byte character across the prefix's end simply does not match.
    if (!base::comeca_ignorando_caixa_ascii(texto, PREFIXO_LINK)) return std::nullopt;
    std::string_view resto = texto.substr(PREFIXO_LINK.size());
    while (resto.ends_with('/')) resto.remove_suffix(1);
    // Tested after the slashes are gone, so a link with nothing behind the prefix arrives here as
    // an empty text, and "a/b/" arrives as "a/b".
    if (!extensions::slug_valido(resto)) return std::nullopt;
    return std::string(resto);
}

std::optional<std::string> primeiro_slug(std::span<const std::string> argumentos) {
    for (const auto& argumento : argumentos)
        if (auto slug = slug_do_link(argumento)) return slug;
    return std::nullopt;
}

void receber_links(std::span<const std::string> argumentos) {
    if (auto slug = primeiro_slug(argumentos)) enfileirar(*slug);
}

}  // namespace quintaver::programa
