// The local stand-in site against the development deployment's own keys and hosts.

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zip.h>

#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "apoio/site_simulado.h"
#include "implantacao/implantacao.h"

namespace {

namespace impl = quintaver::implantacao;
using quintaver::testes::RespostaHttp;
using quintaver::testes::SiteSimulado;
using json = nlohmann::json;

// Returns raw bytes that may include NULs, or an empty string when the decoder rejects the text.
// Empty input also gives an empty string, so callers that need content check the size or the
// parsed result.
std::string de_base64(const std::string& texto) {
    std::string saida(texto.size() / 4 * 3, '\0');
    // EVP_DecodeBlock writes three bytes for each four characters, which is why the buffer is
    // sized up front at size / 4 * 3.
    int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                        reinterpret_cast<const unsigned char*>(texto.data()), static_cast<int>(texto.size()));
    if (n < 0) return {};
    // The decoder counts padding as decoded zero bytes, so they are cut here. "QQ==" decodes to n
    // = 3 and loses 2, leaving the single byte "A"; a 100-character text ending in one "=" gives
    // 75 - 1 = 74 bytes.
    saida.resize(static_cast<std::size_t>(n) - (texto.ends_with("==") ? 2 : texto.ends_with("=") ? 1 : 0));
    return saida;
}

// Gives the raw digest, not text: 32 bytes for SHA-256, 64 for BLAKE2b-512. Pass it through hex()
// before comparing with a textual hash.
std::string digest(const EVP_MD* md, const std::string& dados) {
    unsigned char saida[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(dados.data(), dados.size(), saida, &n, md, nullptr);
    return std::string(reinterpret_cast<char*>(saida), n);
}

// Lower-case output, two digits per byte, as the manifest's sha256 is compared character by
// character. Byte 0xAF becomes "af".
std::string hex(const std::string& bytes) {
    static const char* h = "0123456789abcdef";
    std::string r;
    // Iterating as unsigned char matters: with a signed char, bytes from 0x80 up would shift to a
    // negative index into h.
    for (unsigned char c : bytes) {
        r += h[c >> 4];
        r += h[c & 15];
    }
    return r;
}

using Chave = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using ContextoMd = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Checks an RSA signature with SHA-256 over the message, using OpenSSL's default padding for the
// key. A PEM that does not parse yields false, the same result as a wrong signature.
bool verifica_rsa(std::string_view pem, const std::string& mensagem, const std::string& assinatura) {
    // The BIO reads straight from the view's memory without copying, so pem has to stay alive
    // until the key has been parsed. The explicit length means no terminating NUL is needed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  &BIO_free);
    Chave chave(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    ContextoMd ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!chave || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, chave.get()) != 1)
        return false;
    // Success is exactly 1. A mismatch gives 0 and other errors may be negative, so testing for
    // non-zero would accept failures.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(assinatura.data()),
                            assinatura.size(), reinterpret_cast<const unsigned char*>(mensagem.data()),
                            mensagem.size()) == 1;
}

// Takes the bare 32-byte public key rather than PEM. Another length makes OpenSSL return a null
// key, and the result is then false.
bool verifica_ed25519(const std::string& publica, const std::string& mensagem,
                      const std::string& assinatura) {
    Chave chave(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publica.data()), publica.size()),
        &EVP_PKEY_free);
    ContextoMd ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 hashes internally, so the digest argument must be null; naming one makes the init
    // fail. It also works in one shot over the whole message, hence EVP_DigestVerify instead of
    // update calls.
    if (!chave || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, chave.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(assinatura.data()),
                            assinatura.size(), reinterpret_cast<const unsigned char*>(mensagem.data()),
                            mensagem.size()) == 1;
}

// Entry name -> content of a ZIP held in memory; empty when it cannot be read.
std::map<std::string, std::string> entradas_zip(const std::string& bytes) {
    std::map<std::string, std::string> r;
    zip_error_t erro;
    zip_error_init(&erro);
    // The 0 leaves the buffer owned by the caller and libzip reads from it in place, so bytes must
    // outlive the archive handle. That holds here because the archive is discarded before
    // returning.
    zip_source_t* fonte = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &erro);
    // ZIP_CHECKCONS adds consistency checks on the archive's headers, so a malformed package fails
    // to open and yields an empty map.
    zip_t* z = fonte ? zip_open_from_source(fonte, ZIP_RDONLY | ZIP_CHECKCONS, &erro) : nullptr;
    zip_error_fini(&erro);
    if (z == nullptr) {
        // A successful open takes over the source; after a failed one it still belongs to this
        // function and must be released here.
        if (fonte) zip_source_free(fonte);
        return r;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        auto indice = static_cast<zip_uint64_t>(i);
        zip_file_t* f = zip_fopen_index(z, indice, 0);
        if (f == nullptr) continue;
        std::string conteudo;
        char bloco[4096];
        zip_int64_t n;
        while ((n = zip_fread(f, bloco, sizeof bloco)) > 0)
            conteudo.append(bloco, static_cast<std::size_t>(n));
        zip_fclose(f);
        r[zip_get_name(z, indice, 0)] = conteudo;
    }
    // Closes without writing anything back and frees the source along with the archive.
    zip_discard(z);
    return r;
}

