/*
 * Checks the code that takes large files through in pieces: reading lines as UTF-8, copying while
 * hashing, and unpacking a zip entry block by block. LeitorArquivo opens the source, and soltar
 * passes its open file on to base::ArquivoZip. Several inputs run past one block of 1 << 20 bytes,
 * so that faults at the joins show up. A hook can make the opening of a file fail, and it has to
 * be cleared before the locals it captured go away.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <optional>
#include <string>
#include <vector>

#include "apoio/ambiente.h"
#include "apoio/codificacao.h"
#include "base/codificacao.h"
#include "base/zip.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {
namespace {

namespace fs = std::filesystem;

// The lines handed over, or nothing when the file as a whole was refused.
std::optional<std::vector<std::string>> linhas_de(const fs::path& arquivo) {
    std::vector<std::string> linhas;
    // Lines may already have been handed over when a later byte turns out to be bad; they are
    // dropped here.
    if (!percorrer_linhas_utf8(arquivo, [&](std::string_view l) { linhas.emplace_back(l); }))
        return std::nullopt;
    return linhas;
}

TEST(Linhas, CasosDeUmArquivo) {
    testes::PastaTemporaria pasta;
    constexpr std::size_t bloco = 1 << 20;  // the reader's block
    // One byte over the limit, so this line is left out while its neighbours are kept.
    const std::string longa(LINHA_MAXIMA + 1, 'x');
    // A line of its own that the block boundary splits, right inside "é".
    const std::string ate_a_borda = std::string(bloco - 10, 'a') + "\n";
    // ate_a_borda is bloco - 9 bytes long, so after eight digits \xC3 is the last byte of the
    // first block and \xA9 the first of the second. The literal is split because \xA9b would be
    // read as a single escape.
    const std::string cruzando =
        "12345678\xC3\xA9"
        "b";
    using Linhas = std::vector<std::string>;
    struct Caso {
        std::string conteudo;
        std::optional<Linhas> linhas;
    };
    // A carriage return stays in the line, an empty line counts, and a final newline adds no extra
    // line. A line over LINHA_MAXIMA is skipped without failing the file, which is also why the
    // first line of ate_a_borda is missing from the result. Its bytes are still checked, so a bad
    // one inside it refuses the file, as does a sequence cut off by a newline or by the end.
    const std::vector<Caso> casos = {
        {"", Linhas{}},
        {"um\ndois\r\n\ntres", Linhas{"um", "dois\r", "", "tres"}},
        {"um\n", Linhas{"um"}},
        {"ok\n\xFF\n", std::nullopt},
        {"ok\n\xE2\x82", std::nullopt},
        {std::string(LINHA_MAXIMA, 'y') + "\nfim", Linhas{std::string(LINHA_MAXIMA, 'y'), "fim"}},
        {"antes\n" + longa + "\ndepois", Linhas{"antes", "depois"}},
        {"antes\n" + longa + "\xFF\ndepois", std::nullopt},
        {"antes\n" + longa + "\xE2\x82\xAC\n", Linhas{"antes"}},
        {"antes\n" + longa + "\xE2\x82\n", std::nullopt},
        {ate_a_borda + cruzando + "\nfim", Linhas{cruzando, "fim"}},
        {ate_a_borda + "12345678\xC3(\n", std::nullopt},
        {std::string(bloco - 1, 'a') + "\xC3", std::nullopt},
        {std::string(bloco - 1, 'a') + "\xC3(", std::nullopt},
    };
    for (std::size_t i = 0; i < casos.size(); ++i) {
        const fs::path arquivo = pasta.caminho() / ("c" + std::to_string(i));
        testes::gravar_arquivo(arquivo, casos[i].conteudo);
        const auto linhas = linhas_de(arquivo);
        EXPECT_EQ(linhas.has_value(), casos[i].linhas.has_value()) << i;
        if (linhas && casos[i].linhas) {
            EXPECT_EQ(*linhas, *casos[i].linhas) << i;
        }
    }
}

TEST(Linhas, SoArquivosComuns) {
    testes::PastaTemporaria pasta;
    const fs::path fifo = pasta.caminho() / "fifo.log";
    // Nothing opens the other end, so a plain blocking open for reading would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(linhas_de(fifo)) << "a pipe is refused, not waited on";
    EXPECT_FALSE(linhas_de(pasta.caminho()));
    EXPECT_FALSE(linhas_de(pasta.caminho() / "nao-existe"));
    // Linux lets open(2) succeed on a folder opened for reading, so the reader has to find this
    // error itself while opening.
    EXPECT_EQ(LeitorArquivo::abrir(pasta.caminho()).error(), std::errc::is_a_directory);
}

TEST(CopiaConferida, DigestDoQueFoiCopiado) {
    testes::PastaTemporaria pasta;
    const fs::path original = pasta.caminho() / "pacote.zip";
    std::string bytes;
    // Running numbers keep the text from repeating, so a lost or swapped piece would change the
    // digest.
    for (int i = 0; bytes.size() < (3u << 20); ++i) bytes += std::to_string(i) + ",";
    testes::gravar_arquivo(original, bytes);

    auto copia = copiar_com_sha256(original);
    ASSERT_TRUE(copia) << copia.error().erro.message();
    EXPECT_EQ(base::hex_sha256(copia->sha256), testes::sha256_hex(bytes));
    // Whatever happens to the original afterwards, the copy holds what was hashed.
    testes::gravar_arquivo(original, "outro");
    // One byte of room to spare: a copy with extra data would return more than bytes.size(), and
    // one not rewound to its start would return less.
    std::string lido(bytes.size() + 1, '\0');
    EXPECT_EQ(std::fread(lido.data(), 1, lido.size(), copia->arquivo.get()), bytes.size());
    lido.resize(bytes.size());
    EXPECT_EQ(lido, bytes);

    testes::gravar_arquivo(pasta.caminho() / "vazio", "");
    auto vazia = copiar_com_sha256(pasta.caminho() / "vazio");
    ASSERT_TRUE(vazia) << vazia.error().erro.message();
    // The SHA-256 of no bytes at all: an empty file is copied, not refused.
    EXPECT_EQ(base::hex_sha256(vazia->sha256),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    const auto pasta_no_lugar = copiar_com_sha256(pasta.caminho());
    ASSERT_FALSE(pasta_no_lugar);
    EXPECT_TRUE(pasta_no_lugar.error().na_leitura);
    EXPECT_TRUE(copiar_com_sha256(pasta.caminho() / "nao-existe").error().na_leitura);
}

// Opening a file to read passes the file seam: what it answers is the reader's failure.
TEST(CopiaConferida, AberturaPassaPelaCostura) {
    testes::PastaTemporaria pasta;
    const fs::path arquivo = pasta.caminho() / "log.txt";
    testes::gravar_arquivo(arquivo, "uma linha\n");
    std::vector<OperacaoArquivo> vistas;
    definir_gancho_arquivo([&](OperacaoArquivo operacao, const fs::path& caminho) {
        vistas.push_back(operacao);
        // Only this path fails; others get an empty error code and go ahead.
        return caminho == arquivo ? std::make_error_code(std::errc::io_error) : std::error_code();
    });
    EXPECT_EQ(LeitorArquivo::abrir(arquivo).error(), std::errc::io_error);
    EXPECT_FALSE(percorrer_linhas_utf8(arquivo, [](std::string_view) {}));
    const auto copia = copiar_com_sha256(arquivo);
    // Cleared before the assertions, since a failed ASSERT returns at once and the hook holds
    // references to locals.
    definir_gancho_arquivo({});
    ASSERT_FALSE(copia);
    EXPECT_TRUE(copia.error().na_leitura);
    EXPECT_EQ(copia.error().erro, std::errc::io_error);
    EXPECT_EQ(vistas, std::vector<OperacaoArquivo>(3, OperacaoArquivo::ler));
}

TEST(ZipDeFluxo, EntradasEmBlocos) {
    testes::PastaTemporaria pasta;
    const fs::path arquivo = pasta.caminho() / "p.zip";
    std::string grande;
    for (std::uint64_t i = 0; grande.size() < (3u << 20); ++i) grande += std::to_string(i * 7919) + "\n";
    {
        int erro = 0;
        zip_t* z = zip_open(arquivo.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
        ASSERT_NE(z, nullptr);
        // The final 0 leaves the buffer with the caller, and libzip reads it in zip_close, so
        // grande must outlive that call.
        zip_source_t* s = zip_source_buffer(z, grande.data(), grande.size(), 0);
        ASSERT_GE(zip_file_add(z, "dir/grande.txt", s, ZIP_FL_ENC_UTF_8), 0);
        ASSERT_EQ(zip_close(z), 0);
    }
    auto leitor = LeitorArquivo::abrir(arquivo);
    ASSERT_TRUE(leitor);
    auto zip = base::ArquivoZip::abrir_fluxo(std::move(*leitor).soltar());
    ASSERT_TRUE(zip) << zip.error().texto;
    ASSERT_EQ(zip->entradas().size(), 1u);
    std::string montado;
    std::size_t blocos = 0;
    // Blocks must come in order, as they are simply joined; more than one shows that the entry is
    // not delivered in a single piece.
    auto lido = zip->ler_indice_em_blocos(0, [&](std::string_view b) -> Resultado<void> {
        montado.append(b);
        ++blocos;
        return {};
    });
    ASSERT_TRUE(lido) << lido.error().texto;
    EXPECT_EQ(montado, grande);
    EXPECT_GT(blocos, 1u);
    // A failure of the receiver stops the read and comes back.
    auto parado =
        zip->ler_indice_em_blocos(0, [](std::string_view) -> Resultado<void> { return falha("parou"); });
    ASSERT_FALSE(parado);
    EXPECT_EQ(parado.error().texto, "parou");
    // The zip has one entry, so index 1 is out of range and fails.
    EXPECT_FALSE(zip->ler_indice_em_blocos(1, [](std::string_view) -> Resultado<void> { return {}; }));

    testes::gravar_arquivo(pasta.caminho() / "vazio.zip", "");
    auto vazio = LeitorArquivo::abrir(pasta.caminho() / "vazio.zip");
    ASSERT_TRUE(vazio);
    EXPECT_FALSE(base::ArquivoZip::abrir_fluxo(std::move(*vazio).soltar()));
    testes::gravar_arquivo(pasta.caminho() / "texto.zip", "isto não é zip");
    auto texto = LeitorArquivo::abrir(pasta.caminho() / "texto.zip");
    ASSERT_TRUE(texto);
    EXPECT_FALSE(base::ArquivoZip::abrir_fluxo(std::move(*texto).soltar()));
}

}  // namespace
}  // namespace quintaver::plataforma
