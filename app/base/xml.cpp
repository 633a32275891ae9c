/*
 * Runs GLib's markup parser over a whole text and keeps what the root element carries. The
 * callbacks share one Leitura through the parser's user data: the opening callback counts depth
 * and stores attributes at depth zero, the closing one counts back. An error set in a callback
 * stops the parse and supplies the failure text.
 */
#include "base/xml.h"

#include <glib.h>

#include "base/posse.h"

namespace quintaver::base {

namespace {

struct Leitura {
    int profundidade = 0;
    bool raiz_lida = false;
    std::map<std::string, std::string> atributos;
};

void abrir_elemento(GMarkupParseContext*, const gchar*, const gchar** nomes, const gchar** valores,
                    gpointer dados, GError** erro) {
    auto& leitura = *static_cast<Leitura*>(dados);
    // Nested elements are counted too, so that each closing call has its match.
    if (leitura.profundidade++ > 0) return;
    // The parser takes a second top-level element as more of the document; XML does not.
    if (leitura.raiz_lida) {
        g_set_error_literal(erro, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT,
                            "more than one root element");
        return;
    }
    leitura.raiz_lida = true;
    for (std::size_t i = 0; nomes[i] != nullptr; ++i) {
        if (!leitura.atributos.emplace(nomes[i], valores[i]).second) {
            g_set_error(erro, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "attribute %s repeated",
                        nomes[i]);
            return;
        }
    }
}

void fechar_elemento(GMarkupParseContext*, const gchar*, gpointer dados, GError**) {
    --static_cast<Leitura*>(dados)->profundidade;
}

}  // namespace

Resultado<std::map<std::string, std::string>> atributos_da_raiz_xml(std::string_view texto) {
    // The parser does not skip a byte-order mark.
    if (texto.starts_with("\xEF\xBB\xBF")) texto.remove_prefix(3);
    Leitura leitura;
    const GMarkupParser leitor{abrir_elemento, fechar_elemento, nullptr, nullptr, nullptr};
    Posse<GMarkupParseContext, g_markup_parse_context_free> contexto(
        g_markup_parse_context_new(&leitor, static_cast<GMarkupParseFlags>(0), &leitura, nullptr));
    GError* erro = nullptr;
    // The end call runs just when the parse succeeded, and it reports elements still open at the
    // end of the text.
    if (!g_markup_parse_context_parse(contexto.get(), texto.data(), static_cast<gssize>(texto.size()),
                                      &erro) ||
        !g_markup_parse_context_end_parse(contexto.get(), &erro)) {
        Posse<GError, g_error_free> dono(erro);
        return falha(dono ? dono->message : "not XML");
    }
    // The flag, unlike an empty map, tells a missing root from a root without attributes.
    if (!leitura.raiz_lida) return falha("no root element");
    return std::move(leitura.atributos);
}

}  // namespace quintaver::base
