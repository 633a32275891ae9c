/*
 * Reads environment variables, fills Windows-named ones from their Linux counterparts and turns
 * backslash paths into native ones. Lookups of variables go through `variavel`, which treats an
 * empty value as unset, so defaults apply in both cases. `preencher_variaveis_windows` changes the
 * environment of the whole process and belongs before other threads start reading it.
 */
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "plataforma/linux/interno.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {

namespace fs = std::filesystem;

std::optional<std::string> variavel(std::string_view nome) {
    const char* valor = std::getenv(std::string(nome).c_str());
    if (valor == nullptr || *valor == '\0') return std::nullopt;
    return std::string(valor);
}

void preencher_variaveis_windows() {
    auto se_vazia = [](const char* nome, const std::optional<std::string>& valor) {
        // The 1 lets setenv overwrite: a variable that is set but empty counts as missing here,
        // and 0 would leave it empty.
        if (valor && !variavel(nome)) ::setenv(nome, valor->c_str(), 1);
    };
    auto texto = [](const std::optional<fs::path>& p) -> std::optional<std::string> {
        if (!p) return std::nullopt;
        return p->string();
    };
    se_vazia("APPDATA", texto(interno::pasta_config()));
    se_vazia("LOCALAPPDATA", texto(interno::pasta_dados_usuario()));
    se_vazia("USERPROFILE", variavel("HOME"));
    se_vazia("USERNAME", variavel("USER"));
    se_vazia("ProgramFiles", pasta_programas_padrao().string());
    se_vazia("ProgramW6432", pasta_programas_padrao().string());
    se_vazia("CommonProgramFiles(x86)", std::string("/usr/local/lib"));
}

fs::path pasta_temporaria() {
    std::error_code ec;
    fs::path p = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : p;
}

fs::path juntar_windows(const fs::path& base, std::string_view relativo) {
    fs::path resultado = base;
    while (!relativo.empty()) {
        // Empty parts are skipped, so `a\\b\` under /base gives /base/a/b, without a trailing
        // separator.
        auto fim = relativo.find('\\');
        std::string_view parte = relativo.substr(0, fim);
        if (!parte.empty()) resultado /= fs::path(std::string(parte));
        if (fim == std::string_view::npos) break;
        relativo.remove_prefix(fim + 1);
    }
    return resultado;
}

// The stand-in for the system's fixed program-files folder.
fs::path pasta_programas_padrao() {
    return "/opt";
}

namespace interno {

std::optional<fs::path> pasta_xdg(const char* nome, std::string_view padrao) {
    // The XDG rules ignore a relative value.
    if (auto v = variavel(nome); v && fs::path(*v).is_absolute()) return fs::path(*v);
    // With HOME unset or empty as well there is no folder to give, and callers must handle
    // nullopt.
    if (auto casa = variavel("HOME")) return fs::path(*casa) / fs::path(std::string(padrao));
    return std::nullopt;
}

std::string texto_errno(int erro) {
    return std::generic_category().message(erro);
}

}  // namespace interno

}  // namespace quintaver::plataforma
