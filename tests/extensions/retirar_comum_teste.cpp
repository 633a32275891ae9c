// The elevated take-over of the all-users copies under faults: a listing or a manifest check that fails,
// every file operation failed in turn, and a real process killed before every change. The run reports
// success only when no copy of the bundle is left in the all-users folder, every copy stays whole, in its
// place or in the guard folder, and the next run finishes the take-over.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "apoio/ambiente.h"
#include "apoio/processo_teste.h"
#include "extensions/falhas_arquivo.h"
#include "extensions/local.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {
namespace {

namespace fs = std::filesystem;

const std::string BUNDLE = "com.quintaver.legendas";

using testes::Arvore;
using testes::criar_arvore;
using testes::ler_arvore;

Arvore copia(const std::string& bundle, const std::string& marca) {
    return {{"CSXS", "/"},
            {"CSXS/manifest.xml", "<ExtensionManifest ExtensionBundleId=\"" + bundle + "\"/>"},
            {"js", "/"},
            {"js/main.js", "// " + marca + std::string(5000, 'x')}};
}

class RetirarComum : public ::testing::Test {
  protected:
    RetirarComum() : comuns_("CommonProgramFiles(x86)", (raiz_.caminho() / "comuns").string()) {
        comum_ = *pasta_extensoes_comum();
        guarda_ = comum_.parent_path() / "quintaver-anterior";
    }

    // Two copies of the bundle (one in a folder named otherwise) and another product's copy.
    const std::map<std::string, Arvore> copias_{
        {BUNDLE, copia(BUNDLE, "padrao")},
        {"Legendas", copia(BUNDLE, "fora do padrao")},
        {"com.quintaver.cortes", copia("com.quintaver.cortes", "outro")}};

    void preparar() {
        fs::remove_all(raiz_.caminho() / "comuns");
        for (const auto& [pasta, arvore] : copias_) criar_arvore(comum_ / pasta, arvore);
    }
    static std::vector<std::string> argumentos() { return {"quintaver", "--extensao-retirar-comum", BUNDLE}; }

    // How many copies of the bundle are left in the all-users folder; each copy whole where it is.
    int restantes(const std::string& quando) {
        int n = 0;
        for (const auto& [pasta, arvore] : copias_) {
            const Arvore la = ler_arvore(comum_ / pasta), guardada = ler_arvore(guarda_ / pasta);
            if (pasta == "com.quintaver.cortes") {
                EXPECT_EQ(la, arvore) << quando << ": another product's copy was touched";
                continue;
            }
            EXPECT_TRUE((la == arvore && guardada.empty()) || (la.empty() && guardada == arvore))
                << quando << ": " << pasta << " is not whole in one place";
            n += la.empty() ? 0 : 1;
        }
        return n;
    }

    // The next run, without faults, moves every copy left and leaves nothing else behind.
    void conferir_proxima(const std::string& quando) {
        EXPECT_EQ(executar_modo_extensao_retirar_comum(argumentos()), 0) << quando;
        EXPECT_EQ(restantes(quando + ", then a clean run"), 0);
        EXPECT_EQ(nomes_em(comum_), std::set<std::string>{"com.quintaver.cortes"}) << quando;
        EXPECT_EQ(nomes_em(guarda_), (std::set<std::string>{BUNDLE, "Legendas"})) << quando;
    }
    static std::set<std::string> nomes_em(const fs::path& pasta) {
        std::set<std::string> nomes;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(pasta, ec)) nomes.insert(e.path().filename().string());
        return nomes;
    }

    testes::PastaTemporaria raiz_;
    testes::VariavelTemporaria comuns_;
    fs::path comum_, guarda_;
};

