#pragma once

// The program's self-updater: asks the update feed for a newer release, downloads its package, checks
// the package's minisign signature against the built-in public key, and starts it as an installer.
// It has its own HTTP client (own user agent, no cookies of the program's).
//
// Contract: nothing that was downloaded is ever written to disk or run before its signature verified;
// the package is kept in memory until then. Failure texts are the updater's own (English, untranslated),
// but for the transfer's failures, which are the program's own translated words (site/rede.h); the
// commands put them inside their translated messages.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/codificacao.h"
#include "base/resultado.h"
#include "core/configuracao.h"

namespace quintaver::base {
class ClienteHttp;
}

namespace quintaver::site {

// A newer release of the program, as the feed describes it.
struct AtualizacaoApp {
    std::string versao;
    std::optional<std::string> notas;
    std::optional<std::string> data_publicacao;
    std::string url;         // https address of the package
    std::string assinatura;  // Base64 of the whole minisign signature file
};

// ---- minisign --------------------------------------------------------------------------------------

struct ChaveMinisign {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> publica{};
};

// The key from the Base64 of a minisign public-key file (comment line, then Base64 of "Ed", key id and
// the Ed25519 key).
Resultado<ChaveMinisign> ler_chave_minisign(std::string_view base64_arquivo);

// Checks a minisign signature file (as text) over `dados`: prehashed form ("ED": Ed25519 over the
// BLAKE2b-512 digest) made by this key's id, and the global signature over the signature and its
// trusted comment. The legacy form that signs the whole file is refused.
Resultado<void> verificar_minisign(const ChaveMinisign& chave, std::span<const std::uint8_t> dados,
                                   std::string_view arquivo_assinatura);

// ---- The feed --------------------------------------------------------------------------------------

// Fills {{current_version}}, {{target}} and {{arch}} of an update address (the target from the platform).
std::string preencher_endereco_atualizacao(std::string_view modelo, std::string_view versao_atual);
// The file name of the installer written for a release: "quintaver-app-<version>-instalador".
std::string nome_instalador(std::string_view versao);
bool eh_nome_de_instalador(std::string_view nome);
// The name of an installer whose write never finished: `core::gravar_atomico`'s temporary name for it.
bool eh_instalador_parcial(std::string_view nome);
// A Content-Length value: an unsigned 64-bit decimal number with an optional leading "+".
std::optional<std::uint64_t> ler_tamanho_anunciado(std::optional<std::string_view> valor);
// Part-by-part comparison as unsigned numbers; a missing part counts as 0.
bool versao_mais_nova(std::string_view candidata, std::string_view atual);
// The feed's release record {version, notes, pub_date, url, signature}.
Resultado<AtualizacaoApp> ler_atualizacao_app(std::string_view corpo);

// What the updater accepts: the whole package is held in memory until its signature verified, and the
// operation lock is held for the whole download.
struct LimitesAtualizador {
    std::uint64_t feed = 1024 * 1024;          // the feed's answer
    std::uint64_t pacote = 256 * 1024 * 1024;  // the package
    std::chrono::milliseconds prazo_download = std::chrono::minutes(20);
};

class Atualizador {
  public:
    // `endpoints` replaces the configuration's (empty) list; `ca_extra` is the deployment's authority.
    // Fails when the public key cannot be read or the client cannot be built.
    static Resultado<Atualizador> criar(const core::ConfiguracaoAtualizador& config,
                                        std::vector<std::string> endpoints, std::string ca_extra,
                                        std::string versao_atual, LimitesAtualizador limites = {});

    // A release newer than versao_atual, or nothing (the feed answered 204, or offers nothing newer).
    Resultado<std::optional<AtualizacaoApp>> procurar();

    // (chunk length, the length the answer announced)
    using AoPedaco = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;
    // The whole package, after its signature verified. A package over the size limit, or a download
    // that does not end within its time limit, fails naming that limit.
    Resultado<base::Bytes> baixar(const AtualizacaoApp& versao, const AoPedaco& ao_pedaco);

    // Writes the verified package into `pasta` as an executable file and starts it in the configured
    // install mode ("--passive"), then calls `encerrar`, which ends the program with status 0. A
    // package that could not be started is deleted. Returns only when `encerrar` returns.
    Resultado<void> instalar(const AtualizacaoApp& versao, std::span<const std::uint8_t> pacote,
                             const std::filesystem::path& pasta, const std::function<void()>& encerrar);

  private:
    Atualizador() = default;
    std::shared_ptr<base::ClienteHttp> http_;
    std::vector<std::string> endpoints_;
    ChaveMinisign chave_;
    std::string modo_instalacao_;
    std::string versao_atual_;
    LimitesAtualizador limites_;
};

}  // namespace quintaver::site
