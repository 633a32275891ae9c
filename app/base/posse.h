#pragma once

#include <memory>

namespace quintaver::base {

// Owns a C library handle from the moment it is acquired; `Liberar` is the library's release call.
template <auto Liberar>
struct Liberador {
    template <class T>
    void operator()(T* p) const noexcept {
        Liberar(p);
    }
};

template <class T, auto Liberar>
using Posse = std::unique_ptr<T, Liberador<Liberar>>;

}  // namespace quintaver::base
