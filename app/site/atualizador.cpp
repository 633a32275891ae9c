/*
 * Finds, downloads, verifies and starts an update of the program. Atualizador::criar reads the
 * public key and builds the HTTP client; procurar asks the feed addresses in order and gives a
 * newer release or nothing. baixar collects the package in memory and returns it only after
 * verificar_minisign has accepted it, and instalar writes it to disk and launches it. instalar
 * checks no signature itself, so it must be given the bytes that baixar returned. The installer's
 * file name carries the version, and the name helpers recognize such names, finished or temporary.
 */
#include "site/atualizador.h"

#include <charconv>
#include <system_error>

#include "base/assinaturas.h"
#include "base/codificacao.h"
#include "base/http.h"
#include "base/json_estrito.h"
#include "base/versao.h"
#include "core/dados.h"
#include "core/i18n.h"
#include "plataforma/plataforma.h"
#include "site/api.h"
#include "site/rede.h"

namespace quintaver::site {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view COMENTARIO_NAO_CONFIAVEL = "untrusted comment: ";
constexpr std::string_view COMENTARIO_CONFIAVEL = "trusted comment: ";
constexpr std::string_view PREFIXO_INSTALADOR = "quintaver-app-";
constexpr std::string_view SUFIXO_INSTALADOR = "-instalador";

// Lines split at line feeds, a carriage return before one dropped.
std::vector<std::string_view> linhas(std::string_view texto) {
    // The views point into texto, which must outlive them. A final line feed adds no empty last
    // line: "a\r\nb\n" gives "a" and "b".
    std::vector<std::string_view> saida;
    while (!texto.empty()) {
        auto fim = texto.find('\n');
        std::string_view linha = texto.substr(0, fim);
        if (linha.ends_with('\r')) linha.remove_suffix(1);
        saida.push_back(linha);
        if (fim == std::string_view::npos) break;
        texto.remove_prefix(fim + 1);
    }
    return saida;
}

// The whole text must be one unsigned number: "12" gives 12, while an empty text, "12a", "-1" and
// a value beyond 64 bits give nothing.
std::optional<std::uint64_t> numero(std::string_view texto) {
    std::uint64_t n = 0;
    if (texto.empty()) return std::nullopt;
    auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
    if (erro != std::errc{} || fim != texto.data() + texto.size()) return std::nullopt;
    return n;
}

void substituir(std::string& texto, std::string_view marca, std::string_view valor) {
    // The search resumes behind the inserted text, so a value that contains the mark itself is not
    // expanded again and the loop ends.
    for (auto pos = texto.find(marca); pos != std::string::npos; pos = texto.find(marca, pos + valor.size()))
        texto.replace(pos, marca.size(), valor);
}

}  // namespace

// ---- minisign --------------------------------------------------------------------------------------

Resultado<ChaveMinisign> ler_chave_minisign(std::string_view base64_arquivo) {
    auto arquivo = base::base64_estrito(base64_arquivo);
    if (!arquivo) return falha("the updater's public key is not valid Base64");
    std::string texto(arquivo->begin(), arquivo->end());
    auto l = linhas(texto);
    if (l.size() < 2 || !l[0].starts_with(COMENTARIO_NAO_CONFIAVEL))
        return falha("the updater's public key is not a minisign public key");
    auto chave = base::base64_estrito(l[1]);
    // The 42 bytes are a 2-byte algorithm mark, an 8-byte key id and the 32-byte Ed25519 key,
    // which is why the copies below start at 2 and 10.
    if (!chave || chave->size() != 42 || (*chave)[0] != 'E' || (*chave)[1] != 'd')
        return falha("the updater's public key is not a minisign Ed25519 key");
    ChaveMinisign saida;
    std::copy_n(chave->begin() + 2, 8, saida.id.begin());
    std::copy_n(chave->begin() + 10, 32, saida.publica.begin());
    return saida;
}

