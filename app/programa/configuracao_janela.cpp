/*
 * Builds the shell's configuration from constants, the embedded page files and an icon computed in
 * memory. montar_configuracao gathers the parts, taking the policy text from politica_conteudo and
 * the pixels from desenhar_icone. The icon is sampled geometry: for each sample point, the helpers
 * decide whether it lies in the square, whether it falls on the mark and which gradient colour it
 * gets. No state is kept between calls, so the same argument gives the same result.
 */
#include "programa/configuracao_janela.h"

#include <algorithm>
#include <cmath>

#include "base/ativos.h"
#include "core/configuracao.h"
#include "implantacao/implantacao.h"

namespace quintaver::programa {

using namespace core;

std::string politica_conteudo() {
    // form-action and base-uri do not fall back to default-src, so they must be named to be
    // closed. Inline styles are allowed while inline scripts are not. Each directive carries its
    // own separator, since the pieces are simply joined.
    return "default-src 'self'; "
           "img-src 'self' data:; "
           "style-src 'self' 'unsafe-inline'; "
           "script-src 'self'; "
           "font-src 'self'; "
           "connect-src 'self' ipc: " +
           std::string(ENDERECO_IPC) +
           "; "
           "form-action 'none'; "
           "base-uri 'none'";
}

namespace {

struct Rgb {
    double r, g, b;
};

// The brand gradient, left to right: #dc2626, #ef4444 at the middle, #f97316.
Rgb degrade(double t) {
    const Rgb a{220, 38, 38}, m{239, 68, 68}, z{249, 115, 22};
    // Clamping lets callers pass positions beyond either end and get the end colour. Each half is
    // stretched to 0..1: t = 0.25 mixes the first two colours at 0.5, giving (229.5, 53, 53). At t
    // = 0.5 both halves meet in the middle colour, so there is no visible step.
    t = std::clamp(t, 0.0, 1.0);
    auto mistura = [](const Rgb& x, const Rgb& y, double u) {
        return Rgb{x.r + (y.r - x.r) * u, x.g + (y.g - x.g) * u, x.b + (y.b - x.b) * u};
    };
    return t < 0.5 ? mistura(a, m, t * 2) : mistura(m, z, (t - 0.5) * 2);
}

double distancia_segmento(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    // u is the projection of the point on the segment, held to its ends, which gives the stroke
    // round caps. The ends must differ, or the division is 0/0. For the tail, (26, 26) projects to
    // about 1.36, is held to 1 and lies 2.83 from the end, outside the 1.6 half width.
    const double u = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - (ax + u * dx), py - (ay + u * dy));
}

bool no_quadrado(double x, double y) {
    // A 30 × 30 square at (1, 1) with corners of radius 7.
    const double r = 7, x0 = 1, y0 = 1, x1 = 31, y1 = 31;
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    // The nearest point of the inner square 8..24 serves as the corner's centre. (1, 16) is
    // exactly 7 from (8, 16) and is inside; (1, 1) is about 9.9 from (8, 8) and is cut off.
    const double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
    return std::hypot(x - cx, y - cy) <= r;
}

}  // namespace

// The same drawing as app/icons/quintaver.svg: a dark rounded square with a "Q" in the brand gradient
// (a ring of radius 8 around (15, 15) and a tail from (18.5, 18.5) to (24, 24), both 3.2 wide).
janela::IconeRgba desenhar_icone() {
    janela::IconeRgba pixels{};
    constexpr int AMOSTRAS = 4;
    for (int y = 0; y < janela::LADO_ICONE; ++y) {
        for (int x = 0; x < janela::LADO_ICONE; ++x) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < AMOSTRAS; ++sy) {
                for (int sx = 0; sx < AMOSTRAS; ++sx) {
                    // Samples sit at the centres of a 4 × 4 grid in the pixel, at offsets 0.125,
                    // 0.375, 0.625 and 0.875, which smooths the edges.
                    const double px = x + (sx + 0.5) / AMOSTRAS, py = y + (sy + 0.5) / AMOSTRAS;
                    if (!no_quadrado(px, py)) continue;
                    const bool anel = std::abs(std::hypot(px - 15, py - 15) - 8) <= 1.6;
                    const bool cauda = distancia_segmento(px, py, 18.5, 18.5, 24, 24) <= 1.6;
                    // The gradient runs from x = 7 to x = 25. The stroke reaches slightly past
                    // both, from 5.4 to 25.6, and relies on the clamp in degrade there.
                    const Rgb cor = (anel || cauda) ? degrade((px - 7) / 18) : Rgb{11, 12, 16};
                    r += cor.r;
                    g += cor.g;
                    b += cor.b;
                    a += 1;
                }
            }
            auto* p = &pixels[static_cast<std::size_t>((y * janela::LADO_ICONE + x) * 4)];
            // Colour is averaged over the covered samples only, so edge pixels are not darkened;
            // coverage goes into alpha alone. With 4 of 16 samples covered, alpha is 63.75,
            // rounded to 64. With none, the division is skipped and the pixel stays transparent
            // zero.
            if (a > 0) {
                p[0] = static_cast<std::uint8_t>(std::lround(r / a));
                p[1] = static_cast<std::uint8_t>(std::lround(g / a));
                p[2] = static_cast<std::uint8_t>(std::lround(b / a));
            }
            p[3] = static_cast<std::uint8_t>(std::lround(255.0 * a / (AMOSTRAS * AMOSTRAS)));
        }
    }
    return pixels;
}

janela::Configuracao montar_configuracao(bool automacao) {
    janela::Configuracao c;
    c.identificador = core::IDENTIDADE.identificador;
    c.nome_produto = core::IDENTIDADE.nome_produto;
    c.versao = core::IDENTIDADE.versao;

    c.janela.rotulo = ROTULO_PRINCIPAL;
    c.janela.pagina = "index.html";
    c.janela.titulo = "Quintaver";
    c.janela.largura = 980;
    c.janela.altura = 680;
    c.janela.largura_minima = 760;
    c.janela.altura_minima = 520;
    c.janela.moldura = false;
    c.janela.redimensionavel = true;
    c.janela.centralizada = true;
    c.janela.fundo = {11, 12, 16};

    c.politica_conteudo = politica_conteudo();
    c.ativos = janela::TabelaAtivos(base::ativos_embutidos());

    // This must be the label given to the window above, since the permissions are tied to a window
    // by it.
    c.permissoes.rotulo_janela = ROTULO_PRINCIPAL;
    c.permissoes.operacoes = {janela::OperacaoJanela::minimizar, janela::OperacaoJanela::alternar_maximizar,
                              janela::OperacaoJanela::fechar, janela::OperacaoJanela::arrastar};
    c.permissoes.escopo_abrir_url = {std::string(implantacao::SITE)};

    c.icone = desenhar_icone();
    // Both conditions are needed: the command-line request alone has no effect outside the
    // development deployment.
    c.automacao = automacao && implantacao::DESENVOLVIMENTO;
    c.console_na_saida = implantacao::DESENVOLVIMENTO;
    return c;
}

}  // namespace quintaver::programa
