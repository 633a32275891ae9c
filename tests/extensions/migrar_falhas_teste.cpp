// Migrate, with its elevated all-users step run in this process, under faults: every file operation
// failed in turn. After each run every outside copy is whole in exactly one place (where it was, or its
// guard folder); the answer is success exactly when the own copy is in place and no outside copy is left;
// a watch record names only the copy on disk; and the next migrate finishes the take-over and leaves
// nothing behind.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "apoio/ambiente.h"
#include "apoio/emissor.h"
#include "apoio/estado_no_site.h"
#include "apoio/processo_teste.h"
#include "apoio/site_simulado.h"
#include "core/dados.h"
#include "core/i18n.h"
#include "extensions/conferir.h"
#include "extensions/falhas_arquivo.h"
#include "extensions/local.h"
#include "extensions/pacote.h"
#include "extensions/pastas.h"
#include "extensions/retirar.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {
namespace {

namespace fs = std::filesystem;
using testes::Arvore;

const std::string SLUG = "legendas";  // the stand-in site's, version 2.3.1
const std::string BUNDLE = "com.quintaver.legendas";

Arvore copia_de_fora(const std::string& marca) {
    return {{"CSXS", "/"},
            {"CSXS/manifest.xml",
             "<ExtensionManifest ExtensionBundleId=\"" + BUNDLE + "\" ExtensionBundleVersion=\"1.0.0\"/>"},
            {"js", "/"},
            {"js/main.js", "// " + marca + std::string(3000, 'x')}};
}

std::set<std::string> nomes_em(const fs::path& pasta) {
    std::set<std::string> nomes;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(pasta, ec)) nomes.insert(e.path().filename().string());
    return nomes;
}

