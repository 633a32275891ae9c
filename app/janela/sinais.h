#pragma once

// One typed way to connect a handler to a GObject signal. The handler is a function or a lambda whose
// parameters are the signal's own, the emitting object first and the user data left out; captures
// take the place of the user data. The handler is kept until it is disconnected or the object goes.
// No exception crosses into the C library: a handler that throws answers its return type's empty
// value (FALSE, null).

#include <glib-object.h>

#include <type_traits>
#include <utility>

namespace quintaver::janela {

namespace detalhe {

template <class F>
struct Assinatura : Assinatura<decltype(&F::operator())> {};
template <class R, class... A>
struct Assinatura<R (*)(A...)> {
    using tipo = R(A...);
};
template <class R, class... A>
struct Assinatura<R (*)(A...) noexcept> {
    using tipo = R(A...);
};
template <class C, class R, class... A>
struct Assinatura<R (C::*)(A...) const> {
    using tipo = R(A...);
};
template <class C, class R, class... A>
struct Assinatura<R (C::*)(A...) const noexcept> {
    using tipo = R(A...);
};
template <class C, class R, class... A>
struct Assinatura<R (C::*)(A...)> {
    using tipo = R(A...);
};
template <class C, class R, class... A>
struct Assinatura<R (C::*)(A...) noexcept> {
    using tipo = R(A...);
};

template <class F, class Tipo>
struct Trampolim;
template <class F, class R, class... A>
struct Trampolim<F, R(A...)> {
    static R chamar(A... argumentos, gpointer dados) noexcept {
        try {
            return (*static_cast<F*>(dados))(argumentos...);
        } catch (...) {
            return R();
        }
    }
    static void liberar(gpointer dados, GClosure*) noexcept { delete static_cast<F*>(dados); }
};

}  // namespace detalhe

// Connects `manipulador` to `sinal` ("name" or "name::detail") of `objeto`; the handler id, for
// g_signal_handler_disconnect.
template <class F>
gulong conectar(gpointer objeto, const char* sinal, F manipulador) {
    using Funcao = std::decay_t<F>;
    using T = detalhe::Trampolim<Funcao, typename detalhe::Assinatura<Funcao>::tipo>;
    // GLib takes every handler as this one untyped function pointer type.
    return g_signal_connect_data(objeto, sinal, reinterpret_cast<GCallback>(&T::chamar),
                                 new Funcao(std::move(manipulador)), &T::liberar, GConnectFlags{});
}

}  // namespace quintaver::janela
