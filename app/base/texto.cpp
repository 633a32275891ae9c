#include "base/texto.h"

#include <glib.h>

#include <array>
#include <memory>

#include "base/posse.h"

namespace quintaver::base {

namespace {

// The Unicode White_Space property, written out: the library's space test is a different set.
constexpr std::array<std::string_view, 25> ESPACOS = {
    "\x09",         "\x0A",         "\x0B",         "\x0C",         "\x0D",
    "\x20",         "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

using TextoG = Posse<gchar, g_free>;

// The GLib text functions stop at a NUL byte, which is valid UTF-8: apply `f` to each NUL-free piece.
template <class F>
std::string por_trechos(std::string_view texto, F&& f) {
    std::string saida;
    saida.reserve(texto.size());
    std::size_t inicio = 0;
    for (;;) {
        const std::size_t fim = texto.find('\0', inicio);
        const std::string_view trecho =
            texto.substr(inicio, fim == std::string_view::npos ? fim : fim - inicio);
        if (!trecho.empty()) saida += f(trecho);
        if (fim == std::string_view::npos) break;
        saida += '\0';
        inicio = fim + 1;
    }
    return saida;
}

}  // namespace

bool utf8_valido(std::string_view texto) {
    std::size_t inicio = 0;
    for (;;) {
        const std::size_t fim = texto.find('\0', inicio);
        const std::size_t n = (fim == std::string_view::npos ? texto.size() : fim) - inicio;
        if (n > 0 && !g_utf8_validate(texto.data() + inicio, static_cast<gssize>(n), nullptr)) return false;
        if (fim == std::string_view::npos) return true;
        inicio = fim + 1;
    }
}

std::string_view aparar_unicode(std::string_view texto) {
    // Each encoding is a complete valid sequence, so matching bytes at an end only ever removes whole
    // white-space characters; invalid bytes stop the trim.
    for (bool achou = true; achou && !texto.empty();) {
        achou = false;
        for (auto e : ESPACOS) {
            if (texto.starts_with(e)) {
                texto.remove_prefix(e.size());
                achou = true;
                break;
            }
        }
    }
    for (bool achou = true; achou && !texto.empty();) {
        achou = false;
        for (auto e : ESPACOS) {
            if (texto.ends_with(e)) {
                texto.remove_suffix(e.size());
                achou = true;
                break;
            }
        }
    }
    return texto;
}

std::string utf8_com_substituicao(std::string_view bytes) {
    return por_trechos(bytes, [](std::string_view t) {
        TextoG v(g_utf8_make_valid(t.data(), static_cast<gssize>(t.size())));
        return v ? std::string(v.get()) : std::string();
    });
}

std::string minusculas_unicode(std::string_view texto) {
    const std::string valido = utf8_com_substituicao(texto);
    return por_trechos(valido, [](std::string_view t) {
        TextoG m(g_utf8_strdown(t.data(), static_cast<gssize>(t.size())));
        return m ? std::string(m.get()) : std::string();
    });
}

}  // namespace quintaver::base
