// The program's self-update: minisign checks, the feed, and the two commands against the local site.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "apoio/ambiente.h"
#include "apoio/codificacao.h"
#include "apoio/emissor.h"
#include "apoio/estado_no_site.h"
#include "apoio/servidor_teste.h"
#include "apoio/site_simulado.h"
#include "core/configuracao.h"
#include "core/dados.h"
#include "core/i18n.h"
#include "core/versao.h"
#include "implantacao/implantacao.h"
#include "plataforma/plataforma.h"
#include "site/atualizador.h"
#include "site/autoatualizacao.h"
#include "site/cliente.h"

namespace quintaver::site {
namespace {

namespace fs = std::filesystem;

std::string texto_de(const base::Bytes& b) {
    return std::string(b.begin(), b.end());
}
base::Bytes bytes_de(std::string_view t) {
    return base::Bytes(t.begin(), t.end());
}

// A release `passos` minor versions ahead of this build's (core::VERSAO "a.b.c" gives "a.b+passos.0").
std::string versao_a_frente(int passos) {
    // With "0.1.3" and one step, the dots are at 1 and 3, the middle part "1" becomes 2, and the
    // result is "0.2.0". The last part restarts at 0, since the larger minor number already makes
    // the version newer.
    const std::string atual(core::VERSAO);
    const auto ponto = atual.find('.');
    const auto fim = atual.find('.', ponto + 1);
    const int menor = std::stoi(atual.substr(ponto + 1, fim - ponto - 1));
    return atual.substr(0, ponto) + "." + std::to_string(menor + passos) + ".0";
}

// A minisign key made for the test, signing the way the release tooling does.
class ChaveTeste {
  public:
    // A fresh key pair per object; the unique_ptr frees it through EVP_PKEY_free.
    ChaveTeste() : chave_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {
        // On input the length tells OpenSSL how much room the buffer has; a raw Ed25519 public key
        // takes exactly these 32 bytes.
        std::size_t n = 32;
        EVP_PKEY_get_raw_public_key(chave_.get(), publica_.data(), &n);
    }
    // Builds the key as the updater's configuration carries it: the whole two-line minisign key
    // file in base64. The inner line is base64 too, of "Ed", the 8-byte id and the 32-byte key, 42
    // bytes in all. Passing another id gives the same key under a different name.
    std::string pub_base64(std::array<std::uint8_t, 8> id = ID) const {
        base::Bytes corpo = bytes_de("Ed");
        corpo.insert(corpo.end(), id.begin(), id.end());
        corpo.insert(corpo.end(), publica_.begin(), publica_.end());
        return testes::base64(bytes_de("untrusted comment: minisign public key: 0807060504030201\n" +
                                       testes::base64(corpo) + "\n"));
    }
    // Makes a complete minisign signature file. "ED" is the prehashed form, which signs the
    // BLAKE2b-512 digest of the data; "Ed" is the older form, which signs the data directly and
    // which the verifier must refuse.
    std::string assinar(std::string_view dados, std::string comentario = "timestamp:1\tfile:x.bin",
                        std::string_view algoritmo = "ED") const {
        base::Bytes bruto = bytes_de(dados);
        if (algoritmo == "ED") {
            std::array<std::uint8_t, 64> d{};
            unsigned int n = 0;
            EVP_Digest(dados.data(), dados.size(), d.data(), &n, EVP_blake2b512(), nullptr);
            // From here on the message to sign is the 64-byte digest, whatever the size of the
            // package.
            bruto.assign(d.begin(), d.end());
        }
        std::string assinatura = ed25519(bruto);
        // The signature line holds the algorithm, the key id and the signature: 2 + 8 + 64 = 74
        // bytes before base64.
        base::Bytes corpo = bytes_de(algoritmo);
        corpo.insert(corpo.end(), ID.begin(), ID.end());
        corpo.insert(corpo.end(), assinatura.begin(), assinatura.end());
        // The second signature covers the first one's 64 raw bytes followed by the comment text,
        // without the "trusted comment: " label. This is what ties the comment to the package, so
        // changing either breaks it.
        std::string global = ed25519(bytes_de(assinatura + comentario));
        return "untrusted comment: teste\n" + testes::base64(corpo) + "\ntrusted comment: " + comentario +
               "\n" + testes::base64(bytes_de(global)) + "\n";
    }
    static constexpr std::array<std::uint8_t, 8> ID{1, 2, 3, 4, 5, 6, 7, 8};