std::string host_de(const std::string& url) {
    auto ini = url.find("://") + 3;
    return url.substr(ini, url.find_first_of(":/", ini) - ini);
}

class SiteSimuladoTeste : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { site_ = new SiteSimulado(); }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    void SetUp() override {
        // The skip comes before the site is touched: signatures made with development keys cannot
        // match the public keys of another deployment. A skip or failed assertion in SetUp also
        // keeps the test body from running.
        if (!impl::DESENVOLVIMENTO) GTEST_SKIP() << "the stand-in site carries the development keys only";
        ASSERT_TRUE(site_->ativo()) << site_->erro_inicio();
        ASSERT_TRUE(site_->reiniciar());
    }
    // Parsing without exceptions turns a malformed body into a discarded value instead of throwing
    // at this point.
    static json corpo_json(const RespostaHttp& r) { return json::parse(r.corpo, nullptr, false); }

    static SiteSimulado* site_;
};

SiteSimulado* SiteSimuladoTeste::site_ = nullptr;

// Follows the chain an updater relies on: signature over the manifest, manifest to package hash
// and size, then the version inside the package itself.
TEST_F(SiteSimuladoTeste, ManifestoAssinadoDescreveOPacoteServido) {
    auto info = site_->pedir("GET", "/api/v1/updates?product=legendas&channel=stable&version=1.0");
    ASSERT_EQ(info.status, 200) << info.corpo;
    json j = corpo_json(info);
    std::string manifesto = j["manifest"], assinatura = de_base64(j["manifestSignature"]);
    // 384 bytes is the signature length of a 3072-bit RSA key (384 * 8).
    EXPECT_EQ(assinatura.size(), 384u);
    EXPECT_TRUE(verifica_rsa(impl::CHAVE_MANIFESTO, manifesto, assinatura));
    // The signature covers the base64 text exactly as sent, not the JSON inside it, so even one
    // added newline must break it. Verify before decoding, and never re-encode.
    EXPECT_FALSE(verifica_rsa(impl::CHAVE_MANIFESTO, manifesto + "\n", assinatura));

    json claims = json::parse(de_base64(manifesto));
    EXPECT_EQ(claims["product"], "legendas");
    EXPECT_EQ(claims["version"], j["latest"]);
    auto agora = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    // signedAt is in milliseconds since the epoch; the site's clock may differ from this one by
    // less than a minute.
    EXPECT_LT(std::llabs(claims["signedAt"].get<long long>() - agora), 60000);

    std::string sessao = site_->criar_sessao();
    ASSERT_FALSE(sessao.empty());
    // The session value is the fourth argument. Without one this same path answers 401, as the
    // refusals test checks.
    auto redir = site_->pedir("GET", "/api/download/legendas", {}, sessao);
    ASSERT_EQ(redir.status, 302);
    std::string local = redir.cabecalho("Location");
    std::string host = host_de(local);
    EXPECT_NE(std::find(impl::HOSTS_DOWNLOAD.begin(), impl::HOSTS_DOWNLOAD.end(), host),
              impl::HOSTS_DOWNLOAD.end())
        << local;
    auto pacote = site_->pedir("GET", local);
    ASSERT_EQ(pacote.status, 200) << pacote.erro;
    EXPECT_EQ(hex(digest(EVP_sha256(), pacote.corpo)), claims["sha256"]);
    EXPECT_EQ(pacote.corpo.size(), claims["sizeBytes"].get<std::size_t>());

    auto entradas = entradas_zip(pacote.corpo);
    ASSERT_TRUE(entradas.contains("CSXS/manifest.xml"));
    EXPECT_TRUE(entradas.contains("META-INF/signatures.xml"));
    // Indexing a map inserts missing keys, so this relies on the ASSERT above having proved the
    // entry exists.
    const std::string& xml = entradas["CSXS/manifest.xml"];
    EXPECT_NE(xml.find("ExtensionBundleId=\"com.quintaver.legendas\""), std::string::npos);
    EXPECT_NE(xml.find("ExtensionBundleVersion=\"" + claims["version"].get<std::string>() + "\""),
              std::string::npos);
}