Resultado<void> verificar_minisign(const ChaveMinisign& chave, std::span<const std::uint8_t> dados,
                                   std::string_view arquivo_assinatura) {
    // Four lines are needed: untrusted comment, signature, trusted comment, global signature. Two
    // Ed25519 checks with the same key follow, one over the digest of dados and one over the
    // signature joined with the trusted comment; both must pass.
    auto l = linhas(arquivo_assinatura);
    if (l.size() < 4 || !l[0].starts_with(COMENTARIO_NAO_CONFIAVEL) ||
        !l[2].starts_with(COMENTARIO_CONFIAVEL))
        return falha("the signature is not a minisign signature");
    auto assinatura = base::base64_estrito(l[1]);
    auto global = base::base64_estrito(l[3]);
    // The 74 bytes are the 2-byte mark, the 8-byte key id and the 64-byte signature; the global
    // signature is the bare 64 bytes.
    if (!assinatura || assinatura->size() != 74 || !global || global->size() != 64)
        return falha("the signature is not a minisign signature");
    // The capital D marks a signature over the BLAKE2b-512 digest instead of the data itself. The
    // public key carries a small d even so, hence the different test in ler_chave_minisign.
    if ((*assinatura)[0] != 'E' || (*assinatura)[1] != 'D')
        return falha("the signature is not of the prehashed kind");
    // The id only tells which key was used and gives a clearer message. A match proves nothing
    // until the verification below succeeds.
    if (!std::equal(chave.id.begin(), chave.id.end(), assinatura->begin() + 2))
        return falha("the signature was made with another key");

    std::span<const std::uint8_t> valor(assinatura->data() + 10, 64);
    auto digest = base::blake2b_512(dados);
    if (!digest) return tl::unexpected(digest.error());
    if (!base::verificar_ed25519(chave.publica, *digest, valor))
        return falha("the signature does not match the package");

    // The trusted comment is signed together with the signature, so it cannot be swapped.
    base::Bytes assinado(valor.begin(), valor.end());
    // The signed text leaves out the "trusted comment: " prefix, and linhas has already dropped a
    // carriage return; any other change to these bytes makes the check fail.
    auto comentario = l[2].substr(COMENTARIO_CONFIAVEL.size());
    assinado.insert(assinado.end(), comentario.begin(), comentario.end());
    if (!base::verificar_ed25519(chave.publica, assinado, *global))
        return falha("the signature's trusted comment does not match");
    return {};
}

// ---- The feed --------------------------------------------------------------------------------------

std::string preencher_endereco_atualizacao(std::string_view modelo, std::string_view versao_atual) {
    std::string alvo = plataforma::alvo_sistema();
    // The text is split at its first dash, so "a-b-c" gives target "a" and arch "b-c". Without a
    // dash traco is npos: the first substr then takes everything and npos + 1 wraps to 0, so both
    // marks receive the whole text.
    auto traco = alvo.find('-');
    std::string endereco(modelo);
    substituir(endereco, "{{current_version}}", versao_atual);
    substituir(endereco, "{{target}}", alvo.substr(0, traco));
    substituir(endereco, "{{arch}}", alvo.substr(traco + 1));
    return endereco;
}

std::string nome_instalador(std::string_view versao) {
    return std::string(PREFIXO_INSTALADOR) + std::string(versao) + std::string(SUFIXO_INSTALADOR);
}

bool eh_nome_de_instalador(std::string_view nome) {
    if (!nome.starts_with(PREFIXO_INSTALADOR) || !nome.ends_with(SUFIXO_INSTALADOR)) return false;
    nome.remove_prefix(PREFIXO_INSTALADOR.size());
    nome.remove_suffix(SUFIXO_INSTALADOR.size());
    return versao_valida(nome);
}

bool eh_instalador_parcial(std::string_view nome) {
    // For version 1.2.3 the temporary name begins "quintaver-app-1.2.tmp-", because
    // ".3-instalador" counts as the extension. The part before the mark then becomes
    // "quintaver-app-1.2.0-instalador", which has the same stem and passes for the destination in
    // both tests below.
    const auto marca = nome.rfind(".tmp-");
    if (marca == std::string_view::npos) return false;
    // The temporary name replaced the installer's extension, which began at its version's last dot: any
    // last part gives the name back.
    const std::string instalador = std::string(nome.substr(0, marca)) + ".0" + std::string(SUFIXO_INSTALADOR);
    return eh_nome_de_instalador(instalador) && core::processo_do_temporario(nome, instalador).has_value();
}

