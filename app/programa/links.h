#pragma once

// Update links quintaver://atualizar/<slug>, opened by the extensions' own panels to ask for an update.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quintaver::programa {

inline constexpr std::string_view PREFIXO_LINK = "quintaver://atualizar/";

// The slug of one argument when it is an update link: trimmed of Unicode white space, the prefix
// compared ignoring ASCII case, every trailing "/" removed, the rest a valid slug.
std::optional<std::string> slug_do_link(std::string_view argumento);
// The slug of the first argument that is an update link; later arguments are not looked at.
std::optional<std::string> primeiro_slug(std::span<const std::string> argumentos);
// Queues the first update link among the arguments (the program's path excluded). Failures are dropped.
void receber_links(std::span<const std::string> argumentos);

}  // namespace quintaver::programa