// The all-users folder cannot be listed, or a copy, its manifest or the manifest's content cannot be
// looked at: the copies that could not be seen are still there, so the run (a process of its own, with
// these fault rules) fails.
TEST_F(RetirarComum, ListagemOuManifestoQueFalhaEhFalha) {
    for (const std::string regra :
         {"falhar:listar:/Adobe/CEP/extensions:EIO", "falhar:examinar:/extensions/Legendas:EIO",
          "falhar:examinar:/Legendas/CSXS/manifest.xml:EIO", "falhar:ler:/Legendas/CSXS/manifest.xml:EIO",
          "falhar:ler:/Legendas/CSXS/manifest.xml:EACCES"}) {
        preparar();
        std::vector<std::string> a = argumentos();
        a.insert(a.begin() + 1, regra);
        EXPECT_EQ(testes::rodar(QV_AJUDANTE_EFEITOS, a), 13) << regra;
        EXPECT_EQ(restantes(regra), 2) << regra;
    }
    // A manifest that is there but is no file that can be read is no missing manifest either.
    const fs::path manifesto = comum_ / "Legendas" / "CSXS" / "manifest.xml";
    for (const std::string forma : {"folder", "pipe", "over the size limit"}) {
        preparar();
        fs::remove(manifesto);
        if (forma == "folder")
            fs::create_directory(manifesto);
        else if (forma == "pipe")
            ASSERT_EQ(::mkfifo(manifesto.c_str(), 0600), 0);
        else
            testes::gravar_arquivo(manifesto, "<ExtensionManifest ExtensionBundleId=\"" + BUNDLE + "\"/>" +
                                                  std::string(plataforma::LIMITE_ARQUIVO_PEQUENO, ' '));
        EXPECT_EQ(executar_modo_extensao_retirar_comum(argumentos()), 13) << forma;
        EXPECT_TRUE(fs::exists(comum_ / "Legendas" / "js" / "main.js")) << forma;
    }
    // Without faults both go.
    preparar();
    EXPECT_EQ(executar_modo_extensao_retirar_comum(argumentos()), 0);
    EXPECT_EQ(restantes("without faults"), 0);
}

TEST_F(RetirarComum, CadaOperacaoQueFalhaEhFalhaOuNadaFica) {
    preparar();
    unsigned long total = 0;
    {
        testes::PassosArquivo passos;
        ASSERT_EQ(executar_modo_extensao_retirar_comum(argumentos()), 0);
        total = passos.contados();
    }
    ASSERT_GT(total, 5u);
    const std::errc erros[] = {std::errc::no_space_on_device, std::errc::permission_denied,
                               std::errc::device_or_resource_busy, std::errc::io_error};
    for (unsigned long n = 1; n <= total; ++n) {
        const std::error_code erro = std::make_error_code(erros[n % std::size(erros)]);
        const std::string quando =
            erro.message() + " at operation " + std::to_string(n) + " of " + std::to_string(total);
        preparar();
        fs::remove_all(guarda_);
        int status = 0;
        {
            testes::PassosArquivo passos(n, testes::Falta::falhar, erro);
            status = executar_modo_extensao_retirar_comum(argumentos());
        }
        const int ficaram = restantes(quando);
        EXPECT_TRUE(status == 0 || status == 13 || status == 15) << quando << ": " << status;
        EXPECT_EQ(status == 0, ficaram == 0) << quando << ": status " << status << ", " << ficaram << " left";
        conferir_proxima(quando);
    }
}

// A real process killed before every step that changes something; the next run finishes the take-over.
TEST_F(RetirarComum, ProcessoMortoEmCadaPasso) {
    unsigned long n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 100u) << "the run never ends";
        const std::string quando = "kill before change " + std::to_string(n);
        preparar();
        fs::remove_all(guarda_);
        std::vector<std::string> a = argumentos();
        a.insert(a.begin() + 1, "matar:" + std::to_string(n));
        const int status = testes::rodar(QV_AJUDANTE_EFEITOS, a);
        const int ficaram = restantes(quando);
        if (status != -1) {
            // Past its last step: the run ended by itself, done.
            EXPECT_EQ(status, 0) << quando;
            EXPECT_EQ(ficaram, 0) << quando;
            break;
        }
        conferir_proxima(quando);
    }
    EXPECT_GT(n, 2u) << "the run's changes go through plataforma's seam";
}

}  // namespace
}  // namespace quintaver::extensions
