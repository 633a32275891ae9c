#pragma once

// What the program needs of the operating system, named for what it does. The rest of the program
// calls only this; linux/ holds the Linux stand-ins. Nothing here reports a failure by exception.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "base/posse.h"
#include "base/resultado.h"

namespace quintaver::plataforma {

// ---- Environment and folders -------------------------------------------------------------------

// The variable's value; nothing when unset or set to the empty text.
std::optional<std::string> variavel(std::string_view nome);
// Fills the unset Windows folder variables (APPDATA, LOCALAPPDATA, USERPROFILE, USERNAME, ProgramFiles,
// ProgramW6432, CommonProgramFiles(x86)) from the system's own counterparts where it has no such
// variables (XDG/POSIX here); nothing on a system that sets them itself. The entry point calls it.
void preencher_variaveis_windows();
std::filesystem::path pasta_temporaria();
// Joins a Windows relative path ("Adobe\Common\Plug-ins") component by component.
std::filesystem::path juntar_windows(const std::filesystem::path& base, std::string_view relativo);
// The system's fixed program-files folder, used when no variable names one.
std::filesystem::path pasta_programas_padrao();

// What the system holds open for a lock object (a descriptor here); each system's implementation
// defines it, and the owner releases it.
struct AlcaSistema;
struct LiberarAlca {
    void operator()(AlcaSistema* alca) const noexcept;
};
using Alca = std::unique_ptr<AlcaSistema, LiberarAlca>;

// ---- Own process and single instance -------------------------------------------------------------

// Failure text is the system's own description.
Resultado<std::filesystem::path> caminho_executavel();
std::uint32_t id_processo();
// Runs `trabalho` on a new thread with a stack of `bytes` and waits for it to end. Failure text is the
// system's; `trabalho` must not throw.
Resultado<void> executar_com_pilha(std::size_t bytes, const std::function<void()>& trabalho);
// Ends the process at once with `status` after flushing the standard streams; no destructor and no
// other thread runs after it.
[[noreturn]] void encerrar_processo(int status);
// The last word of a maintenance run, for the elevating side: where exit statuses are cut short (8 bits
// here) the whole status is also written on the standard output; nothing where they are not.
void informar_status_saida(int status);
// The system and processor this build is for, as the self-update feed names them: "<system>-<processor>",
// e.g. "windows-x86_64".
std::string alvo_sistema();

// nao_confiavel: the lock's folder or file belongs to someone else, is a link or lets others in, so
// neither "held" nor "free" can be believed.
enum class EstadoMutex { criado, ja_existe, falhou, nao_confiavel };
// A named mutex held for the life of the object (the process, in practice).
class MutexNomeado {
  public:
    static std::pair<EstadoMutex, std::unique_ptr<MutexNomeado>> criar(std::string_view nome);
    // Linux only: where the named mutexes live; what a nao_confiavel answer is about.
    static std::filesystem::path pasta();
    ~MutexNomeado();
    MutexNomeado(const MutexNomeado&) = delete;
    MutexNomeado& operator=(const MutexNomeado&) = delete;

