#pragma once

// A value that is only reached under its own mutex: the locking rule is the type's, not a comment's.

#include <mutex>
#include <utility>

namespace quintaver::base {

template <class T>
class Protegido {
  public:
    // Runs `f` on the value with the mutex held and returns what it returns. `f` must not block on
    // anything slow: the holders are short copies, stores and swaps.
    template <class F>
    decltype(auto) com(F&& f) {
        std::lock_guard trava(mutex_);
        return std::forward<F>(f)(valor_);
    }
    // A copy of the value.
    T ler() {
        return com([](const T& v) { return v; });
    }
    // Replaces the value and returns the old one.
    T trocar(T novo) {
        return com([&](T& v) { return std::exchange(v, std::move(novo)); });
    }

  private:
    std::mutex mutex_;
    T valor_{};
};

}  // namespace quintaver::base
