/*
 * Keeps one process-wide hook for data operations, stored under a mutex, with an atomic flag that
 * lets callers skip the lock while none is set.
 */
#include "plataforma/linux/gancho_dado.h"

#include <atomic>
#include <mutex>

namespace quintaver::plataforma {

namespace {

std::mutex g_mutex;
GanchoDado g_gancho;
std::atomic<bool> g_tem_gancho{false};

}  // namespace

void definir_gancho_dado(GanchoDado gancho) {
    std::lock_guard trava(g_mutex);
    g_tem_gancho.store(static_cast<bool>(gancho), std::memory_order_release);
    g_gancho = std::move(gancho);
}

std::error_code interno::pelo_gancho_dado(OperacaoDado operacao, const std::filesystem::path& caminho) {
    if (!g_tem_gancho.load(std::memory_order_acquire)) return {};
    GanchoDado gancho;
    {
        std::lock_guard trava(g_mutex);
        gancho = g_gancho;
    }
    // The copy runs after the lock is released, so a slow hook does not hold up other threads.
    return gancho ? gancho(operacao, caminho) : std::error_code();
}

}  // namespace quintaver::plataforma
