#pragma once

// Every step that passes plataforma's file seam during the life of the object, in order, with its kind and
// path: what a test reads to tell that a flush comes between two other steps.

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "plataforma/plataforma.h"

namespace quintaver::testes {

class GravadorArquivo {
  public:
    struct Passo {
        plataforma::OperacaoArquivo operacao;
        std::filesystem::path caminho;
        bool operator==(const Passo&) const = default;
    };

    GravadorArquivo() {
        plataforma::definir_gancho_arquivo(
            [this](plataforma::OperacaoArquivo operacao, const std::filesystem::path& caminho) {
                std::lock_guard posse(mutex_);
                passos_.push_back({operacao, caminho});
                return std::error_code();
            });
    }
    ~GravadorArquivo() { plataforma::definir_gancho_arquivo({}); }
    GravadorArquivo(const GravadorArquivo&) = delete;
    GravadorArquivo& operator=(const GravadorArquivo&) = delete;

    std::vector<Passo> passos() const {
        std::lock_guard posse(mutex_);
        return passos_;
    }
    // The position of the first step equal to `passo` from `desde` on; nothing when there is none.
    std::optional<std::size_t> achar(const Passo& passo, std::size_t desde = 0) const {
        const auto todos = passos();
        for (std::size_t i = desde; i < todos.size(); ++i)
            if (todos[i] == passo) return i;
        return std::nullopt;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Passo> passos_;
};

}  // namespace quintaver::testes
