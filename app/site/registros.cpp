/*
 * Turns JSON texts, the site's answers and the decoded manifest, into typed records. Each public
 * function gives base::ler_registro a lambda that picks the fields by their JSON names, and lists
 * of objects pass a reader for one item to lista_ou_vazia. The accessor chosen for a field says
 * whether it may be absent: the optional ones leave the choice to the record, and those with a
 * fallback fill it in here.
 */
#include "site/registros.h"

#include "base/json_estrito.h"

namespace quintaver::site {

namespace {

ExtensaoCatalogo ler_extensao(base::Campos& c) {
    ExtensaoCatalogo e;
    e.slug = c.texto("slug");
    e.nome = c.texto("nome");
    e.bundle = c.texto("bundle");
    // An absent text becomes an empty one, so later code cannot tell the two apart.
    e.resumo = c.texto_opcional("resumo").value_or("");
    e.hosts = c.textos_ou("hosts", {});
    e.pagina = c.texto_opcional("pagina").value_or("");
    e.antigos = c.textos_ou("antigos", {});
    // An entry that names no platform counts as one for Windows only.
    e.plataformas = c.textos_ou("plataformas", {"windows"});
    e.sem_suporte_mac = c.booleano_ou("semSuporteMac", false);
    return e;
}

EfeitoCatalogo ler_efeito(base::Campos& c) {
    EfeitoCatalogo e;
    e.slug = c.texto("slug");
    e.nome = c.texto("nome");
    e.pasta = c.texto("pasta");
    // Read without a fallback, unlike the lists around it: an effect has to state its files.
    e.arquivos = c.textos("arquivos");
    e.plataformas = c.textos_ou("plataformas", {"windows"});
    e.resumo = c.texto_opcional("resumo").value_or("");
    return e;
}

Mudanca ler_mudanca(base::Campos& c) {
    Mudanca m;
    m.version = c.texto("version");
    m.channel = c.texto("channel");
    m.notes = c.texto("notes");
    m.published_at = c.com_sinal_opcional("publishedAt");
    return m;
}

}  // namespace

Resultado<Catalogo> ler_catalogo(std::string_view corpo) {
    return base::ler_registro(corpo, [](base::Campos& c) {
        Catalogo cat;
        cat.extensoes = c.lista_ou_vazia("extensoes", ler_extensao);
        cat.efeitos = c.lista_ou_vazia("efeitos", ler_efeito);
        return cat;
    });
}

Resultado<Conta> ler_conta(std::string_view corpo) {
    // An account without an email is still an account; the start screen then shows a null email
    // but counts as online.
    return base::ler_registro(corpo, [](base::Campos& c) { return Conta{c.texto_opcional("email")}; });
}

Resultado<InfoUpdate> ler_info_update(std::string_view corpo) {
    return base::ler_registro(corpo, [](base::Campos& c) {
        InfoUpdate i;
        // All three are optional, so a successful read may still hold no release and no manifest;
        // callers must test each before using it.
        i.latest = c.texto_opcional("latest");
        i.manifest = c.texto_opcional("manifest");
        i.manifest_signature = c.texto_opcional("manifestSignature");
        return i;
    });
}

Resultado<Claims> ler_claims(std::string_view corpo) {
    // Only the shape is read here. verificar_manifesto judges product, version, hash and signing
    // time afterwards; it does not check the channel, the size or the changes.
    return base::ler_registro(corpo, [](base::Campos& c) {
        Claims cl;
        cl.product = c.texto("product");
        cl.channel = c.texto("channel");
        cl.version = c.texto("version");
        cl.sha256 = c.texto("sha256");
        cl.size_bytes = c.sem_sinal_opcional("sizeBytes");
        // Required, because the age check has nothing to fall back on, and signed so that it
        // compares directly with the signed time bounds.
        cl.signed_at = c.com_sinal("signedAt");
        cl.changes = c.lista_ou_vazia("changes", ler_mudanca);
        cl.changes_truncated = c.booleano_ou("changesTruncated", false);
        return cl;
    });
}

Resultado<PedidoLogin> ler_pedido_login(std::string_view corpo) {
    return base::ler_registro(corpo, [](base::Campos& c) {
        PedidoLogin p;
        p.request_id = c.texto("requestId");
        p.poll_secret = c.texto("pollSecret");
        p.user_code = c.texto("userCode");
        p.verify_path = c.texto("verifyPath");
        // Both numbers are kept as the site sent them; login_site_iniciar narrows them only in its
        // own answer, not in the stored request.
        p.expires_in = c.sem_sinal("expiresIn");
        p.interval = c.sem_sinal("interval");
        return p;
    });
}

Resultado<SituacaoLogin> ler_aprovado(std::string_view corpo) {
    return base::ler_registro(corpo, [](base::Campos& c) {
        // The state is set here and not read from the body, so this reader fits only an answer
        // already known to be an approval.
        return SituacaoLogin{SituacaoLogin::Estado::aprovado, c.texto_opcional("email").value_or("")};
    });
}

Resultado<std::string> ler_download_versao(std::string_view corpo) {
    return base::ler_registro(corpo, [](base::Campos& c) { return c.texto("url"); });
}

}  // namespace quintaver::site
