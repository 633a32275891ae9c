#pragma once

// The window shell's fixed configuration: identity, the one window, the page's security policy, the
// page files, the page's permissions, the self-updater's settings and the window icon. Nothing of it
// is read from a file or the environment.

#include <string>
#include <string_view>
#include <vector>

#include "janela/definicoes.h"

namespace quintaver::core {

struct IdentidadeApp {
    std::string_view identificador = "com.quintaver.app";
    std::string_view nome_produto = "Quintaver App";
    std::string_view versao = "0.1.3";
    std::string_view nome_pacote = "quintaver-app";
    std::string_view descricao_pacote = "Gerenciador das extensoes Quintaver";
    std::string_view autores = "Quintaver";
};
inline constexpr IdentidadeApp IDENTIDADE{};

// The label that the permissions and the native side use to find the main window.
inline constexpr std::string_view ROTULO_PRINCIPAL = "main";

// The shell's IPC address; the page bridge itself needs no network address, the policy names it so
// that nothing else can be reached.
inline constexpr std::string_view ENDERECO_IPC = "http://ipc.localhost";

// The self-updater plug-in's settings, keys as the plug-in names them.
struct ConfiguracaoAtualizador {
    std::vector<std::string> endpoints;  // none built in: each search passes its own feed address
    std::string pubkey;                  // Base64 of the minisign public-key file
    std::string install_mode_windows;    // "passive"
};
ConfiguracaoAtualizador configuracao_atualizador();

// The page's Content-Security-Policy, directives in their fixed order.
std::string politica_conteudo();

// The window icon: the product's mark drawn at 32 × 32.
janela::IconeRgba desenhar_icone();

// The whole configuration. `automacao` is honoured only in the development deployment.
janela::Configuracao montar_configuracao(bool automacao);

}  // namespace quintaver::core
