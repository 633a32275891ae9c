/*
 * Settles on one interface language per process and translates by searching the table row by row.
 * The overloads without an Idioma pass idioma_atual() to those that take one, which therefore do
 * not depend on the system's settings. traduzir_com translates before it fills placeholders,
 * because the lookup needs the text with its markers still in place.
 */
#include "core/i18n.h"

#include <string>
#include <vector>

#include "base/ascii.h"
#include "plataforma/plataforma.h"

namespace quintaver::core {

Idioma idioma_de(std::span<const std::string> preferidos) {
    for (const auto& nome : preferidos) {
        // An empty name does not use up the first place: {"", "pt_BR"} moves on to "pt_BR", cut to
        // "pt".
        if (nome.empty()) continue;
        // Only the most preferred language counts.
        const std::string parte = base::minusculas_ascii(nome.substr(0, nome.find_first_of("-_")));
        if (parte == "pt") return Idioma::portugues;
        if (parte == "ja") return Idioma::japones;
        return Idioma::ingles;
    }
    return Idioma::ingles;
}

Idioma idioma_atual() {
    // A function-local static is initialised once; concurrent first callers wait for it.
    static const Idioma idioma = [] {
        const std::vector<std::string> preferidos = plataforma::idiomas_preferidos();
        return idioma_de(preferidos);
    }();
    return idioma;
}

std::string_view codigo_idioma(Idioma idioma) {
    switch (idioma) {
        case Idioma::portugues:
            return "pt";
        case Idioma::japones:
            // This code differs from the "ja" that idioma_de matches in the system's language
            // names.
            return "jp";
        case Idioma::ingles:
            break;
    }
    return "en";
}

std::string_view codigo_idioma() {
    return codigo_idioma(idioma_atual());
}

std::string traduzir(std::string_view texto, Idioma idioma) {
    if (idioma == Idioma::portugues) return std::string(texto);
    for (const Traducao& linha : traducoes()) {
        if (linha.pt.size() == texto.size() && linha.pt == texto)
            return std::string(idioma == Idioma::japones ? linha.jp : linha.en);
    }
    return std::string(texto);
}

std::string traduzir(std::string_view texto) {
    return traduzir(texto, idioma_atual());
}

std::string traduzir_com(std::string_view texto, Substituicoes pares, Idioma idioma) {
    std::string atual = traduzir(texto, idioma);
    for (const auto& [nome, valor] : pares) {
        const std::string marcador = "{" + std::string(nome) + "}";
        std::string novo;
        novo.reserve(atual.size());
        std::size_t inicio = 0;
        // The search resumes past the marker in the old string, so a value that contains its own
        // marker is not expanded again.
        for (std::size_t pos; (pos = atual.find(marcador, inicio)) != std::string::npos;
             inicio = pos + marcador.size()) {
            novo.append(atual, inicio, pos - inicio);
            novo.append(valor);
        }
        novo.append(atual, inicio, std::string::npos);
        // The next pair works on this result, so order matters: with a = "{b}" and then b = "x",
        // "{a}" ends as "x".
        atual = std::move(novo);
    }
    return atual;
}

std::string traduzir_com(std::string_view texto, Substituicoes pares) {
    return traduzir_com(texto, pares, idioma_atual());
}

}  // namespace quintaver::core
