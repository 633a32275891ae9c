// The file operations that report the system's error: a check that fails is never "not there", a
// removal never takes a folder's content, a created file is whole or gone; each passes the test seam.

#include <gtest/gtest.h>

#include "apoio/ambiente.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {
namespace {

namespace fs = std::filesystem;

TEST(Movimentos, ExaminarDizOQueHaOuOErro) {
    testes::PastaTemporaria pasta;
    const fs::path p = pasta.caminho();
    testes::gravar_arquivo(p / "arquivo", "x");
    fs::create_directory(p / "pasta");
    fs::create_symlink(p / "sumiu", p / "link");
    // Points to itself: laco alone would count as a link, and only a path through it fails.
    fs::create_symlink(p / "laco", p / "laco");
    struct Caso {
        fs::path caminho;
        std::optional<TipoCaminho> tipo;  // nothing: an error
    };
    // ausente covers a missing parent and a file standing where a folder is needed, since both
    // prove that the path cannot exist. The other failures prove nothing and stay errors; the
    // 300-byte name is over the usual Linux limit of 255.
    const Caso casos[] = {
        {p / "arquivo", TipoCaminho::arquivo},
        {p / "pasta", TipoCaminho::pasta},
        {p / "link", TipoCaminho::link},
        {p / "nada", TipoCaminho::ausente},
        {p / "nada" / "dentro", TipoCaminho::ausente},
        {p / "arquivo" / "dentro", TipoCaminho::ausente},  // a file on the way: nothing can be there
        {p / "laco" / "dentro", std::nullopt},             // a link loop on the way cannot be looked at
        {p / std::string(300, 'n'), std::nullopt},         // a name too long for the system
    };
    for (const auto& c : casos) {
        const auto r = examinar_caminho(c.caminho);
        if (c.tipo) {
            ASSERT_TRUE(r) << c.caminho << ": " << r.error().message();
            EXPECT_EQ(*r, *c.tipo) << c.caminho;
        } else {
            EXPECT_FALSE(r) << c.caminho;
        }
    }
}

TEST(Movimentos, RemoverArquivoOuPastaVazia) {
    testes::PastaTemporaria pasta;
    const fs::path p = pasta.caminho();
    testes::gravar_arquivo(p / "arquivo", "x");
    // The helper also has to make "cheia", which no other step creates.
    testes::gravar_arquivo(p / "cheia" / "dentro", "x");
    fs::create_directory(p / "vazia");
    fs::create_symlink(p / "cheia", p / "link");

    // These calls return an error code, so false means that it worked.
    EXPECT_FALSE(remover_arquivo(p / "arquivo"));
    EXPECT_FALSE(fs::exists(p / "arquivo"));
    EXPECT_FALSE(remover_arquivo(p / "nada")) << "a missing file is no failure";
    EXPECT_FALSE(remover_arquivo(p / "link"));
    EXPECT_TRUE(fs::exists(p / "cheia" / "dentro")) << "a link goes, not what it points to";
    EXPECT_TRUE(remover_arquivo(p / "cheia")) << "never a folder";

    // Only an empty folder goes; a recursive removal would take "dentro" with it.
    EXPECT_TRUE(remover_pasta_vazia(p / "cheia"));
    EXPECT_TRUE(fs::exists(p / "cheia" / "dentro"));
    EXPECT_FALSE(remover_pasta_vazia(p / "vazia"));
    EXPECT_FALSE(fs::exists(p / "vazia"));
    EXPECT_FALSE(remover_pasta_vazia(p / "vazia")) << "a missing folder is no failure";
}

TEST(Movimentos, CriarArquivoInteiroOuNenhum) {
    testes::PastaTemporaria pasta;
    const fs::path p = pasta.caminho();
    // partes is captured by copy because the returned function runs after this parameter is gone.
    auto blocos = [](std::vector<std::string> partes) {
        return [partes](const EscritorArquivo& escrever) {
            // Stops at the first write that fails; false makes criar_arquivo give up the file.
            for (const auto& parte : partes)
                if (!escrever(parte)) return false;
            return true;
        };
    };
    ASSERT_TRUE(criar_arquivo(p / "novo", blocos({"um ", "dois"})));
    EXPECT_EQ(testes::ler_arquivo(p / "novo"), "um dois");

    // A name already taken, by a file or a link, is not written through.
    auto ocupado = criar_arquivo(p / "novo", blocos({"outro"}));
    ASSERT_FALSE(ocupado);
    EXPECT_EQ(ocupado.error().sistema, std::errc::file_exists);
    // Creating through this link would make "fora", the missing file it points to.
    fs::create_symlink(p / "fora", p / "link");
    EXPECT_FALSE(criar_arquivo(p / "link", blocos({"x"})));
    EXPECT_FALSE(fs::exists(p / "fora"));

    // A source that fails leaves nothing, without a system error.
    auto fonte = criar_arquivo(p / "parcial", [](const EscritorArquivo& escrever) {
        // Half is already written when the source gives up, so the file must be removed again.
        escrever("metade");
        return false;
    });
    ASSERT_FALSE(fonte);
    // An empty sistema is how the caller tells a source that gave up from a system error such as
    // file_exists.
    EXPECT_FALSE(fonte.error().sistema.has_value());
    EXPECT_FALSE(fs::exists(p / "parcial"));
}

TEST(Movimentos, CadaOperacaoPassaPeloGancho) {
    testes::PastaTemporaria pasta;
    const fs::path p = pasta.caminho();
    testes::gravar_arquivo(p / "arquivo", "x");
    fs::create_directory(p / "vazia");
    std::vector<std::pair<OperacaoArquivo, fs::path>> vistas;
    const auto erro = std::make_error_code(std::errc::io_error);
    // Notes each operation and then fails it, so none of the calls below may change the folder.
    definir_gancho_arquivo([&](OperacaoArquivo operacao, const fs::path& caminho) {
        vistas.emplace_back(operacao, caminho);
        return erro;
    });
    EXPECT_EQ(examinar_caminho(p / "arquivo").error(), erro);
    EXPECT_EQ(remover_arquivo(p / "arquivo"), erro);
    EXPECT_EQ(remover_pasta_vazia(p / "vazia"), erro);
    // The source answers true, so the error can only be the hook's.
    EXPECT_EQ(criar_arquivo(p / "novo", [](const EscritorArquivo&) { return true; }).error().sistema, erro);
    EXPECT_EQ(ArquivoEmPartes::criar(p / "partes").error(), erro);
    EXPECT_EQ(tornar_executavel(p / "arquivo"), erro);
    // Asking for the time is reported as examinar, the same kind that examinar_caminho uses.
    EXPECT_EQ(modificado_em(p / "arquivo").error(), erro);
    EXPECT_EQ(abre_para_ler(p / "arquivo"), erro);
    // Cleared while vistas and erro still exist, because the hook refers to both.
    definir_gancho_arquivo({});
    // Same order as the calls above, one entry for each; a second question or a skipped one would
    // break the match.
    const std::vector<std::pair<OperacaoArquivo, fs::path>> esperadas = {
        {OperacaoArquivo::examinar, p / "arquivo"},     {OperacaoArquivo::remover, p / "arquivo"},
        {OperacaoArquivo::remover_vazia, p / "vazia"},  {OperacaoArquivo::criar_arquivo, p / "novo"},
        {OperacaoArquivo::criar_arquivo, p / "partes"}, {OperacaoArquivo::permissoes, p / "arquivo"},
        {OperacaoArquivo::examinar, p / "arquivo"},     {OperacaoArquivo::ler, p / "arquivo"},
    };
    EXPECT_EQ(vistas, esperadas);
    EXPECT_TRUE(fs::exists(p / "arquivo")) << "an operation the seam failed is not done";
    // vazia was empty and could have been removed, so its survival shows that the hook was asked
    // first.
    EXPECT_TRUE(fs::exists(p / "vazia"));
    EXPECT_FALSE(fs::exists(p / "novo"));
    EXPECT_FALSE(fs::exists(p / "partes"));
    EXPECT_NE(fs::status(p / "arquivo").permissions(), fs::perms::owner_all);
}

}  // namespace
}  // namespace quintaver::plataforma
