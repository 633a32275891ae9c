#pragma once

// Every file step of a run through plataforma's file seam (folder steps and data files), counted in one
// sequence, so that the Nth step can fail, or end the process, as a fault or a crash at that step would.
// A removal of a folder that fails or is killed first deletes part of it, as one stopped halfway does.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "plataforma/plataforma.h"

namespace quintaver::testes {

// Deletes every other file below `pasta`, in name order: what a removal that stopped halfway leaves.
inline void apagar_metade(const std::filesystem::path& pasta) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(pasta, ec))) return;
    std::vector<fs::path> arquivos;
    for (fs::recursive_directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec))
        if (it->is_regular_file(ec)) arquivos.push_back(it->path());
    std::sort(arquivos.begin(), arquivos.end());
    for (std::size_t i = 0; i < arquivos.size(); i += 2) fs::remove(arquivos[i], ec);
}

enum class Falta { falhar, matar };

class PassosArquivo {
  public:
    // `n` = 0 only counts. Otherwise the Nth step answers `erro` (falhar) or kills this process (matar).
    PassosArquivo(unsigned long n = 0, Falta falta = Falta::falhar, std::error_code erro = {})
        : n_(n), falta_(falta), erro_(erro) {
        plataforma::definir_gancho_arquivo(
            [this](plataforma::OperacaoArquivo operacao, const std::filesystem::path& caminho) {
                return passo(caminho, operacao == plataforma::OperacaoArquivo::remover);
            });
    }
    ~PassosArquivo() { plataforma::definir_gancho_arquivo({}); }
    PassosArquivo(const PassosArquivo&) = delete;
    PassosArquivo& operator=(const PassosArquivo&) = delete;

    unsigned long contados() const { return contados_.load(); }
    // The path of the step that failed; empty when none did.
    std::string caminho_falho() const { return caminho_falho_; }

  private:
    std::error_code passo(const std::filesystem::path& caminho, bool remocao) {
        if (++contados_ != n_) return {};
        caminho_falho_ = caminho.string();
        if (remocao) apagar_metade(caminho);
        if (falta_ == Falta::matar) ::kill(::getpid(), SIGKILL);
        return erro_;
    }

    unsigned long n_;
    Falta falta_;
    std::error_code erro_;
    std::atomic<unsigned long> contados_{0};
    std::string caminho_falho_;
};

}  // namespace quintaver::testes