TEST_F(SiteSimuladoTeste, PacotesDeEfeitoEVersaoDefinidaPeloControle) {
    // The version is set before the manifest is requested, so the manifest and the later download
    // both describe 3.1.0.
    ASSERT_TRUE(site_->definir_versao("tremor", "3.1.0"));
    json info = corpo_json(site_->pedir("GET", "/api/v1/updates?product=tremor&channel=stable"));
    EXPECT_EQ(info["latest"], "3.1.0");
    json claims = json::parse(de_base64(info["manifest"]));

    auto url = site_->pedir("POST", "/api/v1/updates/download", R"({"product":"tremor","version":"3.1.0"})");
    ASSERT_EQ(url.status, 200) << url.corpo;
    auto pacote = site_->pedir("GET", corpo_json(url)["url"].get<std::string>());
    ASSERT_EQ(pacote.status, 200) << pacote.erro;
    EXPECT_EQ(hex(digest(EVP_sha256(), pacote.corpo)), claims["sha256"]);
    auto entradas = entradas_zip(pacote.corpo);
    // Together with the two names below, the count proves that the package holds nothing else.
    EXPECT_EQ(entradas.size(), 2u);
    EXPECT_TRUE(entradas.contains("QuintaverTremor.aex") && entradas.contains("QuintaverTremorRuido.aex"));
}

// Checks the machine-readable code along with the status, since different refusals can share one
// status.
TEST_F(SiteSimuladoTeste, RecusasComCorpoDeErroDoSite) {
    struct Caso {
        const char* metodo;
        const char* caminho;
        const char* corpo;
        long status;
        const char* codigo;
    } casos[] = {
        {"GET", "/api/v1/updates?product=nada&channel=stable", "", 404, "unknown_product"},
        {"GET", "/api/account/overview", "", 401, "unauthorized"},
        {"GET", "/api/download/legendas", "", 401, "unauthorized"},
        {"POST", "/api/v1/updates/download", R"({"product":"nada","version":"1.0"})", 404, "unknown_product"},
        {"GET", "/api/app/catalogo?idioma=de", "", 400, "invalid_language"},
    };
    for (const auto& c : casos) {
        // Adds the path to any failure message, which would otherwise point at the same line for
        // every case.
        SCOPED_TRACE(c.caminho);
        auto r = site_->pedir(c.metodo, c.caminho, c.corpo);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(corpo_json(r)["code"], c.codigo);
    }
}

TEST_F(SiteSimuladoTeste, CatalogoNosTresIdiomas) {
    json pt = corpo_json(site_->pedir("GET", "/api/app/catalogo?idioma=pt"));
    json jp = corpo_json(site_->pedir("GET", "/api/app/catalogo?idioma=jp"));
    ASSERT_FALSE(pt["extensoes"].empty());
    EXPECT_EQ(pt["extensoes"].size(), jp["extensoes"].size());
    // The name is translated while the bundle identifier is not. Comparing index 0 on both sides
    // needs the two catalogues to list extensions in the same order.
    EXPECT_NE(pt["extensoes"][0]["nome"], jp["extensoes"][0]["nome"]);
    EXPECT_EQ(pt["extensoes"][0]["bundle"], jp["extensoes"][0]["bundle"]);
    EXPECT_EQ(pt["efeitos"].size(), 2u);
}