std::optional<std::uint64_t> ler_tamanho_anunciado(std::optional<std::string_view> valor) {
    if (!valor) return std::nullopt;
    std::string_view v = *valor;
    // std::from_chars takes no plus sign, so one is removed here: "+120" gives 120, while "++120"
    // gives nothing.
    if (v.starts_with('+')) v.remove_prefix(1);
    return numero(v);
}

bool versao_mais_nova(std::string_view candidata, std::string_view atual) {
    // Strictly greater: the running version offered again is no update, and neither is an older
    // one.
    return base::comparar_versoes(candidata, atual) == std::strong_ordering::greater;
}

Resultado<AtualizacaoApp> ler_atualizacao_app(std::string_view corpo) {
    auto registro = base::ler_registro(corpo, [](base::Campos& c) {
        AtualizacaoApp a;
        a.versao = c.texto("version");
        a.notas = c.texto_opcional("notes");
        a.data_publicacao = c.texto_opcional("pub_date");
        a.url = c.texto("url");
        a.assinatura = c.texto("signature");
        return a;
    });
    if (!registro) return falha("the update feed sent an unusable release (" + registro.error().texto + ")");
    // The version also names the package file: only plain dotted numbers.
    if (!versao_valida(registro->versao)) return falha("the update feed sent an invalid version");
    if (!registro->url.starts_with("https://")) return falha("the update package address is not https");
    return registro;
}

Resultado<Atualizador> Atualizador::criar(const core::ConfiguracaoAtualizador& config,
                                          std::vector<std::string> endpoints, std::string ca_extra,
                                          std::string versao_atual, LimitesAtualizador limites) {
    if (endpoints.empty()) return falha("the updater has no update address");
    auto chave = ler_chave_minisign(config.pubkey);
    if (!chave) return tl::unexpected(chave.error());
    base::ConfigClienteHttp http;
    http.agente_usuario = "quintaver-atualizador/" + versao_atual;
    http.tempo_leitura = std::chrono::seconds(30);
    http.ca_extra = std::move(ca_extra);
    // The client gets the feed's limit; baixar sets the larger job's own limit, limites_.pacote,
    // on its request.
    http.limite_corpo = limites.feed;
    auto cliente = base::ClienteHttp::criar(std::move(http));
    if (!cliente) return falha("the updater's HTTP client: " + cliente.error().texto);

    Atualizador a;
    a.http_ = std::move(*cliente);
    a.endpoints_ = std::move(endpoints);
    a.chave_ = *chave;
    // An empty setting becomes "passive". instalar puts "--" before this text and passes it as the
    // installer's single argument.
    a.modo_instalacao_ = config.install_mode_windows.empty() ? "passive" : config.install_mode_windows;
    a.versao_atual_ = std::move(versao_atual);
    a.limites_ = limites;
    return a;
}

Resultado<std::optional<AtualizacaoApp>> Atualizador::procurar() {
    // Keeps the reason of the latest address that failed and is returned only when none gave a
    // usable answer. The text set here would serve an empty list, which criar refuses.
    Falha ultima{"the updater has no update address"};
    // The first address that answers usably decides.
    for (const auto& modelo : endpoints_) {
        base::PedidoHttp pedido;
        pedido.url = preencher_endereco_atualizacao(modelo, versao_atual_);
        pedido.cabecalhos = {{"Accept", "application/json"}};
        pedido.tempo_total = std::chrono::seconds(30);
        auto resposta = http_->enviar(pedido);
        if (!resposta) {
            ultima = Falha{texto_falha_http(resposta.error())};
            continue;
        }
        // Status 204 means there is no update. It ends the search just as a release that is not
        // newer does below, so the addresses after it are not asked; only failures move on to the
        // next one.
        if (resposta->status == 204) return std::optional<AtualizacaoApp>{};
        if (resposta->status != 200) {
            ultima = Falha{"the update feed answered status " + std::to_string(resposta->status)};
            continue;
        }
        // A status of 200 can still come with a body that broke off, so this is tested before the
        // body is parsed.
        if (resposta->erro_corpo) {
            ultima = Falha{texto_falha_http(*resposta->erro_corpo)};
            continue;
        }
        auto versao = ler_atualizacao_app(resposta->corpo);
        if (!versao) {
            ultima = versao.error();
            continue;
        }
        if (!versao_mais_nova(versao->versao, versao_atual_)) return std::optional<AtualizacaoApp>{};
        return std::optional<AtualizacaoApp>(std::move(*versao));
    }
    return tl::unexpected(ultima);
}

