#pragma once

// The program's fixed identity and the self-updater's settings: built in, never read from a file or the
// environment.

#include <string>
#include <string_view>
#include <vector>

#include "core/versao.h"

namespace quintaver::core {

struct IdentidadeApp {
    std::string_view identificador = "com.quintaver.app";
    std::string_view nome_produto = "Quintaver App";
    std::string_view versao = VERSAO;
    std::string_view nome_pacote = "quintaver-app";
    std::string_view descricao_pacote = "Gerenciador das extensoes Quintaver";
    std::string_view autores = "Quintaver";
};
inline constexpr IdentidadeApp IDENTIDADE{};

// The self-updater plug-in's settings, keys as the plug-in names them.
struct ConfiguracaoAtualizador {
    std::vector<std::string> endpoints;  // none built in: each search passes its own feed address
    std::string pubkey;                  // Base64 of the minisign public-key file
    std::string install_mode_windows;    // "passive"
};
ConfiguracaoAtualizador configuracao_atualizador();

}  // namespace quintaver::core
