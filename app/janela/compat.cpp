/*
 * Hides WebKitGTK version differences behind plain functions, choosing the API at compile time so
 * that callers need no version checks.
 */
#include "janela/compat.h"

#include "janela/donos.h"

namespace quintaver::janela::compat {

void avaliar_script(WebKitWebView* visao, std::string_view script) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
    // The length is passed along because a string_view need not end in a null byte; the older call
    // below takes none, hence the copy there.
    webkit_web_view_evaluate_javascript(visao, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
#else
    std::string copia(script);
    webkit_web_view_run_javascript(visao, copia.c_str(), nullptr, nullptr, nullptr);
#endif
}

std::string texto_mensagem(WebKitJavascriptResult* resultado) {
    // The value is borrowed from resultado and is not released here, while the text made from it
    // is a new allocation that TextoG frees.
    JSCValue* valor = webkit_javascript_result_get_js_value(resultado);
    if (valor == nullptr || !jsc_value_is_string(valor)) return {};
    TextoG texto(jsc_value_to_string(valor));
    return texto ? std::string(texto.get()) : std::string();
}

bool definir_cabecalhos(WebKitURISchemeResponse* resposta,
                        std::initializer_list<std::pair<const char*, const char*>> cabecalhos) {
#if WEBKIT_CHECK_VERSION(2, 36, 0)
    SoupMessageHeaders* lista = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [nome, valor] : cabecalhos) soup_message_headers_append(lista, nome, valor);
    webkit_uri_scheme_response_set_http_headers(resposta, lista);  // takes ownership
    return true;
#else
    (void)resposta;
    (void)cabecalhos;
    return false;
#endif
}

}  // namespace quintaver::janela::compat