  private:
    std::string ed25519(const base::Bytes& mensagem) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // Ed25519 hashes internally, so the digest argument must be null; the context is usable
        // for one single-call signature.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, chave_.get());
        std::string s(64, '\0');
        // Goes in as the room available and comes back as the length written, 64 for Ed25519.
        std::size_t n = 64;
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(s.data()), &n, mensagem.data(),
                       mensagem.size());
        return s;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> chave_;
    std::array<std::uint8_t, 32> publica_{};
};

TEST(Minisign, AssinaturasRecusadas) {
    ChaveTeste k;
    auto chave = ler_chave_minisign(k.pub_base64());
    ASSERT_TRUE(chave) << chave.error().texto;
    const std::string pacote = "#!/bin/sh\nexit 0\n";
    const std::string boa = k.assinar(pacote);
    // The untouched signature has to pass first; otherwise the refusals below could come from a
    // fault common to all cases.
    EXPECT_TRUE(verificar_minisign(*chave, bytes_de(pacote), boa));

    std::string comentario_trocado = boa;
    // Changes one letter of the trusted comment and leaves both base64 lines alone, so the package
    // signature still matches and only the second one fails. A colon does not occur in base64, so
    // the search cannot land in those lines.
    comentario_trocado.replace(comentario_trocado.find("file:x"), 6, "file:y");
    // The same public key under another id. The signature would verify mathematically, so the
    // refusal can only come from comparing ids.
    auto outra_chave = *ler_chave_minisign(k.pub_base64({9, 9, 9, 9, 9, 9, 9, 9}));

    struct Caso {
        const char* nome;
        ChaveMinisign chave;
        std::string dados;
        std::string assinatura;
        std::string erro;
    };
    // Each case breaks one thing and expects the error of that step. "lixo" lacks the four lines,
    // while the last case has them but with text that is not base64; both are reported alike.
    const std::vector<Caso> casos = {
        {"pacote alterado", *chave, pacote + " ", boa, "the signature does not match the package"},
        {"comentario confiavel trocado", *chave, pacote, comentario_trocado,
         "the signature's trusted comment does not match"},
        {"outro id de chave", outra_chave, pacote, boa, "the signature was made with another key"},
        {"forma antiga", *chave, pacote, k.assinar(pacote, "c", "Ed"),
         "the signature is not of the prehashed kind"},
        {"sem linhas", *chave, pacote, "lixo", "the signature is not a minisign signature"},
        {"base64 ruim", *chave, pacote, "untrusted comment: a\n@@\ntrusted comment: b\n@@\n",
         "the signature is not a minisign signature"},
    };
    for (const auto& c : casos) {
        auto r = verificar_minisign(c.chave, bytes_de(c.dados), c.assinatura);
        ASSERT_FALSE(r) << c.nome;
        EXPECT_EQ(r.error().texto, c.erro) << c.nome;
    }
}

// Signatures made by the real minisign tool (see minisign/README.md).
TEST(Minisign, AssinaturasDaFerramentaReal) {
    // QV_RAIZ_FONTES has to be the root of the source tree, since the fixtures are read from there
    // and not from the build folder.
    const fs::path pasta = fs::path(QV_RAIZ_FONTES) / "tests/site/minisign";
    // The key file is wrapped in base64 because ler_chave_minisign expects the encoded form, the
    // one the configuration uses.
    auto chave = ler_chave_minisign(testes::base64(bytes_de(testes::ler_arquivo(pasta / "chave.pub"))));
    ASSERT_TRUE(chave) << chave.error().texto;
    const std::string pacote = testes::ler_arquivo(pasta / "pacote.bin");
    // Stops here if the fixture came out empty, as the checks below would then say nothing about a
    // package.
    ASSERT_FALSE(pacote.empty());
    auto assinatura = [&](const char* nome) { return testes::ler_arquivo(pasta / nome); };

    auto boa = verificar_minisign(*chave, bytes_de(pacote), assinatura("pacote.bin.minisig"));
    EXPECT_TRUE(boa) << (boa ? "" : boa.error().texto);

    struct Caso {
        const char* nome;
        std::string dados;
        const char* arquivo;
        std::string erro;
    };
    // The first two cases change the signature file and keep the package; the last keeps the good
    // signature and adds one byte to the package.
    const std::vector<Caso> casos = {
        {"forma antiga", pacote, "pacote.bin.legado.minisig", "the signature is not of the prehashed kind"},
        {"comentario confiavel alterado", pacote, "pacote.bin.comentario-alterado.minisig",
         "the signature's trusted comment does not match"},
        {"pacote alterado", pacote + "\n", "pacote.bin.minisig", "the signature does not match the package"},
    };
    for (const auto& c : casos) {
        auto r = verificar_minisign(*chave, bytes_de(c.dados), assinatura(c.arquivo));
        ASSERT_FALSE(r) << c.nome;
        EXPECT_EQ(r.error().texto, c.erro) << c.nome;
    }
}

TEST(Minisign, ChaveDaImplantacao) {
    // 152 base64 characters hold 114 bytes, the same length pub_base64 gives: a 57-byte comment
    // line, then 56 characters of key and a line break.
    EXPECT_EQ(implantacao::CHAVE_ATUALIZADOR.size(), 152u);
    EXPECT_TRUE(ler_chave_minisign(implantacao::CHAVE_ATUALIZADOR));
    EXPECT_FALSE(ler_chave_minisign("não é base64"));
    // Well-formed base64 and two lines, but the inner line decodes to 2 bytes where a key needs
    // 42.
    EXPECT_FALSE(ler_chave_minisign(testes::base64(bytes_de("untrusted comment: x\nRWQ=\n"))));
}

TEST(Feed, EnderecoTamanhoEVersoes) {
    // The version fills its own placeholder, and target and arch together, joined by the hyphen in
    // the address, must equal alvo_sistema().
    EXPECT_EQ(
        preencher_endereco_atualizacao(
            "https://s/api/app/atualizacao?versao={{current_version}}&alvo={{target}}-{{arch}}", "0.1.3"),
        "https://s/api/app/atualizacao?versao=0.1.3&alvo=" + plataforma::alvo_sistema());
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(plataforma::alvo_sistema(), "linux-x86_64");
#endif
    // One leading plus sign is accepted and nothing else besides digits. The largest 64-bit value
    // still fits; one more overflows and counts as no announced size, the same as a missing
    // header, instead of wrapping to 0.
    const std::vector<std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>>> tamanhos = {
        {"123", 123},
        {"+123", 123},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"++1", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"1 2", std::nullopt},
        {std::nullopt, std::nullopt}};
    for (const auto& [valor, esperado] : tamanhos)
        EXPECT_EQ(ler_tamanho_anunciado(valor), esperado) << valor.value_or("-");

