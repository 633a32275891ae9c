#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>

#include "plataforma/plataforma.h"

namespace quintaver::plataforma {

namespace fs = std::filesystem;

namespace {

// A process may end between the open and the read; that reads as nothing, never as an exception.
std::optional<std::string> ler_pequeno(const fs::path& caminho) {
    return plataforma::ler_arquivo(caminho);
}

std::optional<std::uint32_t> como_pid(const std::string& nome) {
    std::uint32_t pid = 0;
    auto [fim, erro] = std::from_chars(nome.data(), nome.data() + nome.size(), pid);
    if (erro != std::errc() || fim != nome.data() + nome.size() || nome.empty()) return std::nullopt;
    return pid;
}

// The executable's file name: argv[0] without its folders (Windows programs under a compatibility
// layer give "C:\...\X.exe"), else the kernel's short name.
std::optional<std::string> nome_do_processo(const fs::path& pasta) {
    if (auto linha = ler_pequeno(pasta / "cmdline"); linha && !linha->empty()) {
        std::string argv0 = linha->substr(0, linha->find('\0'));
        auto corte = argv0.find_last_of("/\\");
        std::string base = corte == std::string::npos ? argv0 : argv0.substr(corte + 1);
        if (!base.empty()) return base;
    }
    auto comm = ler_pequeno(pasta / "comm");
    if (!comm) return std::nullopt;
    while (!comm->empty() && comm->back() == '\n') comm->pop_back();
    if (comm->empty()) return std::nullopt;
    return comm;
}

}  // namespace

std::vector<std::string> processos_em_execucao() {
    try {
        std::vector<std::uint32_t> pids;
        std::error_code ec;
        for (fs::directory_iterator it("/proc", ec), fim; !ec && it != fim; it.increment(ec)) {
            if (auto pid = como_pid(it->path().filename().string())) pids.push_back(*pid);
        }
        if (ec && pids.empty()) return {};
        std::sort(pids.begin(), pids.end());
        std::vector<std::string> nomes;
        nomes.reserve(pids.size());
        for (auto pid : pids) {
            // A process that ended meanwhile simply drops out.
            if (auto nome = nome_do_processo(fs::path("/proc") / std::to_string(pid)))
                nomes.push_back(std::move(*nome));
        }
        return nomes;
    } catch (...) {
        return {};
    }
}

bool processo_vivo(std::uint32_t pid) {
    // 0 and values past pid_t would address process groups or wrap around.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    std::optional<std::string> stat;
    try {
        stat = ler_pequeno(fs::path("/proc") / std::to_string(pid) / "stat");
    } catch (...) {
    }
    if (!stat) return true;
    // The state follows the command name, which is in parentheses and may itself hold ')'.
    auto fecha = stat->rfind(')');
    if (fecha == std::string::npos || fecha + 2 >= stat->size()) return true;
    char estado = (*stat)[fecha + 2];
    return estado != 'Z' && estado != 'X';
}

}  // namespace quintaver::plataforma
