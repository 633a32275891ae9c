#pragma once

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace quintaver {

// A failure whose text is ready to show (already translated where the message table applies).
struct Falha {
    std::string texto;
};

template <class T, class E = Falha>
using Resultado = tl::expected<T, E>;

inline tl::unexpected<Falha> falha(std::string texto) {
    return tl::unexpected<Falha>(Falha{std::move(texto)});
}

}  // namespace quintaver
