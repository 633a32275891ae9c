#include "base/tarefas.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

namespace quintaver::base {

namespace {

// Threads for blocking work: one more is started whenever a job arrives and none is idle, so a job
// never waits behind another (waiting jobs may wait on each other). Idle threads leave after a while.
// The state is shared with the threads, which are detached: a job still blocked at exit must not
// hold the process.
class PoolBloqueante {
  public:
    void enviar(std::function<void()> f) {
        std::unique_lock<std::mutex> l(estado_->mutex);
        estado_->fila.push_back(std::move(f));
        if (estado_->ociosas >= estado_->fila.size()) {
            estado_->cv.notify_one();
            return;
        }
        try {
            std::thread(&PoolBloqueante::trabalhar, estado_).detach();
            ++estado_->vivas;
        } catch (...) {
            // No new thread: with none alive the caller runs the job itself, else a busy one takes it later.
            if (estado_->vivas > 0) return;
            auto job = std::move(estado_->fila.back());
            estado_->fila.pop_back();
            l.unlock();
            job();
        }
    }

    ~PoolBloqueante() {
        std::lock_guard<std::mutex> l(estado_->mutex);
        estado_->parar = true;
        estado_->cv.notify_all();
    }

  private:
    struct Estado {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::function<void()>> fila;
        std::size_t ociosas = 0;
        std::size_t vivas = 0;
        bool parar = false;
    };

    static void trabalhar(std::shared_ptr<Estado> e) {
        constexpr auto OCIOSIDADE = std::chrono::seconds(30);
        std::unique_lock<std::mutex> l(e->mutex);
        for (;;) {
            if (e->fila.empty()) {
                ++e->ociosas;
                const bool chegou =
                    e->cv.wait_for(l, OCIOSIDADE, [&] { return !e->fila.empty() || e->parar; });
                --e->ociosas;
                if (!chegou || e->fila.empty()) break;
            }
            auto f = std::move(e->fila.front());
            e->fila.pop_front();
            l.unlock();
            try {
                f();
            } catch (...) {
                // Jobs carry their own outcome (a packaged task); nothing more to do here.
            }
            l.lock();
        }
        --e->vivas;
    }

    std::shared_ptr<Estado> estado_ = std::make_shared<Estado>();
};

}  // namespace

struct Tarefas::Impl {
    // The background loop holds one worker for the life of the process.
    std::unique_ptr<asio::thread_pool> trabalho = std::make_unique<asio::thread_pool>(
        std::max<std::size_t>(4, 2 * std::thread::hardware_concurrency()));
    PoolBloqueante bloqueante;
    std::atomic<int> rodando{0};  // tasks of the worker pool posted and not yet finished
};

Tarefas::Tarefas() : impl_(std::make_unique<Impl>()) {}

Tarefas::~Tarefas() {
    // Destroyed at exit, possibly while long-lived tasks (the background loop) still run: joining them
    // would hang, so the pool is then left to the end of the process. With no task running it is joined.
    impl_->trabalho->stop();
    if (impl_->rodando.load() == 0) {
        impl_->trabalho->join();
        impl_->trabalho.reset();
    } else {
        static_cast<void>(impl_->trabalho.release());
    }
}

Tarefas& Tarefas::global() {
    static Tarefas tarefas;
    return tarefas;
}

void Tarefas::gerar(std::function<void()> f) {
    // Counted from posting on, so that the destructor never joins a task about to start.
    ++impl_->rodando;
    asio::post(*impl_->trabalho, [f = std::move(f), impl = impl_.get()]() noexcept {
        try {
            f();
        } catch (...) {
            // Nothing awaits this task; an escaping exception must not end the worker thread.
        }
        --impl->rodando;
    });
}

void Tarefas::enviar_bloqueante(std::function<void()> f) {
    impl_->bloqueante.enviar(std::move(f));
}

void dormir(std::chrono::milliseconds tempo) {
    std::this_thread::sleep_for(tempo);
}

}  // namespace quintaver::base
