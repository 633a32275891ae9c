#pragma once

// What the window shell is given at start-up: one window, the page's security policy, the page files,
// the page's permissions and the window icon. Built once, read only afterwards.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "janela/ativos.h"

namespace quintaver::janela {

struct Cor {
    std::uint8_t vermelho = 0;
    std::uint8_t verde = 0;
    std::uint8_t azul = 0;
};

struct DefinicaoJanela {
    std::string rotulo;  // how the native side and the permissions find the window
    std::string pagina;  // page file key without the leading "/", e.g. "index.html"
    std::string titulo;
    int largura = 0;
    int altura = 0;
    int largura_minima = 0;
    int altura_minima = 0;
    bool moldura = true;  // the system's title bar and borders
    bool redimensionavel = true;
    bool centralizada = true;
    Cor fundo;  // shown until the page paints
};

// The window operations a page may ask for besides reading.
enum class OperacaoJanela { minimizar, alternar_maximizar, fechar, arrastar };

struct Permissoes {
    std::string rotulo_janela;  // the window these apply to
    std::vector<OperacaoJanela> operacoes;
    // Open-URL scope: each entry is an https base address (scheme, host, optional port); an address
    // is allowed when it equals a base or continues it with "/".
    std::vector<std::string> escopo_abrir_url;
};

// 32 × 32, RGBA, 8 bits a channel, rows top to bottom.
inline constexpr int LADO_ICONE = 32;
using IconeRgba = std::array<std::uint8_t, LADO_ICONE * LADO_ICONE * 4>;

struct Configuracao {
    std::string identificador;  // reverse-domain application id
    std::string nome_produto;
    std::string versao;
    DefinicaoJanela janela;
    std::string politica_conteudo;  // Content-Security-Policy of every page response
    TabelaAtivos ativos;
    Permissoes permissoes;
    IconeRgba icone{};
    // Lets a WebDriver session drive the window (development builds only, and only when asked).
    bool automacao = false;
    // Development aid: the page's console goes to standard output and the inspector is available.
    bool console_na_saida = false;
};

}  // namespace quintaver::janela
