/*
 * Builds small archives on disk and checks how they are opened, read and extracted, above all
 * which entry names are accepted. Test data starts as a list of Item, which criar_zip writes to a
 * file; some tests then alter bytes of that file to get damage or names the writer cannot produce.
 * The name rules are tested in layers: caminho_zip for a single name, recusa_nomes_zip for names
 * that clash with each other, and extrair_zip for a whole archive, where a refusal has to come
 * before the destination folder exists.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <optional>

#include "apoio/ambiente.h"
#include "base/zip.h"

namespace quintaver::base {
namespace {

namespace fs = std::filesystem;

// One entry to write. A name ending in '/' becomes a folder and its conteudo is not used; with
// link set, conteudo is the text of the link's target.
struct Item {
    std::string nome;
    std::string conteudo;
    bool link = false;
};

// Builds a test archive; entries are stored uncompressed so that their bytes can be found in the file.
void criar_zip(const fs::path& caminho, const std::vector<Item>& itens) {
    // The fatal asserts below need a function returning void, and they leave only this helper: the
    // test that called it runs on.
    int erro = 0;
    zip_t* z = zip_open(caminho.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    ASSERT_NE(z, nullptr);
    for (const auto& item : itens) {
        zip_int64_t i = -1;
        // back() on an empty name is undefined, so emptiness is tested first; an empty name takes
        // the file branch. A name ending in a backslash does too, so it is stored as an ordinary
        // entry.
        if (!item.nome.empty() && item.nome.back() == '/') {
            i = zip_dir_add(z, item.nome.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The last argument 0 leaves the buffer with the caller: libzip reads it when the
            // archive is closed, so itens must stay alive and unchanged until then.
            zip_source_t* s = zip_source_buffer(z, item.conteudo.data(), item.conteudo.size(), 0);
            // Names the UTF-8 flag refuses (control characters, invalid UTF-8) go in as raw bytes.
            i = zip_file_add(z, item.nome.c_str(), s, ZIP_FL_ENC_UTF_8);
            // A failed add leaves the source with the caller, so the same one can be tried again
            // with the raw flag and is freed only when both tries fail. After a successful add it
            // belongs to the archive, and freeing it here would release it twice.
            if (i < 0) i = zip_file_add(z, item.nome.c_str(), s, ZIP_FL_ENC_RAW);
            if (i < 0) zip_source_free(s);
        }
        ASSERT_GE(i, 0) << item.nome << ": " << zip_strerror(z);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
        if (item.link) {
            // With the Unix system code, the file mode sits in the upper 16 bits of the external
            // attributes: S_IFLNK | 0777 is 0xA1FF, stored as 0xA1FF0000.
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
        }
    }
    // The archive is written out at this point, so the file can be read only after the close
    // succeeds.
    ASSERT_EQ(zip_close(z), 0);
}

TEST(Zip, LeEntradasEConteudo) {
    testes::PastaTemporaria pasta;
    const fs::path arq = pasta.caminho() / "a.zip";
    criar_zip(arq,
              {{"pasta/", ""}, {"pasta/um.txt", "conteudo um"}, {"vazio", ""}, {"ligacao", "alvo", true}});
    auto aberto = ArquivoZip::abrir(arq);
    ASSERT_TRUE(aberto) << aberto.error().texto;
    // The archive is used only after being moved out of the result, so its entries and its reading
    // have to survive a move.
    const ArquivoZip z = std::move(*aberto);
    const auto& e = z.entradas();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].nome, "pasta/");
    EXPECT_TRUE(e[0].pasta);
    EXPECT_EQ(e[1].nome, "pasta/um.txt");
    // The size is that of the content in bytes: "conteudo um" has 11.
    EXPECT_EQ(e[1].tamanho, 11u);
    EXPECT_FALSE(e[1].pasta);
    EXPECT_FALSE(e[1].link);
    EXPECT_TRUE(e[3].link);
    EXPECT_EQ(z.ler_indice(1).value(), "conteudo um");
    EXPECT_EQ(z.ler_indice(2).value(), "");
    // Four entries take indexes 0 to 3, so 4 is one past the end and has to be an error. An empty
    // string would not do as the answer, since entry 2 gives one as valid content.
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
    // The record that ends an archive without a comment takes 22 bytes, so cutting 30 removes it
    // together with the tail of the central directory before it.
    testes::gravar_arquivo(pasta.caminho() / "cortado.zip", bytes.substr(0, bytes.size() - 30));
    // falta.zip is never written: fopen gives null for it, and abrir_fluxo has to turn that into
    // an error too. The last path is the temporary folder itself.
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
    // For "MARCA-dados" this turns the 'C' at offset 3 into 'c' (0x43 to 0x63). The length and the
    // headers stay as they were, so only the checksum can tell that the data changed.
    bytes[pos + 3] ^= 0x20;
    testes::gravar_arquivo(arq, bytes);
}

TEST(Zip, CrcErradoFalha) {
    testes::PastaTemporaria pasta;
    const fs::path arq = pasta.caminho() / "a.zip";
    criar_zip(arq, {{"bom.txt", "tudo certo"}, {"ruim.txt", "MARCA-dados-que-serao-estragados"}});
    estragar(arq, "MARCA-dados");
    auto z = ArquivoZip::abrir(arq);
    // The central directory is intact, so opening succeeds; the damage shows only when the entry
    // is read, and the entry before it still reads well.
    ASSERT_TRUE(z);
    EXPECT_EQ(z->ler_indice(0).value(), "tudo certo");
    auto r = z->ler_indice(1);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().texto.find("ruim.txt"), std::string::npos);
    // One bad entry fails the whole extraction, although bom.txt could be read.
    EXPECT_FALSE(extrair_zip(arq, pasta.caminho() / "destino"));
}

// Names as Windows reads them: where each lands, or nothing for a name that Windows would write
// elsewhere, onto another file, or not at all.
TEST(Zip, CaminhoComoOWindowsLe) {
    // The limit is on each part of a path, not on its total: "d/" plus 255 letters is 257 long and
    // still accepted, while a single part of 256 is refused.
    const std::string longo(255, 'n'), longo_demais(256, 'n');
    // Both slashes separate parts, and accepted paths come back with '/' alone. "." and empty
    // parts drop out, ".." takes back the part before it: "a/../b.txt" gives "b.txt", while
    // "a/../../b" climbs past the top. A device name counts up to the first dot, so "nul.tar.gz"
    // is refused but "console.js" and "com10.js" pass. A short-name alias needs digits right after
    // the tilde, up to the dot or the end: "a~b~1.js" is refused, "a~b.js" is not.
    const std::pair<std::string, std::optional<std::string>> casos[] = {
        {"a", "a"},
        {"a/b/c.txt", "a/b/c.txt"},
        {"pasta/sub/", "pasta/sub"},
        {"web\\", "web"},
        {"CSXS\\manifest.xml", "CSXS/manifest.xml"},
        {"./CSXS/manifest.xml", "CSXS/manifest.xml"},
        {"a/../b.txt", "b.txt"},
        {"a/./b", "a/b"},
        {"a//b", "a/b"},
        {"a..b.js", "a..b.js"},
        {"..a", "..a"},
        {".hidden", ".hidden"},
        {"a/.b", "a/.b"},
        {"a b/ c", "a b/ c"},
        {"é.js", "é.js"},
        {"σ/ς.js", "σ/ς.js"},
        {longo, longo},
        {"d/" + longo, "d/" + longo},
        {"console.js", "console.js"},
        {"auxiliar/com10.js", "auxiliar/com10.js"},
        {"lpt.js", "lpt.js"},
        {"nul_.txt", "nul_.txt"},
        {"a~b.js", "a~b.js"},
        {"arquivo~.txt", "arquivo~.txt"},
        // Outside the top, or at it.
        {"", std::nullopt},
        {".", std::nullopt},
        {"./", std::nullopt},
        {"a/..", std::nullopt},
        {"..", std::nullopt},
        {"../x", std::nullopt},
        {"a/../../b", std::nullopt},
        {"a\\..\\..\\b", std::nullopt},
        {"/abs", std::nullopt},
        {"\\x", std::nullopt},
        {"\\\\srv\\share\\Blur.aex", std::nullopt},
        // A drive or a stream.
        {"C:x", std::nullopt},
        {"c:/x", std::nullopt},
        {"web/D:evil.js", std::nullopt},
        {"1:Blur.aex", std::nullopt},
        {"x::$DATA", std::nullopt},
        {"CSXS/manifest.xml:$DATA", std::nullopt},
        // Stripped by Windows onto another name.
        {"CSXS/manifest.xml.", std::nullopt},
        {"CSXS./manifest.xml", std::nullopt},
        {"a/b ", std::nullopt},
        {"a/ /b", std::nullopt},
        {"...", std::nullopt},
        // Devices, with any extension and in any case.
        {"CON", std::nullopt},
        {"js/con", std::nullopt},
        {"nul.txt", std::nullopt},
        {"js/Aux.Js", std::nullopt},
        {"PRN/x.js", std::nullopt},
        {"nul.tar.gz", std::nullopt},
        {"NUL .txt", std::nullopt},
        {"COM1", std::nullopt},
        {"com0.js", std::nullopt},
        {"lpt9.dat", std::nullopt},
        {"COM\u00b9.js", std::nullopt},
        {"lpt\u00b3", std::nullopt},
        {"LPT\u00b2.txt", std::nullopt},
        // Short-name aliases of other files.
        {"CSXS/MANIFE~1.XML", std::nullopt},
        {"progra~12", std::nullopt},
        {"a~b~1.js", std::nullopt},
        // Characters Windows does not take.
        {"a<b", std::nullopt},
        {"a>b", std::nullopt},
        {"a\"b", std::nullopt},
        {"a|b", std::nullopt},
        {"a?b", std::nullopt},
        {"a*b", std::nullopt},
        {"a\x01"
         "b",
         std::nullopt},
        {"a\x1f", std::nullopt},
        {"tab\tname.js", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"\xff.js", std::nullopt},
        {longo_demais, std::nullopt},
    };
    for (const auto& [nome, caminho] : casos) EXPECT_EQ(caminho_zip(nome), caminho) << nome;
}

// Makes an entry in memory, so that name clashes can be tested without writing an archive. The
// size is 1 for each entry, folders included.
EntradaZip entrada(std::string nome, bool link = false) {
    // Worked out before nome is moved from on the next line, since a moved-from string may no
    // longer hold its last character.
    const bool pasta = !nome.empty() && (nome.back() == '/' || nome.back() == '\\');
    return {std::move(nome), 1, pasta, link};
}

// Two entries that land on one file are one name too many, whatever the spelling.
TEST(Zip, NomesQueColidem) {
    using Causa = RecusaNomesZip::Causa;
    // An empty recusa means that the names can be extracted together.
    struct Caso {
        std::vector<std::string> nomes;
        std::optional<RecusaNomesZip> recusa;
    };
    // Folders may repeat in any case and merge, but a file may share its place with nothing. nome
    // is the earlier entry of the clash and outro the later one, both as spelled in the archive
    // rather than as resolved. In the last row the unsafe CON.js is reported, not the repeated
    // ok.js that comes after it, and outro stays empty because a single name is to blame.
    const Caso casos[] = {
        {{"web/", "web/a.js", "Web/b.js", "WEB\\"}, std::nullopt},
        {{"e\u0301.js", "é.js"}, std::nullopt},  // Windows does not normalise names
        {{"ß.js", "ss.js"}, std::nullopt},       // nor fold one letter into two
        {{"js/a.js", "js/a.js"}, RecusaNomesZip{Causa::duplicado, "js/a.js", "js/a.js"}},
        {{"a/../b.js", "b.js"}, RecusaNomesZip{Causa::duplicado, "a/../b.js", "b.js"}},
        {{"CSXS/manifest.xml", "./CSXS/manifest.xml"},
         RecusaNomesZip{Causa::duplicado, "CSXS/manifest.xml", "./CSXS/manifest.xml"}},
        {{"σ.js", "ς.js"}, RecusaNomesZip{Causa::caixa, "σ.js", "ς.js"}},
        {{"x/Σ.js", "X/ς.js"}, RecusaNomesZip{Causa::caixa, "x/Σ.js", "X/ς.js"}},
        {{"\u212a.js", "k.js"}, RecusaNomesZip{Causa::caixa, "\u212a.js", "k.js"}},
        {{"js/Ação.js", "js/AÇÃO.js"}, RecusaNomesZip{Causa::caixa, "js/Ação.js", "js/AÇÃO.js"}},
        {{"web", "web/index.html"}, RecusaNomesZip{Causa::arquivo_e_pasta, "web", "web/index.html"}},
        {{"web/index.html", "WEB"}, RecusaNomesZip{Causa::arquivo_e_pasta, "web/index.html", "WEB"}},
        {{"web/", "web"}, RecusaNomesZip{Causa::arquivo_e_pasta, "web/", "web"}},
        {{"ok.js", "CON.js", "ok.js"}, RecusaNomesZip{Causa::inseguro, "CON.js", ""}},
    };
    for (const auto& caso : casos) {
        std::vector<EntradaZip> entradas;
        for (const auto& nome : caso.nomes) entradas.push_back(entrada(nome));
        const auto recusa = recusa_nomes_zip(entradas);
        ASSERT_EQ(recusa.has_value(), caso.recusa.has_value()) << caso.nomes[0];
        // Both sides agree on presence by now, so an empty recusa means caso.recusa is empty as
        // well and neither may be dereferenced.
        if (!recusa) continue;
        EXPECT_EQ(recusa->causa, caso.recusa->causa) << caso.nomes[0];
        EXPECT_EQ(recusa->nome, caso.recusa->nome);
        EXPECT_EQ(recusa->outro, caso.recusa->outro);
    }
    // The name "b" is acceptable and clashes with nothing: being a link is reason enough for the
    // refusal.
    const auto link = recusa_nomes_zip({entrada("a.js"), entrada("b", true)});
    ASSERT_TRUE(link);
    EXPECT_EQ(link->causa, Causa::link);
    EXPECT_EQ(link->nome, "b");
}

TEST(Zip, NomeLegivel) {
    EXPECT_EQ(nome_zip_legivel("web/é.js"), "web/é.js");
    // Each unreadable byte gets its own U+FFFD, so the NUL, the control character and the invalid
    // byte make three. The length 5 is given because the text has a NUL inside.
    EXPECT_EQ(nome_zip_legivel(std::string("a\0b\x01\xff", 5)), "a\uFFFDb\uFFFD\uFFFD");
    EXPECT_EQ(nome_zip_legivel(std::string(64 * 1024, 'x')), std::string(80, 'x') + "\u2026");
    // This is 80 characters but 81 bytes, and it comes back whole: the limit counts characters, so
    // a cut cannot fall inside the two bytes of "é". One more character makes 81, which is cut
    // back to 80 plus the ellipsis.
    const std::string oitenta = std::string(79, 'x') + "é";
    EXPECT_EQ(nome_zip_legivel(oitenta), oitenta);
    EXPECT_EQ(nome_zip_legivel(oitenta + "é"), oitenta + "\u2026");
}

TEST(Zip, ExtracaoSegueASeparacaoDoWindows) {
    testes::PastaTemporaria pasta;
    const fs::path arq = pasta.caminho() / "p.zip";
    // criar_zip stores "web\\" as an empty file entry, because only '/' makes a folder there.
    // Extraction has to take it as a folder all the same, or web\index.html would have nowhere to
    // go.
    criar_zip(arq, {{"CSXS\\manifest.xml", "m"},
                    {"a/../b.txt", "b"},
                    {"./x.txt", "x"},
                    {"web\\", ""},
                    {"web\\index.html", "i"}});
    const auto r = extrair_zip(arq, pasta.caminho() / "d");
    ASSERT_TRUE(r) << r.error().texto;
    EXPECT_TRUE(fs::is_regular_file(pasta.caminho() / "d" / "CSXS" / "manifest.xml"));
    EXPECT_TRUE(fs::is_regular_file(pasta.caminho() / "d" / "b.txt"));
    EXPECT_TRUE(fs::is_regular_file(pasta.caminho() / "d" / "x.txt"));
    EXPECT_EQ(testes::ler_arquivo(pasta.caminho() / "d" / "web" / "index.html"), "i");
    // The name "a/../b.txt" is resolved before anything is created, so the folder it steps into
    // and out of never appears.
    EXPECT_FALSE(fs::exists(pasta.caminho() / "d" / "a"));
}

TEST(Zip, ExtracaoRecusaAntesDeEscrever) {
    testes::PastaTemporaria pasta;
    std::vector<std::vector<Item>> ruins;
    // Each archive starts with the good ok.txt, so a destination that does not exist afterwards
    // shows that the second name was checked before the first entry was written. The last three
    // names are harmless alone and refused only beside ok.txt: another case, the same file, and a
    // folder where the file stands.
    for (const std::string nome : {"../x", "/abs", "C:x", "a/..", ".", "", "a/../../b", "web/D:evil.js",
                                   "x::$DATA", "CSXS./manifest.xml", "js/nul.txt", "js/a<b.js", "a\x01.js",
                                   "ok.txt.", "OK.txt", "./ok.txt", "ok.txt/x"})
        ruins.push_back({{"ok.txt", "1"}, {nome, "2"}});
    ruins.push_back({{"ok.txt", "1"}, {"ligacao", "/etc/passwd", true}});
    int n = 0;
    for (const auto& itens : ruins) {
        const fs::path arq = pasta.caminho() / ("r" + std::to_string(n) + ".zip");
        // n goes up only after both names are made, so r0.zip pairs with d0, and each case gets a
        // destination that no earlier case could have created.
        const fs::path destino = pasta.caminho() / ("d" + std::to_string(n++));
        criar_zip(arq, itens);
        auto r = extrair_zip(arq, destino);
        ASSERT_FALSE(r) << itens[1].nome;
        // The message carries the readable form of the name, so a control character in it is not
        // expected to appear as it is.
        EXPECT_NE(r.error().texto.find(nome_zip_legivel(itens[1].nome)), std::string::npos)
            << r.error().texto;
        EXPECT_FALSE(fs::exists(destino)) << itens[1].nome;
    }
}

TEST(Zip, ExtraiPastasAninhadas) {
    testes::PastaTemporaria pasta;
    const fs::path arq = pasta.caminho() / "a.zip";
    std::string grande(3 * (1 << 20) + 5, 'g');  // more than one write block
    // With a single odd byte among equal ones, the comparison below also notices a block written
    // at the wrong place, which a file of nothing but 'g' would hide.
    grande[12345] = 'X';
    criar_zip(arq, {{"CSXS/", ""},
                    {"CSXS/manifest.xml", "<m/>"},
                    {"js/lib/deep/x.js", "x()"},  // folders not listed as entries
                    {"vazia/", ""},
                    {"grande.bin", grande},
                    {"zero", ""}});
    // Neither "novo" nor "staging" exists yet: extraction has to create the whole chain.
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
    // An ordinary open for writing would follow this link and overwrite fora.txt, outside the
    // destination. Extraction has to fail instead and leave the link's target as it was.
    fs::create_symlink(pasta.caminho() / "fora.txt", pasta.caminho() / "d" / "f.txt");
    EXPECT_FALSE(extrair_zip(arq, pasta.caminho() / "d"));
    EXPECT_EQ(testes::ler_arquivo(pasta.caminho() / "fora.txt"), "original");
}

// Puts `real` (same length) where `marcador` stands in the file's bytes: in the local header and in the
// central directory. The writer takes names as C strings, so a NUL byte can only get in this way.
void trocar_bytes(const fs::path& caminho, const std::string& marcador, const std::string& real) {
    std::string bytes = testes::ler_arquivo(caminho);
    // Equal lengths keep the offsets recorded in the archive valid. The search resumes at p
    // itself, so real must not contain marcador, or the loop would not end.
    for (auto p = bytes.find(marcador); p != std::string::npos; p = bytes.find(marcador, p))
        bytes.replace(p, marcador.size(), real);
    testes::gravar_arquivo(caminho, bytes);
}

TEST(Zip, NomesSaoOsBytesGuardados) {
    testes::PastaTemporaria pasta;
    const fs::path arquivo = pasta.caminho() / "nul.zip";
    criar_zip(arquivo, {{"ok.txt", "1"}, {"a@@b.txt", "2"}});
    // The explicit length 8 matters: built from the literal alone, the string would stop at the
    // first NUL and hold just "a".
    const std::string com_nul("a\0\0b.txt", 8);
    // A zip checksum covers an entry's data and not its name, so the patched archive still opens.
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
