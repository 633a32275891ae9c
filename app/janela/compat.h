#pragma once

// WebKitGTK and GTK version differences, kept in one place.

#include <webkit2/webkit2.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace quintaver::janela::compat {

// Runs `script` in the page's own world; the result is not wanted.
void avaliar_script(WebKitWebView* visao, std::string_view script);
// The text of a script message (the page posts strings); empty when it is no string.
std::string texto_mensagem(WebKitJavascriptResult* resultado);
// Sets the HTTP headers of a scheme response; false when this WebKit cannot send headers from a custom
// scheme (the page then runs without its policy header).
bool definir_cabecalhos(WebKitURISchemeResponse* resposta,
                        std::initializer_list<std::pair<const char*, const char*>> cabecalhos);

}  // namespace quintaver::janela::compat
