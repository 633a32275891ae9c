#pragma once

// The task runtime: a worker pool for command bodies and the background loop, and a blocking pool that
// grows as needed for long blocking work (elevated runs, diagnostics, download file work). Tasks are
// plain functions: waiting on the blocking pool blocks the calling worker.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "base/resultado.h"

namespace quintaver::base {

class Tarefas {
  public:
    static Tarefas& global();

    // Runs `f` on the worker pool; nothing awaits it.
    void gerar(std::function<void()> f);
    // Runs `f` on the blocking pool and waits for it. An exception that escapes `f` becomes a failure
    // carrying its description.
    template <class F>
    auto bloqueante(F&& f) -> Resultado<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto tarefa = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        auto futuro = tarefa->get_future();
        enviar_bloqueante([tarefa] { (*tarefa)(); });
        try {
            if constexpr (std::is_void_v<R>) {
                futuro.get();
                return {};
            } else {
                return futuro.get();
            }
        } catch (const std::exception& e) {
            return falha(e.what());
        } catch (...) {
            return falha("task failed");
        }
    }

    Tarefas(const Tarefas&) = delete;
    Tarefas& operator=(const Tarefas&) = delete;
    ~Tarefas();

  private:
    Tarefas();
    void enviar_bloqueante(std::function<void()> f);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

void dormir(std::chrono::milliseconds tempo);

// The operation lock: only ever tried, never waited for.
class TravaOperacao {
  public:
    class Posse {
      public:
        Posse(Posse&&) noexcept = default;
        Posse& operator=(Posse&&) noexcept = default;
        ~Posse() = default;

      private:
        friend class TravaOperacao;
        explicit Posse(std::unique_lock<std::mutex> l) : trava_(std::move(l)) {}
        std::unique_lock<std::mutex> trava_;
    };
    // Nothing when another holder has it.
    std::optional<Posse> tentar() {
        std::unique_lock<std::mutex> l(mutex_, std::try_to_lock);
        if (!l.owns_lock()) return std::nullopt;
        return Posse(std::move(l));
    }

  private:
    std::mutex mutex_;
};

}  // namespace quintaver::base