  private:
    explicit MutexNomeado(Alca alca) : alca_(std::move(alca)) {}
    Alca alca_;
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

// Where the registry alone does not make `quintaver://` links start `executavel` (here: an XDG desktop
// entry), the desktop's own registration; nothing where it does.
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

// The program's own files are small; anything larger is not one of them.
inline constexpr std::size_t LIMITE_ARQUIVO_PEQUENO = 8 * 1024 * 1024;

// The whole content of a regular file (links followed), NUL bytes included; nothing when it is
// missing, not a regular file (a pipe, a device, a folder), larger than `limite` or cannot be read.
// Never blocks on a pipe or device and never throws.
std::optional<std::string> ler_arquivo(const std::filesystem::path& caminho,
                                       std::size_t limite = LIMITE_ARQUIVO_PEQUENO);
// The same, only when the content is valid UTF-8.
std::optional<std::string> ler_arquivo_utf8(const std::filesystem::path& caminho,
                                            std::size_t limite = LIMITE_ARQUIVO_PEQUENO);
// One of the program's own data files, read for a change. Nothing when no record of ours can be there:
// the file is missing, is not a regular file (a pipe, a device, a folder) or is larger than `limite`. A
// failure with the system's text when it is a file that cannot be read (an I/O error, no permission),
// so that a change never starts from a record it did not see. Passes the file seam
// (OperacaoArquivo::ler) first.
Resultado<std::optional<std::string>> ler_arquivo_dados(const std::filesystem::path& caminho,
                                                        std::size_t limite = LIMITE_ARQUIVO_PEQUENO);

// The file opens for reading: empty, or the system's error when it does not (a file that another reader
// takes next, and whose failure must say why). Passes the file seam (OperacaoArquivo::ler) first.
std::error_code abre_para_ler(const std::filesystem::path& caminho);

// The product version of an executable's version resource (dwProductVersionMS/LS as four 16-bit parts);
// nothing when the file has none or cannot be read.
std::optional<std::array<std::uint16_t, 4>> versao_produto_arquivo(const std::filesystem::path& caminho);
// The path itself is a symbolic link or a junction (not followed).
bool eh_link(const std::filesystem::path& caminho);
// The error means "the file is in use by another process" (sharing or lock violation).
bool erro_em_uso(const std::error_code& erro);

// ---- Folder moves and copies ---------------------------------------------------------------------
// The steps of moving extension folders around. Each reports the system's own error, so the real cause
// (no space, access denied, in use) reaches the message; every one passes the file seam (its own section
// below) first.

// Renames in one step; fails across volumes.
std::error_code renomear(const std::filesystem::path& origem, const std::filesystem::path& destino);
// Creates the folder with its missing parents.
std::error_code criar_pastas(const std::filesystem::path& pasta);
// When the content at the path last changed (a link followed); the system's error when it cannot be told.
Resultado<std::filesystem::file_time_type, std::error_code> modificado_em(
    const std::filesystem::path& caminho);
// Removes a file or a folder with all its content (a link itself, never what it points to); a missing
// path is no failure.
std::error_code remover_tudo(const std::filesystem::path& caminho);
// Copies a file's bytes and permission bits, replacing the target; links are followed. The bytes are not
// forced to the disk: a caller that publishes the copy flushes it first (`sincronizar_arvore`, once for a
// whole tree).
Resultado<void> copiar_arquivo(const std::filesystem::path& origem, const std::filesystem::path& destino);
// A power cut keeps only what reached the disk. `sincronizar_arvore` forces the data of every file under
// `pasta` (and the entries of its folders) to the disk, many files at once rather than one by one: what a
// later rename publishes is whole. `sincronizar_pasta` forces one folder's own entries (a rename into it
// or out of it) to the disk, so that the rename survives a cut. Both pass the file seam.
std::error_code sincronizar_arvore(const std::filesystem::path& pasta);
std::error_code sincronizar_pasta(const std::filesystem::path& pasta);

// What stands at a path, the path itself looked at (a link is not followed).
enum class TipoCaminho { ausente, arquivo, pasta, link, outro };
// `ausente` only when nothing is there (the path, or a folder on its way, is missing); any other
// failure of the check is an error, never "not there".
Resultado<TipoCaminho, std::error_code> examinar_caminho(const std::filesystem::path& caminho);
// Lets the file's owner alone read, write and run it (a downloaded program about to be started).
std::error_code tornar_executavel(const std::filesystem::path& arquivo);
// Removes a file or a link, never a folder; a missing path is no failure.
std::error_code remover_arquivo(const std::filesystem::path& caminho);
// Removes a folder only when it is empty; a missing one is no failure, one with content is an error.
std::error_code remover_pasta_vazia(const std::filesystem::path& pasta);
// Creates `caminho`, which must not exist yet, with the blocks that `preencher` hands to the writer, and
// flushes it to the disk. The writer answers false once a write failed (nothing more is written);
// `preencher` answers false when its own source failed, which comes back without a system error. A
// partly written file is removed.
using EscritorArquivo = std::function<bool(std::string_view bloco)>;
struct FalhaCriarArquivo {
    std::optional<std::error_code> sistema;  // nothing: the source failed
};
Resultado<void, FalhaCriarArquivo> criar_arquivo(
    const std::filesystem::path& caminho, const std::function<bool(const EscritorArquivo&)>& preencher);

// A file written piece by piece as its content arrives (a download), replacing whatever file was at the
// path. Each step reports the system's own error; the creation passes the file seam
// (OperacaoArquivo::criar_arquivo).
class ArquivoEmPartes {
  public:
    static Resultado<ArquivoEmPartes, std::error_code> criar(const std::filesystem::path& caminho);
    std::error_code escrever(std::string_view bloco);
    // Closes it: what was written reaches the system, not forced to the disk.
    std::error_code fechar();

