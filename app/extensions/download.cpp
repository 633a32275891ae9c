/*
 * Downloads one package in a fixed sequence: check the address, create the folder, stream the body
 * into a .part file while hashing it, close it, rename it into place and compare the digest. The
 * receive callback can stop the transfer at any chunk and leaves the reason in local variables
 * that are read once the request returns. File work goes to the blocking pool and its result is
 * awaited before the next step, which keeps the chunks in order. The deadline is fixed before
 * sending, from the expected size.
 */
#include "extensions/download.h"

#include <optional>
#include <system_error>
#include <utility>

#include "base/codificacao.h"
#include "base/tarefas.h"
#include "base/url.h"
#include "core/i18n.h"
#include "core/versao.h"
#include "implantacao/implantacao.h"
#include "plataforma/plataforma.h"
#include "site/rede.h"

namespace quintaver::extensions {

namespace fs = std::filesystem;

namespace {

// Runs a file operation on the blocking pool; the pool's own failure becomes the operation's.
template <class F>
Resultado<void> no_bloqueio(F&& f) {
    // Two layers come back: the outer one tells whether the task ran, the inner one how the file
    // operation went. Callers see a single result.
    auto r = base::Tarefas::global().bloqueante(std::forward<F>(f));
    if (!r) return tl::unexpected(r.error());
    return *r;
}

// Deletion is best effort: callers are already returning the error that matters, so a failure here
// is dropped.
void apagar(const fs::path& caminho) {
    (void)base::Tarefas::global().bloqueante([caminho] { (void)plataforma::remover_arquivo(caminho); });
}

// The ".part" file that the body streams into.
class Parcial {
  public:
    explicit Parcial(fs::path caminho) : caminho_(std::move(caminho)) {}
    // Covers early returns that leave the file open. It closes the handle, again on the pool, but
    // does not delete the file.
    ~Parcial() {
        if (arquivo_) (void)base::Tarefas::global().bloqueante([this] { arquivo_.reset(); });
    }
    Parcial(const Parcial&) = delete;
    Parcial& operator=(const Parcial&) = delete;

    bool aberto() const { return static_cast<bool>(arquivo_); }

    Resultado<void> criar() {
        return no_bloqueio([this]() -> Resultado<void> {
            auto arquivo = plataforma::ArquivoEmPartes::criar(caminho_);
            if (!arquivo) return falha(arquivo.error().message());
            arquivo_ = std::move(*arquivo);
            return {};
        });
    }
    Resultado<void> gravar(std::string_view pedaco) {
        // Needs a successful criar first, because arquivo_ is used unchecked. The chunk is
        // captured as a view without a copy, which works because the result is awaited while the
        // caller still holds the bytes.
        return no_bloqueio([this, pedaco]() -> Resultado<void> {
            if (auto erro = arquivo_->escrever(pedaco)) return falha(erro.message());
            return {};
        });
    }
    // Pending writes reach the system; not forced to disk.
    Resultado<void> concluir() {
        return no_bloqueio([this]() -> Resultado<void> {
            // Taking the file out of the member first makes aberto() false and releases the handle
            // even when closing reports an error.
            auto arquivo = std::exchange(arquivo_, std::nullopt);
            if (auto erro = arquivo->fechar()) return falha(erro.message());
            return {};
        });
    }
    void fechar() {
        (void)base::Tarefas::global().bloqueante([this] { arquivo_.reset(); });
    }

