// The deployment values: the compiled deployment through its variables, the other one from its source text.

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "apoio/ambiente.h"
#include "implantacao/implantacao.h"

namespace {

namespace impl = quintaver::implantacao;

struct Valores {
    std::string nome;
    std::string site;
    std::vector<std::string> hosts;
    std::string chave_manifesto;
    std::string chave_atualizador;
    std::string ca_extra;
    bool desenvolvimento = false;
};

Valores compilados() {
    Valores v;
    v.nome = impl::DESENVOLVIMENTO ? "desenvolvimento" : "producao";
    v.site = impl::SITE;
    for (auto h : impl::HOSTS_DOWNLOAD) v.hosts.emplace_back(h);
    v.chave_manifesto = impl::CHAVE_MANIFESTO;
    v.chave_atualizador = impl::CHAVE_ATUALIZADOR;
    v.ca_extra = impl::CA_EXTRA;
    v.desenvolvimento = impl::DESENVOLVIMENTO;
    return v;
}

// Joins the C++ string literals that follow "<nome> =" up to the ';'. Only \n and \" escapes occur there.
std::string literal(const std::string& fonte, const std::string& nome) {
    auto inicio = fonte.find(nome + " =");
    if (inicio == std::string::npos) return "<ausente>";
    auto fim = fonte.find(';', inicio);
    std::string trecho = fonte.substr(inicio, fim - inicio);
    std::string valor;
    bool dentro = false;
    for (std::size_t i = 0; i < trecho.size(); ++i) {
        char c = trecho[i];
        if (!dentro) {
            if (c == '"') dentro = true;
            continue;
        }
        if (c == '"') {
            dentro = false;
        } else if (c == '\\' && i + 1 < trecho.size()) {
            char e = trecho[++i];
            valor += e == 'n' ? '\n' : e;
        } else {
            valor += c;
        }
    }
    return valor;
}

Valores da_fonte(const std::string& nome) {
    std::string fonte =
        quintaver::testes::ler_arquivo(std::string(QV_RAIZ_FONTES) + "/app/implantacao/" + nome + ".cpp");
    Valores v;
    v.nome = nome;
    v.site = literal(fonte, "SITE");
    // The hosts are one literal each inside the braces.
    auto i = fonte.find("HOSTS_DOWNLOAD");
    auto a = fonte.find('{', i), f = fonte.find('}', a);
    std::string lista = fonte.substr(a, f - a);
    std::regex re("\"([^\"]*)\"");
    for (std::sregex_iterator it(lista.begin(), lista.end(), re), fim; it != fim; ++it)
        v.hosts.push_back((*it)[1]);
    v.chave_manifesto = literal(fonte, "CHAVE_MANIFESTO");
    v.chave_atualizador = literal(fonte, "CHAVE_ATUALIZADOR");
    v.ca_extra = literal(fonte, "CA_EXTRA");
    v.desenvolvimento = fonte.find("DESENVOLVIMENTO = true") != std::string::npos;
    return v;
}

std::vector<Valores> as_duas() {
    std::vector<Valores> r{compilados()};
    r.push_back(da_fonte(impl::DESENVOLVIMENTO ? "producao" : "desenvolvimento"));
    return r;
}

struct LiberaBio {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct LiberaChave {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct LiberaX509 {
    void operator()(X509* c) const { X509_free(c); }
};

std::string base64_decodificado(const std::string& texto, bool& ok) {
    std::string saida(texto.size(), '\0');
    int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                        reinterpret_cast<const unsigned char*>(texto.data()), static_cast<int>(texto.size()));
    ok = n >= 0 && texto.size() % 4 == 0;
    if (!ok) return {};
    // EVP_DecodeBlock keeps the bytes that the padding stands for.
    std::size_t pad = texto.ends_with("==") ? 2 : texto.ends_with("=") ? 1 : 0;
    saida.resize(static_cast<std::size_t>(n) - pad);
    return saida;
}

TEST(Implantacao, ChaveDoManifestoEhRsa3072Em625Caracteres) {
    for (const auto& v : as_duas()) {
        SCOPED_TRACE(v.nome);
        EXPECT_EQ(v.chave_manifesto.size(), 625u);
        EXPECT_TRUE(v.chave_manifesto.starts_with("-----BEGIN PUBLIC KEY-----\n"));
        EXPECT_TRUE(v.chave_manifesto.ends_with("-----END PUBLIC KEY-----\n"));
        std::unique_ptr<BIO, LiberaBio> bio(
            BIO_new_mem_buf(v.chave_manifesto.data(), static_cast<int>(v.chave_manifesto.size())));
        std::unique_ptr<EVP_PKEY, LiberaChave> chave(
            PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
        ASSERT_NE(chave, nullptr);
        EXPECT_EQ(EVP_PKEY_get_base_id(chave.get()), EVP_PKEY_RSA);
        EXPECT_EQ(EVP_PKEY_get_bits(chave.get()), 3072);
    }
}

TEST(Implantacao, ChaveDoAtualizadorEhArquivoMinisignDe114Bytes) {
    for (const auto& v : as_duas()) {
        SCOPED_TRACE(v.nome);
        ASSERT_EQ(v.chave_atualizador.size(), 152u);
        bool ok = false;
        std::string arquivo = base64_decodificado(v.chave_atualizador, ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(arquivo.size(), 114u);
        EXPECT_EQ(arquivo[56], '\n');
        EXPECT_EQ(arquivo[113], '\n');
        std::string comentario = arquivo.substr(0, 56), linha = arquivo.substr(57, 56);
        EXPECT_TRUE(comentario.starts_with("untrusted comment: ")) << comentario;
        std::string chave = base64_decodificado(linha, ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(chave.size(), 42u);
        EXPECT_EQ(chave.substr(0, 2), "Ed");
        // The comment names the key id, which the file stores little-endian.
        std::string id;
        static const char* hex = "0123456789ABCDEF";
        for (int i = 9; i >= 2; --i) {
            auto b = static_cast<unsigned char>(chave[static_cast<std::size_t>(i)]);
            id += hex[b >> 4];
            id += hex[b & 15];
        }
        EXPECT_TRUE(comentario.ends_with(id)) << comentario << " / " << id;
    }
}

TEST(Implantacao, SiteHostsECaConformeAImplantacao) {
    for (const auto& v : as_duas()) {
        SCOPED_TRACE(v.nome);
        EXPECT_TRUE(v.site.starts_with("https://"));
        EXPECT_FALSE(v.site.ends_with("/"));
        EXPECT_EQ(v.site.find('/', 8), std::string::npos);
        ASSERT_EQ(v.hosts.size(), 4u);
        EXPECT_EQ(v.desenvolvimento, v.nome == "desenvolvimento");
        if (v.nome == "desenvolvimento") {
            EXPECT_EQ(v.site, "https://localhost:8443");
            EXPECT_EQ(v.hosts, (std::vector<std::string>{"localhost", "downloads.localhost", "cdn.localhost",
                                                         "127.0.0.1"}));
            std::unique_ptr<BIO, LiberaBio> bio(
                BIO_new_mem_buf(v.ca_extra.data(), static_cast<int>(v.ca_extra.size())));
            std::unique_ptr<X509, LiberaX509> ca(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
            ASSERT_NE(ca, nullptr);
            EXPECT_EQ(X509_check_ca(ca.get()), 1);
        } else {
            EXPECT_TRUE(v.ca_extra.empty());
            for (const auto& h : v.hosts) EXPECT_EQ(h.find("localhost"), std::string::npos) << h;
            // The download-host rules read the four texts by position: a domain, two suffixes, one host.
            EXPECT_EQ(v.hosts[0].size(), 20u);
            EXPECT_EQ(v.hosts[1].size(), 12u);
            EXPECT_EQ(v.hosts[2].size(), 22u);
            EXPECT_EQ(v.hosts[3].size(), 10u);
            EXPECT_TRUE(v.hosts[1].starts_with(".") && v.hosts[2].starts_with("."));
            EXPECT_EQ(v.site, "https://" + v.hosts[0]);
        }
    }
}

// The two deployments must never share a key: a development signature must not pass a release build.
TEST(Implantacao, ChavesDasDuasImplantacoesDiferem) {
    auto v = as_duas();
    EXPECT_NE(v[0].chave_manifesto, v[1].chave_manifesto);
    EXPECT_NE(v[0].chave_atualizador, v[1].chave_atualizador);
}

}  // namespace