// The order of requests is the test: poll while pending (202), poll with a wrong secret (403),
// approve on the page, collect the session once (200), then find the request used up (410).
TEST_F(SiteSimuladoTeste, LoginPorCodigoAprovadoNaPaginaDoSite) {
    auto inicio = site_->pedir("POST", "/api/app/auth/start", "{}");
    ASSERT_EQ(inicio.status, 200);
    json pedido = corpo_json(inicio);
    std::string verify = pedido["verifyPath"];
    EXPECT_TRUE(verify.starts_with("/app/autorizar?c="));
    EXPECT_GE(pedido["interval"].get<int>(), 2);
    EXPECT_LE(pedido["interval"].get<int>(), 10);
    EXPECT_LE(pedido["expiresIn"].get<int>(), 900);
    // A list of pairs whose first items are strings becomes a JSON object, not an array.
    json consulta{{"pollSecret", pedido["pollSecret"]}, {"requestId", pedido["requestId"]}};
    json errada{{"pollSecret", "outro"}, {"requestId", pedido["requestId"]}};

    EXPECT_EQ(site_->pedir("POST", "/api/app/auth/poll", consulta.dump()).status, 202);
    // The wrong secret is tried on a live request, and the later successful poll shows that this
    // refusal does not cancel the login.
    auto recusa = site_->pedir("POST", "/api/app/auth/poll", errada.dump());
    EXPECT_EQ(recusa.status, 403);
    EXPECT_TRUE(corpo_json(recusa)["error"].is_string());

    // verifyPath carries no language, so the caller puts the prefix in front.
    auto pagina = site_->pedir("GET", "/pt" + verify);
    ASSERT_EQ(pagina.status, 200);
    EXPECT_NE(pagina.corpo.find(pedido["userCode"].get<std::string>()), std::string::npos);
    EXPECT_NE(pagina.corpo.find("Aprovar"), std::string::npos);
    // The page's form posts the code back.
    auto aprovar = site_->pedir("POST", "/pt/app/autorizar?c=" + pedido["userCode"].get<std::string>());
    EXPECT_NE(aprovar.corpo.find("Pronto"), std::string::npos);
    EXPECT_EQ(aprovar.status, 200);

    auto aprovado = site_->pedir("POST", "/api/app/auth/poll", consulta.dump());
    ASSERT_EQ(aprovado.status, 200);
    EXPECT_EQ(corpo_json(aprovado)["email"], SiteSimulado::EMAIL_CONTA);
    std::string cookie = aprovado.cabecalho("Set-Cookie");
    for (const char* atributo : {"HttpOnly", "Secure", "Path=/", "Max-Age="})
        EXPECT_NE(cookie.find(atributo), std::string::npos) << cookie;
    // Takes the text between the first "=" and the first ";". In "s=abc; Path=/" those are at 1
    // and 5, so three characters from position 2 give "abc".
    std::string valor = cookie.substr(cookie.find('=') + 1, cookie.find(';') - cookie.find('=') - 1);
    EXPECT_EQ(corpo_json(site_->pedir("GET", "/api/account/overview", {}, valor))["email"],
              SiteSimulado::EMAIL_CONTA);
    // An approved login hands out its session once; repeating the same valid poll must not produce
    // another.
    EXPECT_EQ(site_->pedir("POST", "/api/app/auth/poll", consulta.dump()).status, 410);

    // A bare POST without body or length, as a logout may be sent.
    EXPECT_EQ(site_->pedir("POST", "/api/auth/logout", {}, valor).status, 200);
    // The cookie value stays the same, so a 401 here shows that logout ended the session on the
    // site's side.
    EXPECT_EQ(site_->pedir("GET", "/api/account/overview", {}, valor).status, 401);
}

TEST_F(SiteSimuladoTeste, LoginExpiradoPeloControle) {
    json pedido = corpo_json(site_->pedir("POST", "/api/app/auth/start", "{}"));
    json consulta{{"pollSecret", pedido["pollSecret"]}, {"requestId", pedido["requestId"]}};
    ASSERT_EQ(site_->logins()["logins"].size(), 1u);
    // Expiry is forced through the control call, so the test does not wait for real time to pass.
    // Afterwards the poll gets 410, like a used request, and the approval page is gone with 404.
    ASSERT_TRUE(site_->expirar_login(pedido["requestId"]));
    EXPECT_EQ(site_->pedir("POST", "/api/app/auth/poll", consulta.dump()).status, 410);
    EXPECT_EQ(site_->pedir("GET", "/pt" + pedido["verifyPath"].get<std::string>()).status, 404);
}