  private:
    fs::path caminho_;
    std::optional<plataforma::ArquivoEmPartes> arquivo_;
};

bool eh_sucesso(int status) {
    return status >= 200 && status <= 299;
}

}  // namespace

bool download_permitido(std::string_view endereco, std::span<const std::string_view, 4> hosts) {
    auto url = base::analisar_url(endereco);
    if (!url || url->esquema != "https") return false;
    const std::string& host = url->host;  // already lower-cased
    const std::string_view dominio = hosts[0];
    // The added dot keeps the match on a label boundary: for example.com, cdn.example.com passes
    // and myexample.com does not.
    if (host == dominio || (host.size() > dominio.size() && host.ends_with("." + std::string(dominio))))
        return true;
    // These two suffixes are compared exactly as configured, with no dot added.
    for (std::string_view sufixo : {hosts[1], hosts[2]})
        if (host.size() >= sufixo.size() && host.ends_with(sufixo)) return true;
    return host == hosts[3];
}

bool download_permitido(std::string_view endereco) {
    return download_permitido(endereco, std::span<const std::string_view, 4>(implantacao::HOSTS_DOWNLOAD));
}

base::ConfigClienteHttp config_cliente_download() {
    base::ConfigClienteHttp config;
    config.agente_usuario = std::string(core::AGENTE_USUARIO);
    config.tempo_conexao = std::chrono::seconds(15);
    config.tempo_leitura = std::chrono::seconds(60);
    // Only a starting value: baixar_pacote replaces it on its request with the limit worked out
    // for that package.
    config.tempo_total = LimitesDownload{}.prazo_minimo;
    config.seguir_redirecionamentos = true;
    config.cookies.reset();
    config.ca_extra = std::string(implantacao::CA_EXTRA);
    return config;
}

Resultado<std::shared_ptr<base::ClienteHttp>> criar_cliente_download() {
    return base::ClienteHttp::criar(config_cliente_download());
}

std::chrono::milliseconds prazo_download(std::optional<std::uint64_t> tamanho,
                                         const LimitesDownload& limites) {
    if (!tamanho) return std::max(limites.prazo_sem_tamanho, limites.prazo_minimo);
    // Adding 1 rounds the division up, and the inner max avoids dividing by zero. At the default
    // 32 KiB/s, 100 MiB gives 3200 + 1 seconds, about 53 minutes; 5 MiB gives 161 seconds, which
    // the minimum raises to 5 minutes.
    const std::uint64_t segundos = *tamanho / std::max<std::uint64_t>(limites.velocidade_minima, 1) + 1;
    // A size beyond any real package must not overflow the clock.
    const auto pelo_tamanho = std::chrono::milliseconds(std::min<std::uint64_t>(segundos, 1ull << 31) * 1000);
    return std::max(pelo_tamanho, limites.prazo_minimo);
}

Resultado<void> baixar_pacote(const PedidoDownload& pedido) {
    if (!download_permitido(pedido.endereco))
        return falha(core::traduzir("endereço de download fora dos servidores da Quintaver"));

    const fs::path pasta = pedido.destino.parent_path();
    if (auto ok = no_bloqueio([pasta]() -> Resultado<void> {
            if (auto ec = plataforma::criar_pastas(pasta)) return falha(ec.message());
            return {};
        });
        !ok)
        return falha(core::traduzir_com("criar pasta de download: {e}", {{"e", ok.error().texto}}));

    auto cliente = criar_cliente_download();
    if (!cliente) return tl::unexpected(cliente.error());

    fs::path caminho_parcial = pedido.destino;
    caminho_parcial.replace_extension(".part");
    Parcial parcial(caminho_parcial);
    base::Sha256 resumo;
    std::uint64_t recebidos = 0;
    std::optional<std::uint64_t> total;
    std::optional<std::string> erro;  // the failure that stopped the body
    bool status_recusado = false;
    bool maior_que_prometido = false;

    // Runs on the first chunk of a successful response, so a refused status creates no file. The
    // announced length is used only for progress; the cap below relies on the signed size alone.
    auto preparar = [&](const base::RespostaHttp& resposta) -> bool {
        total = resposta.tamanho_anunciado();
        if (!total) total = pedido.tamanho;
        if (auto ok = parcial.criar(); !ok) {
            erro = core::traduzir_com("criar arquivo: {e}", {{"e", ok.error().texto}});
            return false;
        }
        return true;
    };

    const auto prazo = prazo_download(pedido.tamanho, pedido.limites);
    // Gives the deadline its own message, and nothing for other failures. It is used twice because
    // time can run out before a response exists or in the middle of the body.
    auto fora_do_prazo = [&](const base::FalhaHttp& f) -> std::optional<std::string> {
        if (f.motivo != base::MotivoFalhaHttp::prazo) return std::nullopt;
        site::registrar_falha_http(f);
        return core::traduzir_com(
            "O download passou do prazo de {prazo} para o tamanho deste arquivo; tente de novo.",
            {{"prazo", site::texto_duracao(prazo)}});
    };

    base::PedidoHttp http;
    http.url = pedido.endereco;
    http.tempo_total = prazo;
    http.ao_receber = [&](std::string_view pedaco, const base::RespostaHttp& resposta) -> bool {
        if (!eh_sucesso(resposta.status)) {
            status_recusado = true;
            return false;
        }
        if (!parcial.aberto() && !preparar(resposta)) return false;
        // Counts the chunk before testing it: with 1000 bytes signed and 990 received, a chunk of
        // 20 makes 1010 and is refused whole.
        recebidos += pedaco.size();
        // Cut before hashing or writing: an over-long chunk never reaches the file.
        if (pedido.tamanho && recebidos > *pedido.tamanho) {
            maior_que_prometido = true;
            return false;
        }
        // Hashing each chunk as it arrives avoids reading the file again; the digest therefore
        // covers the received bytes in order.
        resumo.atualizar(pedaco);
        if (auto ok = parcial.gravar(pedaco); !ok) {
            erro = "gravar: " + ok.error().texto;
            return false;
        }
        // Reported after the write, so progress does not run ahead of what was handed to the file.
        if (pedido.ao_progredir) pedido.ao_progredir(recebidos, total);
        return true;
    };

    auto resposta = (*cliente)->enviar(http);
    if (!resposta) {
        if (auto texto = fora_do_prazo(resposta.error())) return falha(*texto);
        return falha(core::traduzir_com("baixar: {e}", {{"e", site::texto_falha_http(resposta.error())}}));
    }
    // The callback's own reasons are tested before erro_corpo, so a deliberate stop is not shown
    // as an interrupted download.
    if (maior_que_prometido) {
        // Closed before deletion because Windows can refuse to remove a file that is still open.
        parcial.fechar();
        apagar(caminho_parcial);
        return falha(core::traduzir("arquivo maior que o prometido pela versão assinada"));
    }
    if (status_recusado || !eh_sucesso(resposta->status))
        return falha(core::traduzir_com("o servidor de arquivos respondeu {status}",
                                        {{"status", std::to_string(resposta->status)}}));
    if (erro) return falha(*erro);
    if (resposta->erro_corpo) {
        if (auto texto = fora_do_prazo(*resposta->erro_corpo)) return falha(*texto);
        return falha(core::traduzir_com("download interrompido: {e}",
                                        {{"e", site::texto_falha_http(*resposta->erro_corpo)}}));
    }
    // An empty body never reached the chunk handler.
    if (!parcial.aberto() && !preparar(*resposta)) return falha(*erro);

    // Closing must come before the rename, which an open handle could block, and a write error
    // that surfaces only now stops the download before an existing destination is touched.
    if (auto ok = parcial.concluir(); !ok) return ok;
    const fs::path destino = pedido.destino;
    if (auto ok = no_bloqueio([&caminho_parcial, destino]() -> Resultado<void> {
            (void)plataforma::remover_arquivo(destino);
            if (auto ec = plataforma::renomear(caminho_parcial, destino)) return falha(ec.message());
            return {};
        });
        !ok)
        return falha(core::traduzir_com("finalizar download: {e}", {{"e", ok.error().texto}}));

    // Also catches a body that ended early: only too many bytes are tested above, so 900 of 1000
    // reach this point and fail here. The comparison is exact text, hence the lower-case rule for
    // sha256. On a mismatch the renamed file is deleted, so the destination does not keep a
    // rejected package.
    if (base::hex_sha256(resumo.finalizar()) != pedido.sha256) {
        apagar(destino);
        return falha(core::traduzir(
            "O arquivo baixado não confere com a versão assinada. Nada foi instalado; tente de novo."));
    }
    return {};
}

}  // namespace quintaver::extensions