Resultado<base::Bytes> Atualizador::baixar(const AtualizacaoApp& versao, const AoPedaco& ao_pedaco) {
    base::Bytes pacote;
    base::PedidoHttp pedido;
    pedido.url = versao.url;
    pedido.cabecalhos = {{"Accept", "application/octet-stream"}};
    pedido.limite_corpo = limites_.pacote;
    pedido.tempo_total = limites_.prazo_download;
    pedido.ao_receber = [&](std::string_view pedaco, const base::RespostaHttp& resposta) {
        // Refusing the piece keeps the body of an error answer out of pacote and away from the
        // progress callback.
        if (resposta.status < 200 || resposta.status > 299) return false;
        pacote.insert(pacote.end(), pedaco.begin(), pedaco.end());
        // The callback gets the size of this piece, not a running total, and the announced length
        // only when the header holds a plain number.
        if (ao_pedaco) ao_pedaco(pedaco.size(), ler_tamanho_anunciado(resposta.cabecalho("Content-Length")));
        return true;
    };
    auto resposta = http_->enviar(pedido);
    // Shared by both places where the transport can fail, before and during the body. Only the
    // exceeded deadline gets a translated text of its own, which names the limit.
    auto transporte = [&](const base::FalhaHttp& f) {
        if (f.motivo != base::MotivoFalhaHttp::prazo) return falha(texto_falha_http(f));
        return falha(core::traduzir_com("o download passou do prazo de {prazo}",
                                        {{"prazo", texto_duracao(limites_.prazo_download)}}));
    };
    if (!resposta) return transporte(resposta.error());
    // Tested before erro_corpo, so an answer whose pieces were refused above is reported by its
    // status and not as a broken body.
    if (resposta->status < 200 || resposta->status > 299)
        return falha("Download request failed with status: " + std::to_string(resposta->status));
    if (resposta->erro_corpo) return transporte(*resposta->erro_corpo);

    // The feed carries the whole minisign file as Base64, so it is decoded here to its lines;
    // verificar_minisign then decodes the Base64 inside two of those lines.
    auto arquivo = base::base64_estrito(versao.assinatura);
    if (!arquivo) return falha("the signature is not valid Base64");
    auto verificada = verificar_minisign(
        chave_, pacote, std::string_view(reinterpret_cast<const char*>(arquivo->data()), arquivo->size()));
    if (!verificada) return tl::unexpected(verificada.error());
    return pacote;
}

Resultado<void> Atualizador::instalar(const AtualizacaoApp& versao, std::span<const std::uint8_t> pacote,
                                      const fs::path& pasta, const std::function<void()>& encerrar) {
    // procurar has already checked this for its own results, but the method accepts any
    // AtualizacaoApp, and the version becomes part of a file name under pasta.
    if (!versao_valida(versao.versao)) return falha("the update's version is not valid");
    fs::path destino = pasta / nome_instalador(versao.versao);
    std::string_view bytes(reinterpret_cast<const char*>(pacote.data()), pacote.size());
    if (auto gravado = core::gravar_atomico(destino, bytes); !gravado)
        return falha("could not write the installer: " + gravado.error().texto);
    // A true result means failure here. From this step on, a failure also removes the file just
    // written, so no unused installer stays behind.
    if (plataforma::tornar_executavel(destino)) {
        (void)plataforma::remover_arquivo(destino);
        return falha("could not make the installer executable");
    }
    if (auto iniciado = plataforma::iniciar_processo_solto(destino, {"--" + modo_instalacao_}); !iniciado) {
        (void)plataforma::remover_arquivo(destino);
        return falha("could not start the installer: " + iniciado.error().texto);
    }
    // Called only once the installer has started, so after any failure above the program keeps
    // running. The file stays in place, because the started process runs from it.
    if (encerrar) encerrar();
    return {};
}

}  // namespace quintaver::site