  private:
    explicit ArquivoEmPartes(Alca alca) : alca_(std::move(alca)) {}
    Alca alca_;
};

// ---- Shared data files --------------------------------------------------------------------------

// An exclusive lock on the file `caminho` (created when missing), held for the life of the object. It
// waits while another process or thread holds it; the system releases it when the holder ends.
class TravaExclusiva {
  public:
    // Failure text is the system's own; a path that is not a regular file of this user fails too.
    static Resultado<TravaExclusiva> travar(const std::filesystem::path& caminho);

  private:
    explicit TravaExclusiva(Alca alca) : alca_(std::move(alca)) {}
    Alca alca_;
};

// Creates `caminho`, which must not exist yet, with `bytes` and flushes it to the disk before
// returning. Failure text is the system's own; a partly written file is removed. Passes the file seam
// (OperacaoArquivo::gravar) first.
Resultado<void> criar_arquivo_gravado(const std::filesystem::path& caminho, std::string_view bytes);
struct EntradaPasta {
    std::string nome;
    bool pasta = false;  // a folder and not a link
};
// The folder's entries, in the system's listing order.
Resultado<std::vector<EntradaPasta>, std::error_code> listar_pasta(const std::filesystem::path& pasta);

// A rename from `origem` to `destino` can work: both lie on one volume. `destino` may not exist yet (its
// nearest existing parent is asked). False when either cannot be examined.
bool mesmo_volume(const std::filesystem::path& origem, const std::filesystem::path& destino);

// ---- File seam -------------------------------------------------------------------------------------

// The one test seam of the file operations: each of them (the folder steps, the data files' reads and
// writes) calls it first with its kind and path; a non-empty error is taken as the operation's result and
// the operation is not done. An empty function removes the seam.
enum class OperacaoArquivo {
    renomear,
    copiar,
    criar_pastas,
    remover,
    remover_vazia,  // remover_pasta_vazia: never removes content
    listar,
    examinar,
    criar_arquivo,
    permissoes,
    ler,          // ler_arquivo_dados, abre_para_ler
    gravar,       // criar_arquivo_gravado
    sincronizar,  // sincronizar_arvore
    sincronizar_pasta,
};
using GanchoArquivo = std::function<std::error_code(OperacaoArquivo, const std::filesystem::path&)>;
void definir_gancho_arquivo(GanchoArquivo gancho);

// ---- Files of any size, read with bounded memory ---------------------------------------------------
// In blocks, line by line, or copied aside while their SHA-256 is computed. Only regular files are opened
// (links followed), so a pipe never blocks a read. Opening passes the file seam as `ler`.

using ArquivoC = base::Posse<std::FILE, ::fclose>;

// A regular file open for reading from its start.
class LeitorArquivo {
  public:
    // Fails with the system's error; a folder, a pipe or a device is refused as not a regular file.
    static Resultado<LeitorArquivo, std::error_code> abrir(const std::filesystem::path& caminho);
    // Up to `destino.size()` bytes; 0 at the end of the file.
    Resultado<std::size_t, std::error_code> ler(std::span<char> destino);
    // Gives the open file away (for a reader that takes a C stream).
    ArquivoC soltar() && { return std::move(arquivo_); }

  private:
    explicit LeitorArquivo(ArquivoC arquivo) : arquivo_(std::move(arquivo)) {}
    ArquivoC arquivo_;
};

// The longest line handed to `percorrer_linhas_utf8`.
inline constexpr std::size_t LINHA_MAXIMA = 64 * 1024;

// Hands every line of the file to `linha`, in order, split at line feeds (the line feed removed, a
// carriage return kept). A line longer than LINHA_MAXIMA bytes is not handed over, but is still checked.
// True when the whole file was read and is valid UTF-8; the lines already handed over stand either way,
// so a caller that needs the whole file valid keeps them aside until then.
bool percorrer_linhas_utf8(const std::filesystem::path& caminho,
                           const std::function<void(std::string_view)>& linha);

// A file copied into a private unnamed temporary file, with the SHA-256 of the bytes copied. Reading
// the copy afterwards gives exactly the bytes that were hashed, whoever changes the original meanwhile.
struct CopiaConferida {
    ArquivoC arquivo;  // positioned at its start; removed by the system once closed
    std::array<std::uint8_t, 32> sha256{};
};
struct FalhaCopia {
    bool na_leitura;  // reading the original failed (else: creating or writing the copy)
    std::error_code erro;
};
Resultado<CopiaConferida, FalhaCopia> copiar_com_sha256(const std::filesystem::path& origem);

}  // namespace quintaver::plataforma
