#include <cerrno>
#include <memory>
#include <string>

#include "base/codificacao.h"
#include "base/texto.h"
#include "plataforma/linux/gancho.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t BLOCO = 1 << 20;

std::error_code erro_do_sistema() {
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

// Where a sequence that the text's end cuts short begins; the text's size when none is cut.
std::size_t inicio_do_corte(std::string_view s) {
    const std::size_t n = s.size();
    for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
        const auto b = static_cast<unsigned char>(s[n - k]);
        if ((b & 0xC0) == 0x80) continue;
        return base::tamanho_sequencia_utf8(b) > k ? n - k : n;
    }
    return n;
}

// UTF-8 checked block by block: a sequence split between blocks is carried over to the next one.
class ValidadorUtf8 {
  public:
    bool alimentar(std::string_view s) {
        if (!pendente_.empty()) {
            const std::size_t falta = base::tamanho_sequencia_utf8(static_cast<unsigned char>(pendente_[0]));
            while (!s.empty() && pendente_.size() < falta) {
                pendente_.push_back(s.front());
                s.remove_prefix(1);
            }
            if (pendente_.size() < falta) return true;
            if (!base::utf8_valido(pendente_)) return false;
            pendente_.clear();
        }
        const std::size_t corte = inicio_do_corte(s);
        if (!base::utf8_valido(s.substr(0, corte))) return false;
        pendente_.assign(s.substr(corte));
        return true;
    }
    // The text ended: nothing may be left half way.
    bool terminar() {
        const bool inteiro = pendente_.empty();
        pendente_.clear();
        return inteiro;
    }

  private:
    std::string pendente_;
};

// Splits blocks into lines; holds at most one line of LINHA_MAXIMA bytes. A line feed never occurs
// inside a UTF-8 sequence, so the lines of valid text are valid text.
class Linhas {
  public:
    explicit Linhas(const std::function<void(std::string_view)>& entregar) : entregar_(entregar) {}

    void bloco(std::string_view resto) {
        while (!resto.empty()) {
            const auto fim = resto.find('\n');
            const std::string_view parte = resto.substr(0, fim);
            if (fim == std::string_view::npos) {
                acrescentar(parte);
                return;
            }
            if (!longa_ && inicio_.empty()) {
                // The usual case: the whole line is in this block, no copy needed.
                if (parte.size() <= LINHA_MAXIMA) entregar_(parte);
            } else {
                acrescentar(parte);
                terminar();
            }
            resto.remove_prefix(fim + 1);
        }
    }

    // The file ended: its last line needs no line feed.
    void fim() {
        if (!inicio_.empty() || longa_) terminar();
    }

  private:
    void acrescentar(std::string_view parte) {
        if (longa_) return;
        if (inicio_.size() + parte.size() <= LINHA_MAXIMA) {
            inicio_.append(parte);
            return;
        }
        longa_ = true;
        inicio_.clear();
    }

    void terminar() {
        if (!longa_) entregar_(inicio_);
        longa_ = false;
        inicio_.clear();
    }

    const std::function<void(std::string_view)>& entregar_;
    std::string inicio_;  // the part of the current line read so far
    bool longa_ = false;  // the current line passed LINHA_MAXIMA and is skipped
};

}  // namespace

Resultado<LeitorArquivo, std::error_code> LeitorArquivo::abrir(const fs::path& caminho) {
    if (auto erro = interno::pelo_gancho(OperacaoArquivo::ler, caminho)) return tl::unexpected(erro);
    std::error_code ec;
    const auto estado = fs::status(caminho, ec);
    if (ec) return tl::unexpected(ec);
    if (fs::is_directory(estado)) return tl::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!fs::is_regular_file(estado))
        return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
    errno = 0;
    ArquivoC arquivo(std::fopen(caminho.c_str(), "rb"));
    if (!arquivo) return tl::unexpected(erro_do_sistema());
    // Callers read in large blocks of their own; a stream buffer would only add a copy.
    std::setvbuf(arquivo.get(), nullptr, _IONBF, 0);
    return LeitorArquivo(std::move(arquivo));
}

Resultado<std::size_t, std::error_code> LeitorArquivo::ler(std::span<char> destino) {
    errno = 0;
    const std::size_t n = std::fread(destino.data(), 1, destino.size(), arquivo_.get());
    if (n < destino.size() && std::ferror(arquivo_.get())) return tl::unexpected(erro_do_sistema());
    return n;
}

bool percorrer_linhas_utf8(const fs::path& caminho, const std::function<void(std::string_view)>& linha) {
    auto leitor = LeitorArquivo::abrir(caminho);
    if (!leitor) return false;
    auto bloco = std::make_unique_for_overwrite<char[]>(BLOCO);
    ValidadorUtf8 validador;
    Linhas linhas(linha);
    for (;;) {
        auto lidos = leitor->ler(std::span<char>(bloco.get(), BLOCO));
        if (!lidos) return false;
        if (*lidos == 0) break;
        const std::string_view texto(bloco.get(), *lidos);
        if (!validador.alimentar(texto)) return false;
        linhas.bloco(texto);
    }
    if (!validador.terminar()) return false;
    linhas.fim();
    return true;
}

Resultado<CopiaConferida, FalhaCopia> copiar_com_sha256(const fs::path& origem) {
    auto leitor = LeitorArquivo::abrir(origem);
    if (!leitor) return tl::unexpected(FalhaCopia{true, leitor.error()});
    errno = 0;
    CopiaConferida copia;
    copia.arquivo.reset(std::tmpfile());
    if (!copia.arquivo) return tl::unexpected(FalhaCopia{false, erro_do_sistema()});
    auto bloco = std::make_unique_for_overwrite<char[]>(BLOCO);
    base::Sha256 digest;
    for (;;) {
        auto lidos = leitor->ler(std::span<char>(bloco.get(), BLOCO));
        if (!lidos) return tl::unexpected(FalhaCopia{true, lidos.error()});
        if (*lidos == 0) break;
        digest.atualizar(std::string_view(bloco.get(), *lidos));
        errno = 0;
        if (std::fwrite(bloco.get(), 1, *lidos, copia.arquivo.get()) != *lidos)
            return tl::unexpected(FalhaCopia{false, erro_do_sistema()});
    }
    errno = 0;
    if (std::fflush(copia.arquivo.get()) != 0 || std::fseek(copia.arquivo.get(), 0, SEEK_SET) != 0)
        return tl::unexpected(FalhaCopia{false, erro_do_sistema()});
    copia.sha256 = digest.finalizar();
    return copia;
}

}  // namespace quintaver::plataforma
