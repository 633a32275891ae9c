#pragma once

// Messages and languages. Texts are written in Portuguese and looked up, exactly, in TRADUCOES.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quintaver::core {

enum class Idioma { portugues, ingles, japones };

struct Traducao {
    std::string_view pt;
    std::string_view en;
    std::string_view jp;
};

// Decided once, on first use, from the user's first preferred interface language.
Idioma idioma_atual();
// Decision rule alone (testable): first language cut at '-' or '_', lower-cased.
Idioma idioma_de(std::span<const std::string> preferidos);
// "pt", "en" or "jp".
std::string_view codigo_idioma(Idioma idioma);
std::string_view codigo_idioma();

std::span<const Traducao> traducoes();

// The text in the current language; a text without a row stays as given.
std::string traduzir(std::string_view texto);
std::string traduzir(std::string_view texto, Idioma idioma);
// traduzir, then each "{name}" replaced by its value, pairs in order (plain text replacement).
using Substituicoes = std::initializer_list<std::pair<std::string_view, std::string_view>>;
std::string traduzir_com(std::string_view texto, Substituicoes pares);
std::string traduzir_com(std::string_view texto, Substituicoes pares, Idioma idioma);

}  // namespace quintaver::core
