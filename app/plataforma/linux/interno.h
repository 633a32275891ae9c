#pragma once

// Pieces of the Linux stand-ins that several files share, and the seams the tests reach.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma::interno {

// An XDG base folder: the variable when it holds an absolute path, else $HOME joined with `padrao`
// (".config", ".local/share"); nothing when neither is known.
std::optional<std::filesystem::path> pasta_xdg(const char* variavel, std::string_view padrao);
inline std::optional<std::filesystem::path> pasta_config() {
    return pasta_xdg("XDG_CONFIG_HOME", ".config");
}
inline std::optional<std::filesystem::path> pasta_dados_usuario() {
    return pasta_xdg("XDG_DATA_HOME", ".local/share");
}

// The system's text for an errno value.
std::string texto_errno(int erro);

// Writes `conteudo` to a fresh file beside `destino` and renames it over `destino`, so readers see
// either the old or the new whole file.
Resultado<void> gravar_substituindo(const std::filesystem::path& destino, std::string_view conteudo,
                                    unsigned modo = 0600);

// The program `executavel` run with `argumentos`: directly when `direto`, else through `elevador`
// (a pkexec-compatible program: 126 = refused, 127 = could not ask).
Resultado<std::uint32_t, FalhaElevacao> executar_elevado(const std::filesystem::path& executavel,
                                                         const std::vector<std::string>& argumentos,
                                                         bool direto, const std::string& elevador = "pkexec");

// The file name a mutex name gives in the lock folder ("Local\X" -> "quintaver-Local-X.lock").
std::string arquivo_do_mutex(std::string_view nome);

// The Exec line's program part for a desktop entry: quoted only when the path holds a reserved character
// (every opener runs a bare path), and escaped so that no character of it can add arguments or field codes.
std::string exec_desktop(const std::filesystem::path& executavel);

// The values that stand in for the system's version key: "ProductName", "DisplayVersion", "CurrentBuild"
// (each only when known), in that order.
std::vector<std::pair<std::string, std::string>> valores_versao_sistema();
// One value of an os-release file ("NAME=value", value possibly quoted); nothing when absent.
std::optional<std::string> valor_os_release(std::string_view conteudo, std::string_view chave);

// The desktop-entry and scheme-handler file names.
inline constexpr std::string_view nome_entrada_desktop = "quintaver.desktop";

}  // namespace quintaver::plataforma::interno
