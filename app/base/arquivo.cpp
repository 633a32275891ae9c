#include "base/arquivo.h"

#include <fstream>
#include <sstream>

#include "base/texto.h"

namespace quintaver::base {

std::optional<std::string> ler_arquivo(const std::filesystem::path& caminho) {
    try {
        std::error_code erro;
        if (!std::filesystem::is_regular_file(caminho, erro)) return std::nullopt;
        std::ifstream entrada(caminho, std::ios::binary);
        if (!entrada) return std::nullopt;
        std::ostringstream conteudo;
        conteudo << entrada.rdbuf();
        if (entrada.bad()) return std::nullopt;
        return std::move(conteudo).str();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> ler_arquivo_utf8(const std::filesystem::path& caminho) {
    auto texto = ler_arquivo(caminho);
    if (!texto || !utf8_valido(*texto)) return std::nullopt;
    return texto;
}

}  // namespace quintaver::base
