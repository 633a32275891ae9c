#pragma once

// XML read with GLib's markup parser: only what the program takes from a document.

#include <map>
#include <string>
#include <string_view>

#include "base/resultado.h"

namespace quintaver::base {

// The attributes of the root element, their values with entities resolved. Fails when the text is not
// one well-formed element (an optional UTF-8 byte-order mark, declarations and comments around it
// aside) or when the root repeats an attribute.
Resultado<std::map<std::string, std::string>> atributos_da_raiz_xml(std::string_view texto);

}  // namespace quintaver::base
