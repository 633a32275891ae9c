/*
 * Decides whether a signed manifest is accepted and returns its claims. The signature is checked
 * over the manifest text exactly as received, and only then is that text decoded and parsed, so no
 * claim is read from a manifest whose signature failed. After that the claims must name the
 * expected product, carry a well-formed version and hash, and have been signed close enough to the
 * caller's clock. The first check that fails ends the work with a translated reason.
 */
#include "site/manifesto.h"

#include "base/assinaturas.h"
#include "base/codificacao.h"
#include "base/texto.h"
#include "core/i18n.h"
#include "implantacao/implantacao.h"

namespace quintaver::site {

namespace {

constexpr std::int64_t FUTURO_MAXIMO_MS = 600'000;     // 10 minutes
constexpr std::int64_t IDADE_MAXIMA_MS = 604'800'000;  // 7 days

tl::unexpected<Falha> recusa(std::string_view texto) {
    return falha(core::traduzir(texto));
}

std::span<const std::uint8_t> bytes_de(std::string_view texto) {
    return {reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size()};
}

bool hex_minusculo(std::string_view s) {
    // A SHA-256 digest has 32 bytes, hence 64 hex digits; uppercase digits are refused.
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// now + d, or the bound of the type when it would overflow.
std::int64_t somar(std::int64_t agora, std::int64_t d) {
    std::int64_t r = 0;
    // The sign of d tells which bound was crossed. Wrapping instead would turn a time near the
    // maximum into a negative one and upset the comparisons.
    if (__builtin_add_overflow(agora, d, &r)) return d > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

}  // namespace

bool versao_valida(std::string_view versao) {
    int pecas = 0;
    while (true) {
        auto ponto = versao.find('.');
        // Without a further dot, ponto is npos and substr takes the rest. "1.2.0" gives three
        // pieces and passes; "1." leaves an empty last piece and "7" has only one, so both fail.
        std::string_view peca = versao.substr(0, ponto);
        if (peca.empty() || peca.size() > 6) return false;
        for (char c : peca)
            if (c < '0' || c > '9') return false;
        ++pecas;
        if (ponto == std::string_view::npos) break;
        versao.remove_prefix(ponto + 1);
    }
    return pecas >= 2 && pecas <= 4;
}

Resultado<Claims> verificar_manifesto(std::string_view chave_pem, std::string_view manifesto,
                                      std::string_view assinatura, std::string_view produto_esperado,
                                      std::int64_t agora_ms) {
    if (!base::chave_rsa_valida(chave_pem)) return recusa("chave pública inválida");

    auto sig = base::base64_estrito(base::aparar_unicode(assinatura));
    if (!sig) return recusa("assinatura em formato inválido");

    // Here the manifest is not trimmed, unlike for the decoding below: the signature covers the
    // Base64 text itself, so even an added line break makes it fail.
    auto verificada = base::verificar_rsa_sha256(chave_pem, bytes_de(manifesto), *sig);
    if (!verificada) {
        if (verificada.error() == base::FalhaAssinatura::chave_invalida)
            return recusa("chave pública inválida");
        return recusa("a assinatura não confere");
    }

    auto conteudo = base::base64_estrito(base::aparar_unicode(manifesto));
    if (!conteudo) return recusa("conteúdo em formato inválido");

    auto claims =
        ler_claims(std::string_view(reinterpret_cast<const char*>(conteudo->data()), conteudo->size()));
    if (!claims) return recusa("conteúdo ilegível");

    if (claims->product != produto_esperado)
        return falha(core::traduzir_com("a versão assinada é de {produto}, não de {esperado}",
                                        {{"produto", claims->product}, {"esperado", produto_esperado}}));
    if (!versao_valida(claims->version)) return recusa("número de versão inválido");
    if (!hex_minusculo(claims->sha256)) return recusa("hash inválido");
    // Both ends of the window are accepted: with agora_ms at 1,000,000,000, signed_at may lie from
    // 395,200,000 to 1,000,600,000.
    if (claims->signed_at > somar(agora_ms, FUTURO_MAXIMO_MS))
        return recusa("assinada no futuro (o relógio do computador está certo?)");
    if (claims->signed_at < somar(agora_ms, -IDADE_MAXIMA_MS)) return recusa("assinatura antiga demais");
    return std::move(*claims);
}

Resultado<Claims> verificar_manifesto(std::string_view manifesto, std::string_view assinatura,
                                      std::string_view produto_esperado, std::int64_t agora_ms) {
    return verificar_manifesto(implantacao::CHAVE_MANIFESTO, manifesto, assinatura, produto_esperado,
                               agora_ms);
}

}  // namespace quintaver::site