class MigrarSobFalhas : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim.ativo()) << sim.erro_inicio();
        testes::ligar_ao_site(estado, sim.base());
        cookie = std::string(testes::SiteSimulado::NOME_COOKIE) + "=" + sim.criar_sessao();
        estado.cookies->guardar("localhost", "/", true, cookie + "; Path=/; Secure");
        usuario = *pasta_extensoes_usuario();
        comum = *pasta_extensoes_comum();
        const fs::path guarda_comum = comum.parent_path() / "quintaver-anterior";
        const fs::path externas = core::pasta_dados() / "externas";
        // A per-user copy under another folder name, and two all-users copies, one under another name.
        de_fora = {{usuario / "legendas-velha", externas / "legendas-velha", copia_de_fora("usuario")},
                   {comum / BUNDLE, guarda_comum / BUNDLE, copia_de_fora("comum")},
                   {comum / "Legendas", guarda_comum / "Legendas", copia_de_fora("comum, outro nome")}};

        const auto resposta = sim.pedir("GET", "/pacotes/legendas-2.3.1.zxp");
        ASSERT_EQ(resposta.status, 200);
        testes::gravar_arquivo(pacotes.caminho() / "p.zxp", resposta.corpo);
        ASSERT_TRUE(extrair_zxp(pacotes.caminho() / "p.zxp", pacotes.caminho() / "2.3.1"));
        propria_do_site = testes::ler_arvore(pacotes.caminho() / "2.3.1");
    }

    void preparar() {
        for (const char* pasta : {"roaming", "comuns", "local"}) fs::remove_all(raiz.caminho() / pasta);
        for (const auto& c : de_fora) testes::criar_arvore(c.origem, c.arvore);
    }

    core::RespostaComando executar() {
        return migrar(estado, emissor, SLUG, [](const std::vector<std::string>& argumentos) {
            std::vector<std::string> todos{"quintaver"};
            todos.insert(todos.end(), argumentos.begin(), argumentos.end());
            return Resultado<std::uint32_t>(
                static_cast<std::uint32_t>(executar_modo_extensao_retirar_comum(todos)));
        });
    }

    unsigned long contar_passos() {
        preparar();
        testes::PassosArquivo passos;
        auto r = executar();
        EXPECT_TRUE(r) << r.error().mensagem;
        conferir_completa("without faults");
        return passos.contados();
    }

    // After the run that failed or was killed: the state it left, then the next migrate.
    void seguir(const std::string& quando, const core::RespostaComando* resposta) {
        bool propria = false;
        const int ficaram = conferir(quando, propria);
        const bool feita = propria && ficaram == 0;
        if (resposta) {
            EXPECT_EQ(static_cast<bool>(*resposta), feita)
                << quando << ": " << (*resposta ? "success" : resposta->error().mensagem) << " with "
                << ficaram << " outside copies left";
        }

        // The next migrate takes over what is left.
        auto de_novo = executar();
        if (feita) {
            ASSERT_FALSE(de_novo) << quando;
            EXPECT_EQ(de_novo.error().mensagem,
                      core::traduzir("Não há instalação feita por fora do app para migrar."))
                << quando;
        } else {
            EXPECT_TRUE(de_novo) << quando << ", then: " << de_novo.error().mensagem;
        }
        conferir_completa(quando + ", then a clean run");
    }

    // After a run that ended: each outside copy whole in one place, the own copy absent or whole, and a
    // watch record only for the copy there. How many outside copies are left.
    int conferir(const std::string& quando, bool& propria) {
        int ficaram = 0;
        for (const auto& c : de_fora) {
            const Arvore la = testes::ler_arvore(c.origem), guardada = testes::ler_arvore(c.guarda);
            EXPECT_TRUE((la == c.arvore && guardada.empty()) || (la.empty() && guardada == c.arvore))
                << quando << ": " << c.origem << " is not whole in one place";
            ficaram += la.empty() ? 0 : 1;
        }
        // What a start would settle first.
        EXPECT_TRUE(recuperar_extensao(BUNDLE)) << quando;
        const Arvore atual = testes::ler_arvore(usuario / BUNDLE);
        EXPECT_TRUE(atual.empty() || atual == propria_do_site) << quando << ": the own copy is not whole";
        propria = atual == propria_do_site;
        for (const auto& registro : ler_conferencias())
            if (registro.bundle == BUNDLE) {
                EXPECT_TRUE(propria) << quando << ": a watch record without its copy";
                EXPECT_EQ(registro.versao, "2.3.1") << quando;
            }
        return ficaram;
    }

    // The take-over is whole: the own copy alone in the per-user folder, nothing of the bundle in the
    // all-users folder, every outside copy in its guard folder.
    void conferir_completa(const std::string& quando) {
        EXPECT_EQ(testes::ler_arvore(usuario / BUNDLE), propria_do_site) << quando;
        EXPECT_EQ(nomes_em(usuario), std::set<std::string>{BUNDLE}) << quando;
        EXPECT_EQ(nomes_em(comum), std::set<std::string>{}) << quando;
        for (const auto& c : de_fora) EXPECT_EQ(testes::ler_arvore(c.guarda), c.arvore) << quando;
    }

    struct CopiaDeFora {
        fs::path origem, guarda;
        Arvore arvore;
    };

    testes::SiteSimulado sim;
    testes::PastaTemporaria raiz, pacotes;
    testes::VariavelTemporaria appdata{"APPDATA", (raiz.caminho() / "roaming").string()};
    testes::VariavelTemporaria comuns{"CommonProgramFiles(x86)", (raiz.caminho() / "comuns").string()};
    testes::VariavelTemporaria local{"LOCALAPPDATA", (raiz.caminho() / "local").string()};
    site::Estado estado;
    testes::EmissorGravador emissor;
    std::string cookie;
    fs::path usuario, comum;
    std::vector<CopiaDeFora> de_fora;
    Arvore propria_do_site;
};

TEST_F(MigrarSobFalhas, CadaOperacaoQueFalha) {
    const unsigned long total = contar_passos();
    ASSERT_GT(total, 20u);
    const std::errc erros[] = {std::errc::no_space_on_device, std::errc::permission_denied,
                               std::errc::device_or_resource_busy, std::errc::io_error};
    for (unsigned long n = 1; n <= total; ++n) {
        const std::error_code erro = std::make_error_code(erros[n % std::size(erros)]);
        preparar();
        core::RespostaComando r;
        std::string quando;
        {
            testes::PassosArquivo passos(n, testes::Falta::falhar, erro);
            r = executar();
            quando = erro.message() + " at operation " + std::to_string(n) + " of " + std::to_string(total) +
                     " (" + passos.caminho_falho() + ")";
        }
        seguir(quando, &r);
        if (HasFatalFailure()) return;
    }
}

// A real process killed at every file step of the migrate and its elevated step.
TEST_F(MigrarSobFalhas, CadaPassoMorto) {
    const unsigned long total = contar_passos();
    for (unsigned long n = 1; n <= total; ++n) {
        const std::string quando = "kill at step " + std::to_string(n) + " of " + std::to_string(total);
        preparar();
        const int status =
            testes::rodar(QV_AJUDANTE_TROCA, {"ajudante_troca", std::to_string(n), "migrar", SLUG, sim.base(),
                                              testes::SiteSimulado::ca().string(), cookie});
        ASSERT_EQ(status, -1) << quando;
        seguir(quando, nullptr);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace quintaver::extensions