    EXPECT_TRUE(versao_mais_nova("0.2.0", "0.1.3"));
    EXPECT_TRUE(versao_mais_nova("0.1.3.1", "0.1.3"));
    // The parts compare as numbers: 10 is above 9, although as text "0.1.10" would sort before
    // "0.1.9".
    EXPECT_TRUE(versao_mais_nova("0.1.10", "0.1.9"));
    EXPECT_FALSE(versao_mais_nova("0.1.3", "0.1.3"));
    EXPECT_FALSE(versao_mais_nova("0.1.3.0", "0.1.3"));
    EXPECT_FALSE(versao_mais_nova("0.1.2", "0.1.3"));

    // The version ends up in the installer's file name, so text with path separators is refused
    // when the feed is read. The next two lines refuse an address that is not https and an answer
    // without a signature.
    EXPECT_FALSE(ler_atualizacao_app(R"({"version":"../../x","url":"https://a/b","signature":"c"})"));
    EXPECT_FALSE(ler_atualizacao_app(R"({"version":"1.0.0","url":"http://a/b","signature":"c"})"));
    EXPECT_FALSE(ler_atualizacao_app(R"({"version":"1.0.0","url":"https://a/b"})"));
    auto ok = ler_atualizacao_app(R"({"version":"1.0.0","notes":null,"url":"https://a/b","signature":"c"})");
    ASSERT_TRUE(ok);
    // Notes are optional: null reads as absent and does not spoil the answer.
    EXPECT_FALSE(ok->notas);
}

// A download whose answer announces no length reports every chunk with no total.
TEST(Feed, DownloadSemTamanhoAnunciado) {
    ChaveTeste k;
    const std::string pacote(200000, 'p');
    // The feed carries the whole signature file in base64, not just its signature line.
    const std::string assinatura = testes::base64(bytes_de(k.assinar(pacote)));
    testes::ServidorTeste s;
    // Written by the feed handler and read after procurar() returns, to see what the placeholders
    // became.
    std::string consulta;
    s.rotas().Get("/feed", [&](const httplib::Request& q, httplib::Response& r) {
        consulta = q.get_param_value("v") + "|" + q.get_param_value("a");
        // The port is taken from the request, because the route is set up before the server starts
        // and has one.
        nlohmann::json corpo{{"version", "9.0.0"},
                             {"url", "https://127.0.0.1:" + std::to_string(q.local_port) + "/p"},
                             {"signature", assinatura}};
        r.set_content(corpo.dump(), "application/json");
    });
    s.rotas().Get("/p", [&](const httplib::Request&, httplib::Response& r) {
        // The provider is called again with the offset reached so far until done(). At 30000 bytes
        // a time, 200000 bytes take seven writes, the last of 20000. Chunked encoding is what
        // keeps the length out of the answer.
        r.set_chunked_content_provider(
            "application/octet-stream", [&](std::size_t desde, httplib::DataSink& sink) {
                if (desde >= pacote.size()) {
                    sink.done();
                    return true;
                }
                sink.write(pacote.data() + desde, std::min<std::size_t>(30000, pacote.size() - desde));
                return true;
            });
    });
    s.iniciar();
    core::ConfiguracaoAtualizador config{{}, k.pub_base64(), "passive"};
    // The doubled braces are the feed's placeholders; the updater fills them from the version
    // given last and from the system.
    auto a = Atualizador::criar(config, {s.endereco() + "/feed?v={{current_version}}&a={{target}}-{{arch}}"},
                                testes::ca_desenvolvimento(), "0.1.3");
    ASSERT_TRUE(a) << a.error().texto;
    auto achada = a->procurar();
    // Two levels: the outer one says whether the check worked, the inner one whether it found a
    // newer version.
    ASSERT_TRUE(achada && *achada) << (achada ? "nada" : achada.error().texto);
    EXPECT_EQ(consulta, "0.1.3|" + plataforma::alvo_sistema());

    std::uint64_t soma = 0;
    std::size_t pedacos = 0;
    bool algum_total = false;
    // The first value is the size of this chunk, not a running total, so the test adds the chunks
    // up itself and compares the sum with the package.
    auto baixado = a->baixar(**achada, [&](std::uint64_t n, std::optional<std::uint64_t> total) {
        soma += n;
        ++pedacos;
        algum_total = algum_total || total.has_value();
    });
    ASSERT_TRUE(baixado) << baixado.error().texto;
    EXPECT_EQ(texto_de(*baixado), pacote);
    EXPECT_EQ(soma, pacote.size());
    // More than one call shows that progress is reported along the way and not once at the end.
    EXPECT_GT(pedacos, 1u);
    EXPECT_FALSE(algum_total);

    // A configuration whose key cannot be read refuses to build the updater.
    config.pubkey = "x";
    EXPECT_FALSE(Atualizador::criar(config, {s.endereco()}, testes::ca_desenvolvimento(), "0.1.3"));
}

TEST(Feed, LimitesDoDownload) {
    ChaveTeste k;
    // Before the server: the download given up on mid-body, or too late to start, may still be served
    // after the test body.
    testes::CorpoGotejado gotejado;
    const std::string pacote(200000, 'p');
    testes::ServidorTeste s;
    // Two ways to go over the cap: here the size is announced in the header, while "/em-pedacos"
    // announces none, so the excess shows only as bytes arrive.
    s.rotas().Get("/anunciado",
                  [&](auto&, httplib::Response& r) { r.set_content(pacote, "application/octet-stream"); });
    s.rotas().Get("/em-pedacos", [&](auto&, httplib::Response& r) {
        r.set_chunked_content_provider(
            "application/octet-stream", [&](std::size_t desde, httplib::DataSink& sink) {
                if (desde >= pacote.size()) {
                    sink.done();
                    return true;
                }
                return sink.write(pacote.data() + desde, std::min<std::size_t>(30000, pacote.size() - desde));
            });
    });
    s.rotas().Get("/lento", [&](auto&, httplib::Response& r) { gotejado.responder(r, 200); });
    s.iniciar();

    core::ConfiguracaoAtualizador config{{}, k.pub_base64(), "passive"};
    // The size cap is checked under a deadline that only guards against a hang; the deadline itself with an
    // answer that never ends on its own, so that neither depends on the machine's speed.
    LimitesAtualizador limites;
    // One byte below the package, so the refusal happens right at the boundary: 200000 against a
    // limit of 199999.
    limites.pacote = pacote.size() - 1;
    limites.prazo_download = std::chrono::minutes(2);
    // Copied after the cap is set, so it keeps that cap and differs in the deadline alone.
    LimitesAtualizador com_prazo_curto = limites;
    com_prazo_curto.prazo_download = std::chrono::milliseconds(500);
    auto a = Atualizador::criar(config, {s.endereco()}, testes::ca_desenvolvimento(), "0.1.3", limites);
    ASSERT_TRUE(a) << a.error().texto;
    auto apressado =
        Atualizador::criar(config, {s.endereco()}, testes::ca_desenvolvimento(), "0.1.3", com_prazo_curto);
    ASSERT_TRUE(apressado) << apressado.error().texto;
    // Skips the feed by building the found version by hand. The signature is valid, so a failure
    // can only come from the limits; the empty function means no progress is wanted.
    auto baixar = [&](Atualizador& atualizador, const std::string& caminho) {
        AtualizacaoApp versao{
            "9.0.0", {}, {}, s.endereco() + caminho, testes::base64(bytes_de(k.assinar(pacote)))};
        return atualizador.baixar(versao, {});
    };
    for (const char* caminho : {"/anunciado", "/em-pedacos"}) {
        auto grande = baixar(*a, caminho);
        ASSERT_FALSE(grande) << caminho;
        EXPECT_EQ(grande.error().texto, core::traduzir("resposta grande demais")) << caminho;
    }
    auto lento = baixar(*apressado, "/lento");
    // Asked before the body is released: the download gave up while the server was still sending,
    // so the deadline ended it and not the end of the answer.
    EXPECT_FALSE(gotejado.fim_enviado());
    // Comes before the next ASSERT, which could leave the test with the answer still held back.
    gotejado.liberar();
    ASSERT_FALSE(lento);
    // The deadline of 500 ms is shown as 1 s: the message speaks in whole seconds and does not
    // fall to 0.
    EXPECT_EQ(lento.error().texto,
              core::traduzir_com("o download passou do prazo de {prazo}",
                                 {{"prazo", core::traduzir_com("{n} s", {{"n", "1"}})}}));

    // At the limit the package is whole.
    limites.pacote = pacote.size();
    auto no_limite =
        Atualizador::criar(config, {s.endereco()}, testes::ca_desenvolvimento(), "0.1.3", limites);
    AtualizacaoApp versao{
        "9.0.0", {}, {}, s.endereco() + "/em-pedacos", testes::base64(bytes_de(k.assinar(pacote)))};
    // The cap is inclusive: the same 200000 bytes that failed at 199999 pass at 200000, again
    // without an announced length.
    auto inteiro = no_limite->baixar(versao, {});
    ASSERT_TRUE(inteiro) << inteiro.error().texto;
    EXPECT_EQ(inteiro->size(), pacote.size());
}

// Only the installer files of earlier self-updates go; anything else in downloads stays.
TEST(Feed, InstaladoresAnterioresApagados) {
    testes::PastaTemporaria pasta;
    const fs::path downloads = pasta.caminho() / "downloads";
    apagar_instaladores_anteriores(downloads);  // no folder: nothing happens
    // A folder whose name matches an installer's stays, because only files are deleted.
    fs::create_directories(downloads / "quintaver-app-0.3.0-instalador");
    const fs::path alvo_do_link = pasta.caminho() / "fora";
    testes::gravar_arquivo(alvo_do_link, "fica");
    // A link with an installer's name is removed itself, without following it: the file it points
    // to, outside downloads, must keep its text.
    fs::create_symlink(alvo_do_link, downloads / "quintaver-app-0.4.0-instalador");
    // The first two names are installers and go. The others stay: "x" is no version, ".tmp"
    // follows a full installer name, and the rest are other downloads.
    for (const char* nome :
         {"quintaver-app-0.2.0-instalador", "quintaver-app-1.2.3.4-instalador", "quintaver-app-x-instalador",
          "quintaver-app-0.2.0-instalador.tmp", "efeito.zip", "produto-1.0.zxp"})
        testes::gravar_arquivo(downloads / nome, "x");

    apagar_instaladores_anteriores(downloads);
    std::set<std::string> restantes;
    for (const auto& e : fs::directory_iterator(downloads)) restantes.insert(e.path().filename().string());
    EXPECT_EQ(restantes,
              (std::set<std::string>{"quintaver-app-0.3.0-instalador", "quintaver-app-x-instalador",
                                     "quintaver-app-0.2.0-instalador.tmp", "efeito.zip", "produto-1.0.zxp"}));
    EXPECT_EQ(testes::ler_arquivo(alvo_do_link), "fica");

    // An installer's write cut short leaves the atomic write's temporary name; only such names go.
    const fs::path temporarios = pasta.caminho() / "temporarios";
    std::set<std::string> parciais;
    for (const char* versao : {"0.2", "1.2.3", "10.20.30.40"})
        parciais.insert(
            core::caminho_temporario(downloads / nome_instalador(versao), 4242, 7).filename().string());
    // Near misses that must stay: a missing second number, a letter in place of a number, three
    // numbers, an added ".zip", a version that is not numeric, another product's name, a leading
    // zero, a process number beyond 32 bits, and four version numbers before the suffix.
    const std::set<std::string> parecidos{
        "quintaver-app-1.2.tmp-4242",   "quintaver-app-1.2.tmp-x-1",
        "quintaver-app-1.2.tmp-1-2-3",  "quintaver-app-1.tmp-1-2.zip",
        "quintaver-app-x.tmp-1-2",      "produto-1.2.tmp-1-2",
        "quintaver-app-1.2.tmp-01-2",   "quintaver-app-1.2.tmp-99999999999-2",
        "quintaver-app-1.2.3.4.tmp-1-2"};
    for (const auto& nome : parciais) testes::gravar_arquivo(downloads / nome, "parte");
    for (const auto& nome : parecidos) testes::gravar_arquivo(downloads / nome, "x");
    // The same rule as for finished installers: a folder under a temporary name is left alone.
    fs::create_directories(downloads / "quintaver-app-3.4.tmp-1-2");
    apagar_instaladores_anteriores(downloads);
    std::set<std::string> depois;
    // The folder is listed again from disk, so the checks rest on what really remained.
    for (const auto& e : fs::directory_iterator(downloads)) depois.insert(e.path().filename().string());
    for (const auto& nome : parciais) EXPECT_FALSE(depois.contains(nome)) << nome;
    for (const auto& nome : parecidos) EXPECT_TRUE(depois.contains(nome)) << nome;
    EXPECT_TRUE(depois.contains("quintaver-app-3.4.tmp-1-2"));
}

// Common ground for the two commands: a simulated site, an Estado connected to it, a recorder of
// events and two counters in place of ending and restarting the program. LOCALAPPDATA points at a
// temporary folder, so installers land there. The members are built in declaration order: the
// folders must come before the variable that uses their path, and the variable is in place before
// Estado is built.
class AutoAtualizacao : public ::testing::Test {
  protected:
    void SetUp() override {
        // Ends the setup with the simulator's own error if it did not start; the connection below
        // needs its address.
        ASSERT_TRUE(sim.ativo()) << sim.erro_inicio();
        testes::ligar_ao_site(estado, sim.base());
        // Keeps the session file in this test's own folder.
        estado.caminho_sessao = pasta.caminho() / "sessao.bin";
    }
    std::shared_ptr<AtualizacaoApp> pendente() { return estado.atualizacao_pendente.ler(); }
    core::RespostaComando instalar() {
        // The first function stands for ending the running program and the second for restarting;
        // counting the calls lets the test go on after a successful install.
        return instalar_atualizacao_app(estado, emissor, {[this] { ++encerrou; }, [this] { ++reiniciou; }});
    }
    std::string mensagem(const core::RespostaComando& r) { return r ? "(sucesso)" : r.error().mensagem; }
    // The full text the user sees when an install fails, around the inner reason, so the cases can
    // state the reason alone.
    static std::string falha_instalar(const std::string& e) {
        return core::traduzir_com("A atualização do app falhou; nada foi trocado: {e}", {{"e", e}});
    }
    fs::path downloads() const { return dados.caminho() / "Quintaver" / "App" / "downloads"; }
    // A folder never created counts as empty: a failure may come before or after it is made.
    bool downloads_vazio() const { return !fs::exists(downloads()) || fs::is_empty(downloads()); }

    testes::SiteSimulado sim;
    testes::PastaTemporaria pasta, dados;
    testes::VariavelTemporaria localappdata{"LOCALAPPDATA", dados.caminho().string()};
    site::Estado estado;
    testes::EmissorGravador emissor;
    int encerrou = 0, reiniciou = 0;
    // Releases newer than this build, whatever its version.
    const std::string nova = versao_a_frente(1), mais_nova = versao_a_frente(2);
};

TEST_F(AutoAtualizacao, ProcurarGuardaEEsvazia) {
    const std::string nada_antes = core::traduzir("Procure a versão nova antes de instalar.");
    // Installing needs an earlier find; with none pending it is refused before any download.
    EXPECT_EQ(mensagem(instalar()), nada_antes);

    auto sem = app_procurar_atualizacao(estado, emissor);
    ASSERT_TRUE(sem) << sem.error().mensagem;
    // Nothing to offer is a success with a JSON null, not an error.
    EXPECT_TRUE(sem->is_null());
    EXPECT_FALSE(pendente());

    ASSERT_TRUE(sim.oferecer_atualizacao_app(nova, "Correções"));
    auto com = app_procurar_atualizacao(estado, emissor);
    ASSERT_TRUE(com) << com.error().mensagem;
    EXPECT_EQ(com->dump(), R"({"versao":")" + nova + R"(","notas":"Correções"})");
    ASSERT_TRUE(pendente());
    EXPECT_EQ(pendente()->versao, nova);

    // The same or an older version is not newer.
    ASSERT_TRUE(sim.oferecer_atualizacao_app(std::string(core::VERSAO)));
    // The check worked and found nothing newer, so it also drops the version found before; an old
    // find must not be installed after the feed stops offering it.
    EXPECT_TRUE(app_procurar_atualizacao(estado, emissor)->is_null());
    EXPECT_FALSE(pendente());

    ASSERT_TRUE(sim.oferecer_atualizacao_app(mais_nova));
    // An offer without notes gives null for them, so the key is still there.
    EXPECT_EQ(app_procurar_atualizacao(estado, emissor)->dump(),
              R"({"versao":")" + mais_nova + R"(","notas":null})");

    // A failed check keeps the earlier find.
    ASSERT_TRUE(sim.responder("/api/app/atualizacao", 500, "{}"));
    auto falhou = app_procurar_atualizacao(estado, emissor);
    ASSERT_FALSE(falhou);
    EXPECT_EQ(falhou.error().mensagem, core::traduzir_com("Não deu para procurar versão nova do app: {e}",
                                                          {{"e", "the update feed answered status 500"}}));
    EXPECT_FALSE(falhou.error().codigo);
    ASSERT_TRUE(pendente());
    EXPECT_EQ(pendente()->versao, mais_nova);
    // A newer version but no address or signature: the whole answer is refused, and the earlier
    // find stays, as it does after status 500.
    ASSERT_TRUE(sim.responder("/api/app/atualizacao", 200, R"({"version":")" + versao_a_frente(3) + R"("})"));
    EXPECT_FALSE(app_procurar_atualizacao(estado, emissor));
    EXPECT_EQ(pendente()->versao, mais_nova);

    // The fixed answer has to go first, since it would otherwise keep replacing what the simulator
    // offers.
    ASSERT_TRUE(sim.limpar("/api/app/atualizacao"));
    ASSERT_TRUE(sim.retirar_atualizacao_app());
    EXPECT_TRUE(app_procurar_atualizacao(estado, emissor)->is_null());
    EXPECT_FALSE(pendente());
}

TEST_F(AutoAtualizacao, InstalaOPacoteVerificado) {
    const fs::path marca = pasta.caminho() / "rodou.txt";
    // The package is a small shell script that writes its arguments to a file, which proves both
    // that it ran and how it was called.
    const std::string pacote = "#!/bin/sh\necho \"$@\" > '" + marca.string() + "'\n";
    ASSERT_TRUE(sim.oferecer_atualizacao_app(nova, "", pacote));
    ASSERT_TRUE(app_procurar_atualizacao(estado, emissor));

    auto r = instalar();
    ASSERT_TRUE(r) << r.error().mensagem;
    EXPECT_EQ(encerrou, 1);
    EXPECT_EQ(reiniciou, 1);
    // The find is used up by the install, so a second one needs a new check.
    EXPECT_FALSE(pendente());
    // The file on disk is the package byte for byte, under a name that carries the version.
    EXPECT_EQ(testes::ler_arquivo(downloads() / ("quintaver-app-" + nova + "-instalador")), pacote);

    ASSERT_FALSE(emissor.eventos.empty());
    std::uint64_t anterior = 0;
    for (const auto& [nome, p] : emissor.eventos) {
        EXPECT_EQ(nome, "progresso");
        EXPECT_EQ(p["slug"], "quintaver-app");
        EXPECT_EQ(p["fase"], "baixando");
        // Here the value is the running total, so it must grow from one event to the next and end
        // at the package size. The total is present in every event because this answer announces
        // its length.
        EXPECT_GT(p["recebidos"].get<std::uint64_t>(), anterior);
        anterior = p["recebidos"].get<std::uint64_t>();
        EXPECT_EQ(p["total"], pacote.size());
    }
    EXPECT_EQ(anterior, pacote.size());

    // The installer runs on its own, in passive mode (the deadline only guards against a hang).
    const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Waits for content and not just for the file: the shell creates it for the redirection before
    // echo writes the line.
    while ((!fs::exists(marca) || testes::ler_arquivo(marca).empty()) &&
           std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(testes::ler_arquivo(marca), "--passive\n");

    // The next start deletes it.
    apagar_instaladores_anteriores();
    EXPECT_TRUE(downloads_vazio());
}

// A kill while the installer is written leaves its temporary file: the next start deletes it.
TEST_F(AutoAtualizacao, InstaladorCortadoSaiNoProximoInicio) {
    const std::string pacote = "#!/bin/sh\nexit 0\n";
    ASSERT_TRUE(sim.oferecer_atualizacao_app(nova, "", pacote));
    ASSERT_TRUE(app_procurar_atualizacao(estado, emissor));

    // The write is stopped where a kill would stop it, just before the rename, keeping what it had written.
    fs::path parcial;
    // The hook sees the platform layer's file operations. An empty error lets an operation go on,
    // so it passes all but the rename inside downloads, which is the last step of the atomic
    // write.
    plataforma::definir_gancho_arquivo([&](plataforma::OperacaoArquivo op, const fs::path& caminho) {
        if (op != plataforma::OperacaoArquivo::renomear || caminho.parent_path() != downloads())
            return std::error_code{};
        parcial = caminho;
        // Copied aside because the failed write may clean up its own temporary file, which a
        // killed process could not do.
        fs::copy_file(caminho, pasta.caminho() / "copia");
        return std::make_error_code(std::errc::io_error);
    });
    auto r = instalar();
    // Removed before any ASSERT: the hook refers to local variables and must not outlive them if
    // the test returns early.
    plataforma::definir_gancho_arquivo({});
    ASSERT_FALSE(r);
    ASSERT_FALSE(parcial.empty());
    // Puts the copy back under the temporary name, which gives the folder the state a kill would
    // have left.
    fs::rename(pasta.caminho() / "copia", parcial);
    EXPECT_EQ(encerrou, 0);

    apagar_instaladores_anteriores();
    EXPECT_TRUE(downloads_vazio()) << parcial;
}

TEST_F(AutoAtualizacao, PacoteOuAssinaturaAlteradosNuncaRodam) {
    const fs::path marca = pasta.caminho() / "rodou.txt";
    // Running the script would create the marker file, so its absence at the end shows that none
    // of these packages was started.
    const std::string pacote = "#!/bin/sh\ntouch '" + marca.string() + "'\n";
    ASSERT_TRUE(sim.oferecer_atualizacao_app(nova, "", pacote));
    const std::string caminho_pacote = "/app/quintaver-" + nova + "-" + plataforma::alvo_sistema() + ".bin";

    // The package that arrives is not the one signed.
    ASSERT_TRUE(app_procurar_atualizacao(estado, emissor));
    // The answer is replaced after the check, so the signature already stored belongs to the
    // original package while the download brings a longer one.
    ASSERT_TRUE(sim.responder(caminho_pacote, 200, pacote + "exit 1\n"));
    EXPECT_EQ(mensagem(instalar()), falha_instalar("the signature does not match the package"));
    // The find is taken even when the install fails, so trying again asks for a new check instead
    // of repeating the same download.
    EXPECT_FALSE(pendente());
    EXPECT_EQ(mensagem(instalar()), core::traduzir("Procure a versão nova antes de instalar."));
    ASSERT_TRUE(sim.limpar(caminho_pacote));

    // The signature's trusted comment was changed after signing.
    auto feed = sim.pedir("GET", "/api/app/atualizacao?versao=" + std::string(core::VERSAO) +
                                     "&alvo=" + plataforma::alvo_sistema());
    ASSERT_EQ(feed.status, 200);
    auto corpo = nlohmann::json::parse(feed.corpo);
    std::string arquivo = texto_de(*base::base64_estrito(corpo["signature"].get<std::string>()));
    // The text changes inside the trusted comment, after the label, so the file still reads as a
    // signature and the package signature still matches.
    arquivo.replace(arquivo.find("file:"), 5, "arquivo:");
    corpo["signature"] = testes::base64(bytes_de(arquivo));
    ASSERT_TRUE(sim.responder("/api/app/atualizacao", 200, corpo.dump()));
    // The check succeeds with the altered signature: it stores what the feed says, and the
    // verification happens at install, once there is a package to compare.
    ASSERT_TRUE(app_procurar_atualizacao(estado, emissor));
    EXPECT_EQ(mensagem(instalar()), falha_instalar("the signature's trusted comment does not match"));

    // The package address answers an error status.
    ASSERT_TRUE(sim.limpar("/api/app/atualizacao"));
    ASSERT_TRUE(app_procurar_atualizacao(estado, emissor));
    // Set after the check, so the feed works and the failure is the download's alone.
    ASSERT_TRUE(sim.responder(caminho_pacote, 404, "{}"));
    EXPECT_EQ(mensagem(instalar()), falha_instalar("Download request failed with status: 404"));

    EXPECT_EQ(encerrou, 0);
    EXPECT_EQ(reiniciou, 0);
    EXPECT_TRUE(downloads_vazio());
    // An installer runs on its own, so one started by mistake would need a moment to leave its
    // marker.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(marca));
    // Only the package that really matched reached the progress events; none of the failures sent a phase of
    // its own.
    for (const auto& [nome, p] : emissor.eventos) EXPECT_EQ(p["fase"], "baixando");
}

// A verified package that the system cannot start is deleted, and the program goes on.
TEST_F(AutoAtualizacao, InstaladorQueNaoIniciaEApagado) {
    // Signed and offered normally, so the verification passes; the text has no script line or
    // program header, and the failure comes when the system is asked to start it.
    ASSERT_TRUE(sim.oferecer_atualizacao_app(nova, "", "sem cabeçalho de executável"));
    ASSERT_TRUE(app_procurar_atualizacao(estado, emissor));
    auto r = instalar();
    ASSERT_FALSE(r);
    // Only the beginning is compared, as the system's own wording follows it.
    EXPECT_TRUE(r.error().mensagem.starts_with(falha_instalar("could not start the installer: ")))
        << r.error().mensagem;
    EXPECT_TRUE(downloads_vazio());
    EXPECT_EQ(encerrou, 0);
    // The operation lock must be free again after a failure, or no later install could begin.
    EXPECT_TRUE(estado.trava_operacao.tentar());
}

TEST_F(AutoAtualizacao, TravaDeOperacaoOcupada) {
    ASSERT_TRUE(sim.oferecer_atualizacao_app(nova));
    ASSERT_TRUE(app_procurar_atualizacao(estado, emissor));
    {
        // Holding the lock in this block plays the part of another installation in progress; it is
        // released at the closing brace.
        auto posse = estado.trava_operacao.tentar();
        ASSERT_TRUE(posse);
        auto r = instalar();
        EXPECT_EQ(mensagem(r), core::traduzir("Espere a instalação em andamento terminar."));
        EXPECT_FALSE(r.error().codigo);
        // Refused before the find is taken, so the user can try again later without a new check.
        ASSERT_TRUE(pendente());
    }
    // Held for the whole operation: asked from another thread at each progress event of the download. Freed
    // at its end whatever the outcome: the package that arrives is not the one signed.
    class EmissorQuePergunta : public core::Emissor {
      public:
        explicit EmissorQuePergunta(site::Estado& estado) : estado_(estado) {}
        Resultado<void> emitir(std::string_view, const nlohmann::ordered_json&) override {
            ++perguntas;
            // A successful attempt counts as 1 and would let go of the lock at once. Joining here
            // keeps the count free of races, since the thread ends before emitir returns.
            std::thread([this] { livre += estado_.trava_operacao.tentar().has_value(); }).join();
            return {};
        }
        int perguntas = 0, livre = 0;

      private:
        site::Estado& estado_;
    } perguntador(estado);
    ASSERT_TRUE(sim.responder("/app/quintaver-" + nova + "-" + plataforma::alvo_sistema() + ".bin", 200,
                              "não é o pacote assinado"));
    auto r = instalar_atualizacao_app(estado, perguntador, {[this] { ++encerrou; }, [this] { ++reiniciou; }});
    EXPECT_EQ(mensagem(r), falha_instalar("the signature does not match the package"));
    // Without at least one event the zero below would prove nothing.
    EXPECT_GT(perguntador.perguntas, 0);
    EXPECT_EQ(perguntador.livre, 0);
    EXPECT_TRUE(estado.trava_operacao.tentar());
    EXPECT_EQ(encerrou, 0);
}

}  // namespace
}  // namespace quintaver::site
