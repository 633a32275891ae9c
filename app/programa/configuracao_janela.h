#pragma once

// The window shell's fixed configuration: the one window, the page's security policy, the page files,
// the page's permissions and the window icon. Nothing of it is read from a file or the environment.

#include <string>
#include <string_view>

#include "janela/definicoes.h"

namespace quintaver::programa {

// The label that the permissions and the native side use to find the main window.
inline constexpr std::string_view ROTULO_PRINCIPAL = "main";

// The shell's IPC address; the page bridge itself needs no network address, the policy names it so
// that nothing else can be reached.
inline constexpr std::string_view ENDERECO_IPC = "http://ipc.localhost";

// The page's Content-Security-Policy, directives in their fixed order.
std::string politica_conteudo();

// The window icon: the product's mark drawn at 32 × 32.
janela::IconeRgba desenhar_icone();

// The whole configuration. `automacao` is honoured only in the development deployment.
janela::Configuracao montar_configuracao(bool automacao);

}  // namespace quintaver::programa