TEST_F(SiteSimuladoTeste, AtualizacaoDoAppAssinadaComAChaveDoAtualizador) {
    const std::string feed = "/api/app/atualizacao?versao=0.1.3&alvo=linux-x86_64";
    // No offer has been made since the restart, so the feed answers 204 with no update to parse.
    EXPECT_EQ(site_->pedir("GET", feed).status, 204);
    ASSERT_TRUE(site_->oferecer_atualizacao_app("0.2.0", "Novidades", "instalador"));
    auto r = site_->pedir("GET", feed);
    ASSERT_EQ(r.status, 200);
    json nova = corpo_json(r);
    EXPECT_EQ(nova["version"], "0.2.0");
    EXPECT_EQ(nova["notes"], "Novidades");
    auto pacote = site_->pedir("GET", nova["url"].get<std::string>());
    ASSERT_EQ(pacote.status, 200);
    EXPECT_EQ(pacote.corpo, "instalador");

    // Signature file: comment, "ED" + key id + Ed25519 over BLAKE2b-512 of the package, trusted comment,
    // global signature over the signature and the trusted comment.
    std::string arquivo = de_base64(nova["signature"]);
    std::vector<std::string> linhas;
    // Keeps newline-terminated lines and drops any unterminated tail, so finding four lines also
    // means that the file ends with a newline.
    for (std::size_t i = 0, f; (f = arquivo.find('\n', i)) != std::string::npos; i = f + 1)
        linhas.push_back(arquivo.substr(i, f - i));
    ASSERT_EQ(linhas.size(), 4u);
    std::string assinatura = de_base64(linhas[1]);
    // 2 bytes of algorithm tag, 8 of key id and 64 of Ed25519 signature make 74.
    ASSERT_EQ(assinatura.size(), 74u);
    EXPECT_EQ(assinatura.substr(0, 2), "ED");
    std::string chave_arquivo = de_base64(std::string(impl::CHAVE_ATUALIZADOR));
    // The key file is itself base64 around text. The 56 characters at offset 57 decode to 42
    // bytes: 2 of tag, 8 of key id, 32 of key. The offset holds only while the text before the key
    // keeps its length.
    std::string chave = de_base64(chave_arquivo.substr(57, 56));
    EXPECT_EQ(assinatura.substr(2, 8), chave.substr(2, 8));
    // The signature is over the 64-byte BLAKE2b digest, not over the package bytes, so the package
    // is hashed before the check.
    EXPECT_TRUE(
        verifica_ed25519(chave.substr(10), digest(EVP_blake2b512(), pacote.corpo), assinatura.substr(10)));
    ASSERT_TRUE(linhas[2].starts_with("trusted comment: "));
    // "trusted comment: " is 17 characters and is not part of the signed message, which is the 64
    // raw signature bytes followed by the comment text alone.
    EXPECT_TRUE(verifica_ed25519(chave.substr(10), assinatura.substr(10) + linhas[2].substr(17),
                                 de_base64(linhas[3])));

    // A client already on the offered version gets no update, even while the offer stands.
    EXPECT_EQ(site_->pedir("GET", "/api/app/atualizacao?versao=0.2.0&alvo=linux-x86_64").status, 204);
    ASSERT_TRUE(site_->retirar_atualizacao_app());
    EXPECT_EQ(site_->pedir("GET", feed).status, 204);
}

// Later steps count every earlier request to the same paths, so adding or removing one changes the
// numbers in the wait loop and in the totals.
TEST_F(SiteSimuladoTeste, ControleRespostaFixaCorteEContadores) {
    ASSERT_TRUE(
        site_->responder("/api/health", 503, "<html>fora</html>", {{"Content-Type", "text/html"}}, "GET", 1));
    auto fixa = site_->pedir("GET", "/api/health");
    EXPECT_EQ(fixa.status, 503);
    EXPECT_EQ(fixa.corpo, "<html>fora</html>");
    EXPECT_EQ(site_->pedir("GET", "/api/health").status, 200);  // only once

    ASSERT_TRUE(site_->cortar("/api/app/catalogo", 10));
    // A cut response reports an error yet keeps the bytes that arrived, so the body alone does not
    // tell whether a transfer finished.
    auto cortada = site_->pedir("GET", "/api/app/catalogo?idioma=pt");
    EXPECT_FALSE(cortada.erro.empty());
    EXPECT_EQ(cortada.corpo.size(), 10u);
    ASSERT_TRUE(site_->limpar("/api/app/catalogo"));
    EXPECT_TRUE(site_->pedir("GET", "/api/app/catalogo?idioma=pt").erro.empty());

    // A held path answers the first request only once the second has arrived.
    ASSERT_TRUE(site_->reter("/api/health", 2));
    // launch::async is required: a deferred task would not send its request until get(), and the
    // loop below would spin forever. The helper is used from two threads at once from here until
    // get().
    auto primeira = std::async(std::launch::async, [&] { return site_->pedir("GET", "/api/health").status; });
    while (site_->contadores()["pedidos"]["/api/health"] != 3) std::this_thread::yield();
    // Two requests came before the hold and this is the third, so the loop above ends once it is
    // registered. A zero wait then checks that it is still unanswered.
    EXPECT_EQ(primeira.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(site_->pedir("GET", "/api/health").status, 200);
    EXPECT_EQ(primeira.get(), 200);

    json c = site_->contadores();
    // Two requests around the fixed response plus the held pair make 4; the cut catalogue request
    // and the one after clearing make 2. Their sum is the 6 connections, so control calls are left
    // out of both counts.
    EXPECT_EQ(c["pedidos"]["/api/health"], 4);
    EXPECT_EQ(c["pedidos"]["/api/app/catalogo"], 2);
    EXPECT_EQ(c["conexoes"], 6);  // this helper opens one connection per request
    EXPECT_FALSE(c["pedidos"].contains("/_controle/contadores"));
}

}  // namespace
