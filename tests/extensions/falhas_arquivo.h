#pragma once

// Faults and kills at the file steps of a run, all through plataforma's file seam (folder steps and data
// files): by count (PassosArquivo: the Nth step fails, or ends the process, as a fault or a crash at that
// step would; a removal of a folder that fails or is killed first deletes part of it, as one stopped
// halfway does) or by rule (RegrasArquivo: a kind of step on chosen paths, for a helper program's run).

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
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

// Each kind of file step by its OperacaoArquivo name.
inline constexpr std::pair<std::string_view, plataforma::OperacaoArquivo> OPERACOES_ARQUIVO[] = {
    {"renomear", plataforma::OperacaoArquivo::renomear},
    {"copiar", plataforma::OperacaoArquivo::copiar},
    {"criar_pastas", plataforma::OperacaoArquivo::criar_pastas},
    {"remover", plataforma::OperacaoArquivo::remover},
    {"remover_vazia", plataforma::OperacaoArquivo::remover_vazia},
    {"listar", plataforma::OperacaoArquivo::listar},
    {"examinar", plataforma::OperacaoArquivo::examinar},
    {"criar_arquivo", plataforma::OperacaoArquivo::criar_arquivo},
    {"permissoes", plataforma::OperacaoArquivo::permissoes},
    {"ler", plataforma::OperacaoArquivo::ler},
    {"gravar", plataforma::OperacaoArquivo::gravar},
    {"sincronizar", plataforma::OperacaoArquivo::sincronizar},
    {"sincronizar_pasta", plataforma::OperacaoArquivo::sincronizar_pasta},
    {"travar", plataforma::OperacaoArquivo::travar}};

inline std::string_view nome_operacao(plataforma::OperacaoArquivo operacao) {
    for (const auto& [nome, o] : OPERACOES_ARQUIVO)
        if (o == operacao) return nome;
    return "?";
}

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

// ---- By rule ----------------------------------------------------------------------------------------

// Rules put on plataforma's file seam for the object's life, as a helper program reads them from its
// command line: joined by ';', "-" for none. <kind> is an OperacaoArquivo's name.
//   falhar:<kind>:<path suffix>:<errno name>  every such step on a path ending with the suffix fails with
//                                              that error and is not done
//   falhar:<kind>:<path suffix>:<errno name>:<N>  ... only the first N such steps
//   matar:antes:<kind>:<path suffix>          the first such step ends the process before it is done
//   matar:depois:<kind>:<path suffix>         ... after it: at the next step, or at `terminar`
//   matar:<N>                                 the process ends before its Nth step that changes something
//                                              (checks, listings and reads change nothing)
//   sinalizar:antes:<kind>:<path suffix>:<file>  creates <file> before every such step
//   sinalizar:depois:<kind>:<path suffix>:<file> ... after it: at the next step, or at `terminar`
//   esperar:<kind>:<path suffix>:<file>       before every such step, waits until <file> exists (after
//                                              ten minutes the process ends: a hang, not a result)
// A removal counts only where something stands to remove, as a file that cannot be deleted fails only
// when it is there. The rules of one step apply in their order. With the signal and wait rules, two runs
// meet at chosen steps, whatever their speed. For a run on one thread.
class RegrasArquivo {
  public:
    struct Regra {
        enum class Quando {
            falhar,
            antes,
            depois,
            na_enesima,
            sinalizar_antes,
            sinalizar_depois,
            esperar
        } quando = Quando::falhar;
        plataforma::OperacaoArquivo operacao{};
        std::string sufixo;
        std::filesystem::path sinal;  // sinalizar_antes, sinalizar_depois, esperar
        std::error_code erro;         // falhar
        unsigned long vezes = 0;      // falhar: how many steps fail; 0 for every one
        unsigned long feitas = 0;
        unsigned long n = 0;  // na_enesima
    };

    // Nothing when a rule cannot be read, so that a mistyped rule never passes for a run without faults.
    static std::optional<std::vector<Regra>> ler(std::string_view texto) {
        std::vector<Regra> regras;
        if (texto == "-") return regras;
        for (const auto parte : partes(texto, ';')) {
            auto regra = ler_regra(parte);
            if (!regra) return std::nullopt;
            regras.push_back(std::move(*regra));
        }
        return regras;
    }

    explicit RegrasArquivo(std::vector<Regra> regras) : regras_(std::move(regras)) {
        plataforma::definir_gancho_arquivo(
            [this](plataforma::OperacaoArquivo operacao, const std::filesystem::path& caminho) {
                return passo(operacao, caminho);
            });
    }
    ~RegrasArquivo() { plataforma::definir_gancho_arquivo({}); }
    RegrasArquivo(const RegrasArquivo&) = delete;
    RegrasArquivo& operator=(const RegrasArquivo&) = delete;

    // The run returned: a kill due after its last step happens now, so the run never reports success.
    void terminar() {
        sinalizar_pendentes();
        if (matar_no_proximo_) morrer();
    }

  private:
    using Quando = Regra::Quando;

    static std::vector<std::string_view> partes(std::string_view texto, char separador) {
        std::vector<std::string_view> r;
        for (;;) {
            const auto fim = texto.find(separador);
            r.push_back(texto.substr(0, fim));
            if (fim == std::string_view::npos) return r;
            texto.remove_prefix(fim + 1);
        }
    }

