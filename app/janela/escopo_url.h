#pragma once

// The open-URL scope: which addresses the page may open in the user's browser.

#include <span>
#include <string>
#include <string_view>

namespace quintaver::janela {

// True when `url` is one of the https `bases` itself or lies under it (the base, "/", anything), and
// its parsed scheme, host and port are the base's. Anything with white space, control characters or
// a backslash is refused, so no parser disagreement can move the address to another host.
bool url_no_escopo(std::string_view url, std::span<const std::string> bases);

}  // namespace quintaver::janela
