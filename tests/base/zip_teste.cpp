#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include "apoio/ambiente.h"
#include "base/zip.h"

namespace quintaver::base {
namespace {

namespace fs = std::filesystem;

struct Item {
    std::string nome;
    std::string conteudo;
    bool link = false;
};

// Builds a test archive; entries are stored uncompressed so that their bytes can be found in the file.
void criar_zip(const fs::path& caminho, const std::vector<Item>& itens) {
    int erro = 0;
    zip_t* z = zip_open(caminho.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    ASSERT_NE(z, nullptr);
    for (const auto& item : itens) {
        zip_int64_t i = -1;
        if (!item.nome.empty() && item.nome.back() == '/') {
            i = zip_dir_add(z, item.nome.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* s = zip_source_buffer(z, item.conteudo.data(), item.conteudo.size(), 0);
            i = zip_file_add(z, item.nome.c_str(), s, ZIP_FL_ENC_UTF_8);
            if (i < 0) zip_source_free(s);
        }
        ASSERT_GE(i, 0) << item.nome << ": " << zip_strerror(z);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
        if (item.link) {
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
        }
    }
    ASSERT_EQ(zip_close(z), 0);
}

TEST(Zip, LeEntradasEConteudo) {
    testes::PastaTemporaria pasta;
    const fs::path arq = pasta.caminho() / "a.zip";
    criar_zip(arq,
              {{"pasta/", ""}, {"pasta/um.txt", "conteudo um"}, {"vazio", ""}, {"ligacao", "alvo", true}});
    auto aberto = ArquivoZip::abrir(arq);
    ASSERT_TRUE(aberto) << aberto.error().texto;
    const ArquivoZip z = std::move(*aberto);
    const auto& e = z.entradas();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].nome, "pasta/");
    EXPECT_TRUE(e[0].pasta);
    EXPECT_EQ(e[1].nome, "pasta/um.txt");
    EXPECT_EQ(e[1].tamanho, 11u);
    EXPECT_FALSE(e[1].pasta);
    EXPECT_FALSE(e[1].link);
    EXPECT_TRUE(e[3].link);
    EXPECT_EQ(z.ler_indice(1).value(), "conteudo um");
    EXPECT_EQ(z.ler_indice(2).value(), "");
    EXPECT_FALSE(z.ler_indice(4));
}

// Opened by path and as a stream alike.
TEST(Zip, EntradaRuim) {
    testes::PastaTemporaria pasta;
    testes::gravar_arquivo(pasta.caminho() / "lixo.zip", "isto nao e um zip");
    testes::gravar_arquivo(pasta.caminho() / "vazio.zip", "");
    testes::gravar_arquivo(pasta.caminho() / "zeros.zip", std::string(100, '\0'));
    // A truncated archive.
    criar_zip(pasta.caminho() / "a.zip", {{"x", std::string(1000, 'x')}});
    const std::string bytes = testes::ler_arquivo(pasta.caminho() / "a.zip");
    testes::gravar_arquivo(pasta.caminho() / "cortado.zip", bytes.substr(0, bytes.size() - 30));
    for (const fs::path& ruim :
         {pasta.caminho() / "lixo.zip", pasta.caminho() / "falta.zip", pasta.caminho() / "vazio.zip",
          pasta.caminho() / "zeros.zip", pasta.caminho() / "cortado.zip", pasta.caminho()}) {
        for (const auto& r :
             {ArquivoZip::abrir(ruim),
              ArquivoZip::abrir_fluxo(Posse<std::FILE, ::fclose>(std::fopen(ruim.c_str(), "rb")))}) {
            ASSERT_FALSE(r) << ruim;
            EXPECT_FALSE(r.error().texto.empty());
        }
    }
}

// Flips one byte of the stored data of the entry holding `marca`.
void estragar(const fs::path& arq, std::string_view marca) {
    std::string bytes = testes::ler_arquivo(arq);
    const auto pos = bytes.find(marca);
    ASSERT_NE(pos, std::string::npos);
    bytes[pos + 3] ^= 0x20;
    testes::gravar_arquivo(arq, bytes);
}

TEST(Zip, CrcErradoFalha) {
    testes::PastaTemporaria pasta;
    const fs::path arq = pasta.caminho() / "a.zip";
    criar_zip(arq, {{"bom.txt", "tudo certo"}, {"ruim.txt", "MARCA-dados-que-serao-estragados"}});
    estragar(arq, "MARCA-dados");
    auto z = ArquivoZip::abrir(arq);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->ler_indice(0).value(), "tudo certo");
    auto r = z->ler_indice(1);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().texto.find("ruim.txt"), std::string::npos);
    EXPECT_FALSE(extrair_zip(arq, pasta.caminho() / "destino"));
}

