/*
 * Keeps one process-wide file hook that is set or cleared under a mutex and consulted through a
 * copy, with an atomic flag that spares callers the lock while none is set.
 */
#include "plataforma/linux/gancho.h"

#include <atomic>
#include <mutex>

namespace quintaver::plataforma {

namespace {

std::mutex g_mutex;
GanchoArquivo g_gancho;
std::atomic<bool> g_tem_gancho{false};

}  // namespace

void definir_gancho_arquivo(GanchoArquivo gancho) {
    std::lock_guard trava(g_mutex);
    g_tem_gancho.store(static_cast<bool>(gancho), std::memory_order_release);
    g_gancho = std::move(gancho);
}

std::error_code interno::pelo_gancho(OperacaoArquivo operacao, const std::filesystem::path& caminho) {
    if (!g_tem_gancho.load(std::memory_order_acquire)) return {};
    GanchoArquivo gancho;
    {
        std::lock_guard trava(g_mutex);
        gancho = g_gancho;
    }
    // Called outside the lock, so the hook may itself replace the hook without deadlock.
    return gancho ? gancho(operacao, caminho) : std::error_code();
}

}  // namespace quintaver::plataforma
