#pragma once

#include <string>
#include <string_view>

#include "base/resultado.h"

namespace quintaver::base {

struct Url {
    std::string esquema;  // lower case, e.g. "https"
    std::string host;     // lower case; IPv6 without brackets
    std::string porta;    // empty when not given
    std::string caminho;  // "/" when not given
};

// Parses an absolute URL (scheme and host required). Failure for anything else.
Resultado<Url> analisar_url(std::string_view texto);

}  // namespace quintaver::base
