#pragma once

// What the program needs of the operating system, named for what it does. The rest of the program
// calls only this; linux/ holds the Linux stand-ins. Nothing here reports a failure by exception.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "base/resultado.h"

namespace quintaver::plataforma {

// ---- Environment and folders -------------------------------------------------------------------

// The variable's value; nothing when unset or set to the empty text.
std::optional<std::string> variavel(std::string_view nome);
// Linux only: fills the unset Windows folder variables (APPDATA, LOCALAPPDATA, USERPROFILE, USERNAME,
// ProgramFiles, ProgramW6432, CommonProgramFiles(x86)) from their XDG/POSIX counterparts. main calls it.
void preencher_variaveis_windows();
std::filesystem::path pasta_temporaria();
// Joins a Windows relative path ("Adobe\Common\Plug-ins") component by component.
std::filesystem::path juntar_windows(const std::filesystem::path& base, std::string_view relativo);
// The system's fixed program-files folder, used when no variable names one.
std::filesystem::path pasta_programas_padrao();

// ---- Own process and single instance -------------------------------------------------------------

// Failure text is the system's own description.
Resultado<std::filesystem::path> caminho_executavel();
std::uint32_t id_processo();
// The system and processor this build is for, as the self-update feed names them: "<system>-<processor>",
// e.g. "windows-x86_64".
std::string alvo_sistema();

enum class EstadoMutex { criado, ja_existe, falhou };
// A named mutex held for the life of the object (the process, in practice).
class MutexNomeado {
  public:
    static std::pair<EstadoMutex, std::unique_ptr<MutexNomeado>> criar(std::string_view nome);
    ~MutexNomeado();
    MutexNomeado(const MutexNomeado&) = delete;
    MutexNomeado& operator=(const MutexNomeado&) = delete;

  private:
    explicit MutexNomeado(int fd) : fd_(fd) {}
    int fd_;
};

// ---- Processes ------------------------------------------------------------------------------------

// Executable file names of the running processes, in the system's listing order, one per process.
// An empty list when the snapshot fails.
std::vector<std::string> processos_em_execucao();
// The process with this id still runs.
bool processo_vivo(std::uint32_t pid);

// Runs the program's own executable with administrator rights and these arguments, hidden, and waits
// without limit for its exit status. `direto` (development and tests only) runs it without asking.
enum class MotivoElevacao {
    sem_caminho,         // own path unknown; `detalhe` holds the system's text
    recusada,            // the user refused the prompt
    nao_pediu,           // the system could not ask
    sem_acompanhamento,  // started, but cannot be followed
    sem_status,          // exit status cannot be read
};
struct FalhaElevacao {
    MotivoElevacao motivo;
    std::string detalhe;
};
// The parameter line: every argument in double quotation marks, joined by single spaces.
std::string linha_parametros(const std::vector<std::string>& argumentos);
Resultado<std::uint32_t, FalhaElevacao> executar_elevado(const std::vector<std::string>& argumentos,
                                                         bool direto);
// Starts `programa` with these arguments and does not wait for it; it keeps running after this process
// ends. Failure text is the system's own.
Resultado<void> iniciar_processo_solto(const std::filesystem::path& programa,
                                       const std::vector<std::string>& argumentos);

// ---- Registry ---------------------------------------------------------------------------------------

enum class RaizRegistro { usuario_atual, maquina_local };
enum class TipoRegistro { sz, expand_sz, multi_sz, dword };

struct ValorRegistro {
    TipoRegistro tipo = TipoRegistro::sz;
    std::string texto;                // sz, expand_sz (not expanded)
    std::vector<std::string> linhas;  // multi_sz
    std::uint32_t numero = 0;         // dword

    static ValorRegistro de_texto(std::string t, TipoRegistro tipo = TipoRegistro::sz);
    static ValorRegistro de_linhas(std::vector<std::string> l);
    static ValorRegistro de_numero(std::uint32_t n);
    // The value as text when it is of a text type (multi_sz lines joined with line feeds).
    std::optional<std::string> como_texto() const;
};

// One key. Paths use "\" between components, as on Windows; names compare ignoring ASCII case.
class ChaveRegistro {
  public:
    // Creates (or opens) the key and its missing parents. Failure text is the system's.
    static Resultado<ChaveRegistro> criar(RaizRegistro raiz, std::string_view caminho);
    // Opens an existing key for reading; nothing when it does not exist or cannot be read.
    static std::optional<ChaveRegistro> abrir(RaizRegistro raiz, std::string_view caminho);

    Resultado<ChaveRegistro> criar_subchave(std::string_view caminho) const;
    // The empty name is the key's default value.
    Resultado<void> gravar(std::string_view nome, const ValorRegistro& valor) const;
    std::optional<ValorRegistro> ler(std::string_view nome) const;

  private:
    ChaveRegistro(RaizRegistro raiz, std::string caminho) : raiz_(raiz), caminho_(std::move(caminho)) {}
    RaizRegistro raiz_;
    std::string caminho_;
};

// Linux only: makes `quintaver://` links start `executavel` on the desktop (an XDG desktop entry).
Resultado<void> registrar_protocolo_desktop(const std::filesystem::path& executavel);

// ---- Data protection for the current user ----------------------------------------------------------

Resultado<std::vector<std::uint8_t>> proteger_dados(std::span<const std::uint8_t> dados);
// Fails for a blob made under another user's key, or damaged.
Resultado<std::vector<std::uint8_t>> desproteger_dados(std::span<const std::uint8_t> blob);

// ---- Languages -------------------------------------------------------------------------------------

// The user's preferred interface languages, most preferred first (e.g. "pt_BR", "en"); empty when the
// system gives none.
std::vector<std::string> idiomas_preferidos();

// ---- Files ---------------------------------------------------------------------------------------

// The product version of an executable's version resource (dwProductVersionMS/LS as four 16-bit parts);
// nothing when the file has none or cannot be read.
std::optional<std::array<std::uint16_t, 4>> versao_produto_arquivo(const std::filesystem::path& caminho);
// The path itself is a symbolic link or a junction (not followed).
bool eh_link(const std::filesystem::path& caminho);
// The error means "the file is in use by another process" (sharing or lock violation).
bool erro_em_uso(const std::error_code& erro);
// Copies a file, overwriting the target.
Resultado<void> copiar_arquivo(const std::filesystem::path& origem, const std::filesystem::path& destino);

}  // namespace quintaver::plataforma