    static std::optional<plataforma::OperacaoArquivo> operacao_de(std::string_view nome) {
        for (const auto& [texto, operacao] : OPERACOES_ARQUIVO)
            if (texto == nome) return operacao;
        return std::nullopt;
    }

    static std::optional<std::error_code> erro_de(std::string_view nome) {
        static constexpr std::pair<std::string_view, int> erros[] = {
            {"EIO", EIO},     {"ENOSPC", ENOSPC}, {"EACCES", EACCES},      {"EBUSY", EBUSY},
            {"EPERM", EPERM}, {"ENOENT", ENOENT}, {"ETIMEDOUT", ETIMEDOUT}};
        for (const auto& [texto, erro] : erros)
            if (texto == nome) return std::error_code(erro, std::generic_category());
        return std::nullopt;
    }

    static std::optional<Regra> ler_regra(std::string_view texto) {
        const auto p = partes(texto, ':');
        Regra regra;
        if (p.size() == 2 && p[0] == "matar") {
            regra.quando = Quando::na_enesima;
            const std::string n(p[1]);
            char* fim = nullptr;
            regra.n = std::strtoul(n.c_str(), &fim, 10);
            if (n.empty() || *fim != '\0') return std::nullopt;
            return regra;
        }
        std::optional<plataforma::OperacaoArquivo> operacao;
        std::optional<std::error_code> erro = std::error_code();
        if (p.size() == 5 && p[0] == "sinalizar" && (p[1] == "antes" || p[1] == "depois")) {
            regra.quando = p[1] == "antes" ? Quando::sinalizar_antes : Quando::sinalizar_depois;
            operacao = operacao_de(p[2]);
            regra.sufixo = p[3];
            regra.sinal = p[4];
        } else if (p.size() == 4 && p[0] == "esperar") {
            regra.quando = Quando::esperar;
            operacao = operacao_de(p[1]);
            regra.sufixo = p[2];
            regra.sinal = p[3];
        } else if ((p.size() == 4 || p.size() == 5) && p[0] == "falhar") {
            operacao = operacao_de(p[1]);
            regra.sufixo = p[2];
            erro = erro_de(p[3]);
            if (p.size() == 5) {
                const std::string n(p[4]);
                char* fim = nullptr;
                regra.vezes = std::strtoul(n.c_str(), &fim, 10);
                if (n.empty() || *fim != '\0' || regra.vezes == 0) return std::nullopt;
            }
        } else if (p.size() == 4 && p[0] == "matar" && (p[1] == "antes" || p[1] == "depois")) {
            regra.quando = p[1] == "antes" ? Quando::antes : Quando::depois;
            operacao = operacao_de(p[2]);
            regra.sufixo = p[3];
        }
        if (!operacao || !erro || regra.sufixo.empty()) return std::nullopt;
        if (regra.quando >= Quando::sinalizar_antes && !regra.sinal.is_absolute()) return std::nullopt;
        regra.operacao = *operacao;
        regra.erro = *erro;
        return regra;
    }

    [[noreturn]] static void morrer() {
        ::kill(::getpid(), SIGKILL);
        std::abort();
    }

    static bool casa(const Regra& regra, plataforma::OperacaoArquivo operacao,
                     const std::filesystem::path& caminho) {
        using enum plataforma::OperacaoArquivo;
        if (regra.operacao != operacao || !caminho.native().ends_with(regra.sufixo)) return false;
        if (operacao != remover && operacao != remover_vazia) return true;
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(caminho, ec));
    }

    static void sinalizar(const std::filesystem::path& sinal) { std::ofstream arquivo(sinal, std::ios::app); }

    static void esperar(const std::filesystem::path& sinal) {
        const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        // Tried without a pause at first, so two runs that wait for each other go on close together.
        const auto depressa = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        std::error_code ec;
        while (!std::filesystem::exists(sinal, ec)) {
            const auto agora = std::chrono::steady_clock::now();
            if (agora > limite) morrer();
            if (agora < depressa)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void sinalizar_pendentes() {
        for (const auto& sinal : sinais_depois_) sinalizar(sinal);
        sinais_depois_.clear();
    }

    std::error_code passo(plataforma::OperacaoArquivo operacao, const std::filesystem::path& caminho) {
        using enum plataforma::OperacaoArquivo;
        sinalizar_pendentes();
        if (matar_no_proximo_) morrer();
        const bool muda = operacao != examinar && operacao != listar && operacao != ler;
        if (muda) ++mudancas_;
        std::error_code erro;
        for (auto& regra : regras_) {
            if (regra.quando == Quando::na_enesima) {
                if (muda && mudancas_ == regra.n) morrer();
            } else if (casa(regra, operacao, caminho)) {
                if (regra.quando == Quando::falhar && (regra.vezes == 0 || regra.feitas++ < regra.vezes) &&
                    !erro)
                    erro = regra.erro;
                if (regra.quando == Quando::antes) morrer();
                if (regra.quando == Quando::depois) matar_no_proximo_ = true;
                if (regra.quando == Quando::sinalizar_antes) sinalizar(regra.sinal);
                if (regra.quando == Quando::sinalizar_depois) sinais_depois_.push_back(regra.sinal);
                if (regra.quando == Quando::esperar) esperar(regra.sinal);
            }
        }
        return erro;
    }

    std::vector<Regra> regras_;
    unsigned long mudancas_ = 0;
    bool matar_no_proximo_ = false;
    std::vector<std::filesystem::path> sinais_depois_;
};

}  // namespace quintaver::testes