// The one rule for every package: both separators, "." and ".." allowed while they stay inside the top.
TEST(Zip, NomesSeguros) {
    const std::pair<std::string, bool> casos[] = {
        {"a", true},
        {"a/b/c.txt", true},
        {"pasta/sub/", true},
        {"a..b", true},
        {"..a", true},
        {"a/.b", true},
        {"a b/c", true},
        {"CSXS\\manifest.xml", true},
        {"a/../b.txt", true},
        {"./x.txt", true},
        {"a/./b", true},
        {"a/..", true},
        {"1:Blur.aex", true},
        {"../x", false},
        {"..", false},
        {"a/../../b", false},
        {"a\\..\\..\\b", false},
        {"a/..\\..\\b", false},
        {"/abs", false},
        {"\\x", false},
        {"\\\\srv\\share\\Blur.aex", false},
        {"C:x", false},
        {"c:/x", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [nome, seguro] : casos) EXPECT_EQ(nome_zip_seguro(nome), seguro) << nome;
}

TEST(Zip, ExtracaoSegueASeparacaoDoWindows) {
    testes::PastaTemporaria pasta;
    const fs::path arq = pasta.caminho() / "p.zip";
    criar_zip(arq, {{"CSXS\\manifest.xml", "m"}, {"a/../b.txt", "b"}, {"./x.txt", "x"}});
    ASSERT_TRUE(extrair_zip(arq, pasta.caminho() / "d"));
    EXPECT_TRUE(fs::is_regular_file(pasta.caminho() / "d" / "CSXS" / "manifest.xml"));
    EXPECT_TRUE(fs::is_regular_file(pasta.caminho() / "d" / "b.txt"));
    EXPECT_TRUE(fs::is_regular_file(pasta.caminho() / "d" / "x.txt"));
    EXPECT_FALSE(fs::exists(pasta.caminho() / "d" / "a"));
}

TEST(Zip, ExtracaoRecusaAntesDeEscrever) {
    testes::PastaTemporaria pasta;
    const std::vector<std::vector<Item>> ruins = {
        {{"ok.txt", "1"}, {"../x", "2"}},      {{"ok.txt", "1"}, {"/abs", "2"}},
        {{"ok.txt", "1"}, {"C:x", "2"}},       {{"ok.txt", "1"}, {"a/..", "2"}},
        {{"ok.txt", "1"}, {"a/../../b", "2"}}, {{"ok.txt", "1"}, {"ligacao", "/etc/passwd", true}},
    };
    int n = 0;
    for (const auto& itens : ruins) {
        const fs::path arq = pasta.caminho() / ("r" + std::to_string(n) + ".zip");
        const fs::path destino = pasta.caminho() / ("d" + std::to_string(n++));
        criar_zip(arq, itens);
        auto r = extrair_zip(arq, destino);
        ASSERT_FALSE(r) << itens[1].nome;
        EXPECT_NE(r.error().texto.find(itens[1].nome), std::string::npos) << r.error().texto;
        EXPECT_FALSE(fs::exists(destino / "ok.txt")) << itens[1].nome;
    }
}

TEST(Zip, ExtraiPastasAninhadas) {
    testes::PastaTemporaria pasta;
    const fs::path arq = pasta.caminho() / "a.zip";
    std::string grande(3 * (1 << 20) + 5, 'g');  // more than one write block
    grande[12345] = 'X';
    criar_zip(arq, {{"CSXS/", ""},
                    {"CSXS/manifest.xml", "<m/>"},
                    {"js/lib/deep/x.js", "x()"},  // folders not listed as entries
                    {"vazia/", ""},
                    {"grande.bin", grande},
                    {"zero", ""}});
    const fs::path destino = pasta.caminho() / "novo" / "staging";
    auto r = extrair_zip(arq, destino);
    ASSERT_TRUE(r) << r.error().texto;
    EXPECT_EQ(testes::ler_arquivo(destino / "CSXS" / "manifest.xml"), "<m/>");
    EXPECT_EQ(testes::ler_arquivo(destino / "js" / "lib" / "deep" / "x.js"), "x()");
    EXPECT_TRUE(fs::is_directory(destino / "vazia"));
    EXPECT_EQ(testes::ler_arquivo(destino / "grande.bin"), grande);
    EXPECT_EQ(fs::file_size(destino / "zero"), 0u);
    EXPECT_FALSE(extrair_zip(pasta.caminho() / "nao-existe.zip", pasta.caminho() / "d2"));
}

TEST(Zip, ExtracaoNaoEscreveAtravesDeLink) {
    testes::PastaTemporaria pasta;
    const fs::path arq = pasta.caminho() / "a.zip";
    criar_zip(arq, {{"f.txt", "novo"}});
    fs::create_directories(pasta.caminho() / "d");
    testes::gravar_arquivo(pasta.caminho() / "fora.txt", "original");
    fs::create_symlink(pasta.caminho() / "fora.txt", pasta.caminho() / "d" / "f.txt");
    EXPECT_FALSE(extrair_zip(arq, pasta.caminho() / "d"));
    EXPECT_EQ(testes::ler_arquivo(pasta.caminho() / "fora.txt"), "original");
}

// Puts `real` (same length) where `marcador` stands in the file's bytes: in the local header and in the
// central directory. The writer takes names as C strings, so a NUL byte can only get in this way.
void trocar_bytes(const fs::path& caminho, const std::string& marcador, const std::string& real) {
    std::string bytes = testes::ler_arquivo(caminho);
    for (auto p = bytes.find(marcador); p != std::string::npos; p = bytes.find(marcador, p))
        bytes.replace(p, marcador.size(), real);
    testes::gravar_arquivo(caminho, bytes);
}

TEST(Zip, NomesSaoOsBytesGuardados) {
    testes::PastaTemporaria pasta;
    const fs::path arquivo = pasta.caminho() / "nul.zip";
    criar_zip(arquivo, {{"ok.txt", "1"}, {"a@@b.txt", "2"}});
    const std::string com_nul("a\0\0b.txt", 8);
    trocar_bytes(arquivo, "a@@b.txt", com_nul);

    auto aberto = ArquivoZip::abrir(arquivo);
    ASSERT_TRUE(aberto) << aberto.error().texto;
    ASSERT_EQ(aberto->entradas().size(), 2u);
    EXPECT_EQ(aberto->entradas()[0].nome, "ok.txt");
    EXPECT_EQ(aberto->entradas()[1].nome, com_nul);
    auto fluxo = ArquivoZip::abrir_fluxo(Posse<std::FILE, ::fclose>(std::fopen(arquivo.c_str(), "rb")));
    ASSERT_TRUE(fluxo) << fluxo.error().texto;
    EXPECT_EQ(fluxo->entradas()[1].nome, com_nul);

    // Refused before anything is written, not extracted as "a  b.txt".
    EXPECT_FALSE(extrair_zip(arquivo, pasta.caminho() / "destino"));
    EXPECT_FALSE(fs::exists(pasta.caminho() / "destino"));
}

}  // namespace
}  // namespace quintaver::base
