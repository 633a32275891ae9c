#include "plataforma/plataforma.h"

namespace quintaver::plataforma {

namespace {

// "ja_JP.UTF-8" -> "ja_JP", "sr_RS@latin" -> "sr_RS"; the C locale names no language.
std::optional<std::string> nome_idioma(std::string_view local) {
    local = local.substr(0, local.find_first_of(".@"));
    if (local.empty() || local == "C" || local == "POSIX") return std::nullopt;
    return std::string(local);
}

}  // namespace

std::vector<std::string> idiomas_preferidos() {
    std::vector<std::string> idiomas;
    if (auto lista = variavel("LANGUAGE")) {
        std::string_view resto = *lista;
        while (true) {
            auto fim = resto.find(':');
            if (auto nome = nome_idioma(resto.substr(0, fim))) idiomas.push_back(*nome);
            if (fim == std::string_view::npos) break;
            resto.remove_prefix(fim + 1);
        }
        if (!idiomas.empty()) return idiomas;
    }
    for (const char* nome : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto valor = variavel(nome)) {
            if (auto idioma = nome_idioma(*valor)) idiomas.push_back(*idioma);
            // The first variable that is set decides, even when it names the C locale.
            return idiomas;
        }
    }
    return idiomas;
}

}  // namespace quintaver::plataforma
