// The swap and the folder moves under faults: every file operation failed in turn (through plataforma's
// seam), a real process killed at every step, the extensions folder on another volume, and a full disk.
// After each, the extensions folder holds one whole copy, byte for byte, and the kept copy is intact.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "apoio/ambiente.h"
#include "apoio/processo_teste.h"
#include "core/dados.h"
#include "extensions/local.h"
#include "extensions/pastas.h"
#include "extensions/volume_teste.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {
namespace {

namespace fs = std::filesystem;

const std::string BUNDLE = "com.quintaver.a";
const std::string PASTA_TEMP = ".quintaver-temp";

// A folder as relative path -> content ("/" for a folder).
using Arvore = std::map<std::string, std::string>;

Arvore ler_arvore(const fs::path& raiz) {
    Arvore arvore;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(raiz, ec))) return arvore;
    for (const auto& e : fs::recursive_directory_iterator(raiz)) {
        const std::string nome = fs::relative(e.path(), raiz).string();
        arvore[nome] = e.is_directory() ? "/" : testes::ler_arquivo(e.path());
    }
    return arvore;
}

void criar_arvore(const fs::path& raiz, const Arvore& arvore) {
    fs::create_directories(raiz);
    for (const auto& [nome, conteudo] : arvore) {
        if (conteudo == "/")
            fs::create_directories(raiz / nome);
        else
            testes::gravar_arquivo(raiz / nome, conteudo);
    }
}

// A copy of the extension at `versao`: its own file set and bytes, so that copies never look alike.
Arvore copia(const std::string& versao, std::size_t tamanho_grande = 40'000) {
    std::mt19937 gerador(static_cast<unsigned>(std::hash<std::string>{}(versao)));
    std::string grande(tamanho_grande, '\0');
    for (char& c : grande) c = static_cast<char>(gerador());
    return {
        {"CSXS", "/"},
        {"CSXS/manifest.xml", "<ExtensionManifest ExtensionBundleId=\"" + BUNDLE +
                                  "\" ExtensionBundleVersion=\"" + versao + "\"/>"},
        {"META-INF", "/"},
        {"META-INF/signatures.xml", "assinada " + versao},
        {"js", "/"},
        {"js/main.js", "// " + versao},
        {"js/so-" + versao + ".js", versao},
        {"img", "/"},
        {"img/grande.bin", grande},
    };
}

const Arvore C_ANTIGA = copia("0.5.0"), C_ATUAL = copia("1.0.0"), C_NOVA = copia("2.0.0");

// Which of the known copies a folder holds, byte for byte: "0.5.0", "1.0.0", "2.0.0", "" when absent,
// else how much of what it holds.
std::string qual(const Arvore& arvore, const std::vector<std::pair<std::string, Arvore>>& outras = {}) {
    if (arvore.empty()) return "";
    for (const auto& [nome, conhecida] :
         {std::pair<std::string, const Arvore&>{"0.5.0", C_ANTIGA}, {"1.0.0", C_ATUAL}, {"2.0.0", C_NOVA}})
        if (arvore == conhecida) return nome;
    for (const auto& [nome, conhecida] : outras)
        if (arvore == conhecida) return nome;
    return "another tree of " + std::to_string(arvore.size()) + " entries";
}
std::string qual(const std::optional<Arvore>& arvore) {
    return arvore ? qual(*arvore) : "";
}

using testes::Volume;

enum class Operacao { trocar, trocar_sem_atual, voltar };

struct Cenario {
    std::string nome;
    Operacao operacao;
    bool outro_volume;  // the extensions folder on a file system of its own
    bool com_guardada;  // an older kept copy is there
};

void PrintTo(const Cenario& c, std::ostream* os) {
    *os << c.nome;
}

// What is left in a temporary folder, for the failure message.
std::string conteudo(const fs::path& pasta) {
    std::string nomes;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(pasta, ec)) nomes += " " + e.path().filename().string();
    return nomes;
}

std::string nome_cenario(const ::testing::TestParamInfo<Cenario>& info) {
    return info.param.nome;
}

class TrocaSobFalhas : public ::testing::TestWithParam<Cenario> {
  protected:
    void SetUp() override {
        extensoes = *pasta_extensoes_usuario();
        destino = extensoes / BUNDLE;
        caminhos = caminhos_item(core::pasta_dados(), BUNDLE, "");
        if (GetParam().outro_volume) {
            volume.emplace(extensoes, "64m");
            if (!volume->montado()) GTEST_SKIP() << "cannot mount a second volume here: " << volume->erro();
        }
    }
    void TearDown() override {
        plataforma::definir_gancho_arquivo({});
        limpar();
        volume.reset();
        fs::remove_all(pasta_travas());
    }
    void limpar() {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(extensoes, ec)) fs::remove_all(e.path());
        fs::remove_all(core::pasta_dados());
    }

    // Before: what the operation starts from. Trocar: the current copy, the new one in staging and,
    // when asked, an older kept one. Voltar: the new copy current and the current one kept.
    void preparar() {
        limpar();
        switch (GetParam().operacao) {
            case Operacao::trocar:
                criar_arvore(destino, C_ATUAL);
                criar_arvore(caminhos.staging, C_NOVA);
                if (GetParam().com_guardada) criar_arvore(caminhos.anterior, C_ANTIGA);
                break;
            case Operacao::trocar_sem_atual:
                criar_arvore(caminhos.staging, C_NOVA);
                if (GetParam().com_guardada) criar_arvore(caminhos.anterior, C_ANTIGA);
                break;
            case Operacao::voltar:
                criar_arvore(destino, C_NOVA);
                criar_arvore(caminhos.anterior, C_ATUAL);
                break;
        }
    }
    // What stood in the extensions folder before, and what the kept place held.
    std::optional<Arvore> antes() const {
        return GetParam().operacao == Operacao::trocar_sem_atual ? std::nullopt
               : GetParam().operacao == Operacao::voltar         ? std::optional(C_NOVA)
                                                                 : std::optional(C_ATUAL);
    }
    std::optional<Arvore> guardada_antes() const {
        if (GetParam().operacao == Operacao::voltar) return C_ATUAL;
        return GetParam().com_guardada ? std::optional(C_ANTIGA) : std::nullopt;
    }
    const Arvore& depois() const { return GetParam().operacao == Operacao::voltar ? C_ATUAL : C_NOVA; }

    std::vector<std::string> argumentos(unsigned long morrer_em) const {
        std::vector<std::string> a{"ajudante_troca", std::to_string(morrer_em)};
        if (GetParam().operacao == Operacao::voltar)
            a.insert(a.end(), {"voltar", BUNDLE});
        else
            a.insert(a.end(),
                     {"trocar", caminhos.staging.string(), destino.string(), caminhos.anterior.string()});
        return a;
    }
    Resultado<void> executar() const {
        if (GetParam().operacao == Operacao::voltar) return voltar_anterior(BUNDLE);
        return trocar_versao(caminhos.staging, destino, caminhos.anterior);
    }

    // The extensions folder never shows part of a copy, whatever moment it is looked at.
    void conferir_pasta_das_extensoes(const std::string& quando) const {
        const Arvore agora = ler_arvore(destino);
        const bool inteira = agora.empty() ? !fs::exists(destino) : (agora == C_ATUAL || agora == C_NOVA);
        EXPECT_TRUE(inteira) << quando << ": the extensions folder holds part of a copy";
        for (const auto& copia_listada : ler_pasta_extensoes(extensoes, LOCAL_USUARIO))
            EXPECT_EQ(copia_listada.pasta, BUNDLE) << quando;
        EXPECT_FALSE(fs::exists(extensoes / PASTA_TEMP / "CSXS")) << quando;
    }

    // One whole copy in place, old or new, and the kept copy that goes with it; no temporary folder.
    void conferir_fim(const std::string& quando) const {
        const Arvore agora = ler_arvore(destino);
        if (agora == depois()) {
            // Done: the replaced copy is the kept one (with nothing replaced, the older kept copy stays).
            EXPECT_EQ(qual(ler_arvore(caminhos.anterior)), antes() ? qual(antes()) : qual(guardada_antes()))
                << quando;
        } else {
            // Undone: exactly what there was.
            EXPECT_EQ(qual(agora), qual(antes())) << quando << ": neither the old copy nor the new one";
            EXPECT_EQ(qual(ler_arvore(caminhos.anterior)), qual(guardada_antes())) << quando;
        }
        EXPECT_FALSE(fs::exists(extensoes / PASTA_TEMP)) << quando << conteudo(extensoes / PASTA_TEMP);
        EXPECT_FALSE(fs::exists(caminhos.anterior.parent_path() / PASTA_TEMP))
            << quando << conteudo(caminhos.anterior.parent_path() / PASTA_TEMP);
    }

    // How many file operations the whole operation makes.
    unsigned long contar_operacoes() {
        preparar();
        unsigned long total = 0;
        plataforma::definir_gancho_arquivo([&](plataforma::OperacaoArquivo, const fs::path&) {
            ++total;
            return std::error_code();
        });
        auto r = executar();
        plataforma::definir_gancho_arquivo({});
        EXPECT_TRUE(r) << r.error().texto;
        EXPECT_EQ(qual(ler_arvore(destino)), qual(depois()));
        return total;
    }

    fs::path extensoes, destino;
    CaminhosItem caminhos;
    std::optional<Volume> volume;
};

TEST_P(TrocaSobFalhas, CadaOperacaoQueFalhaDeixaTudoComoEstava) {
    const unsigned long total = contar_operacoes();
    ASSERT_GT(total, 3u);
    const std::errc erros[] = {std::errc::no_space_on_device, std::errc::permission_denied,
                               std::errc::device_or_resource_busy};
    for (unsigned long n = 1; n <= total; ++n) {
        const std::string quando =
            "failure at operation " + std::to_string(n) + " of " + std::to_string(total);
        preparar();
        const std::error_code erro = std::make_error_code(erros[n % std::size(erros)]);
        unsigned long contadas = 0;
        plataforma::definir_gancho_arquivo([&](plataforma::OperacaoArquivo, const fs::path&) {
            return ++contadas == n ? erro : std::error_code();
        });
        auto r = executar();
        plataforma::definir_gancho_arquivo({});
        conferir_pasta_das_extensoes(quando);
        if (!r) {
            // Refused: everything exactly as before, and the real cause told.
            EXPECT_NE(r.error().texto.find(erro.message()), std::string::npos)
                << quando << ": " << r.error().texto;
            EXPECT_EQ(qual(ler_arvore(destino)), qual(antes())) << quando;
            EXPECT_EQ(qual(ler_arvore(caminhos.anterior)), qual(guardada_antes())) << quando;
        } else {
            EXPECT_EQ(qual(ler_arvore(destino)), qual(depois())) << quando;
        }
        // What a failure after the commit left behind is settled by the next run.
        ASSERT_TRUE(recuperar_troca(destino, caminhos.anterior)) << quando;
        conferir_fim(quando);
    }
}

TEST_P(TrocaSobFalhas, ProcessoMortoEmCadaPassoDeixaUmaCopiaInteira) {
    const unsigned long total = contar_operacoes();
    for (unsigned long n = 1; n <= total; ++n) {
        const std::string quando = "kill at operation " + std::to_string(n) + " of " + std::to_string(total);
        preparar();
        const pid_t pid = testes::iniciar(QV_AJUDANTE_TROCA, argumentos(n));
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << quando;
        conferir_pasta_das_extensoes(quando);

        // The next run settles what the killed one left.
        auto recuperada = recuperar_troca(destino, caminhos.anterior);
        ASSERT_TRUE(recuperada) << quando << ": " << recuperada.error().texto;
        conferir_pasta_das_extensoes(quando + ", recovered");
        conferir_fim(quando + ", recovered");

        // And the operation then goes through.
        if (GetParam().operacao != Operacao::voltar && !fs::exists(caminhos.staging))
            criar_arvore(caminhos.staging, C_NOVA);
        if (GetParam().operacao == Operacao::voltar && !fs::exists(caminhos.anterior)) continue;
        auto r = executar();
        ASSERT_TRUE(r) << quando << ": " << r.error().texto;
    }
    // Never killed: the helper counts the same steps and ends well.
    preparar();
    const pid_t pid = testes::iniciar(QV_AJUDANTE_TROCA, argumentos(0));
    EXPECT_EQ(testes::esperar(pid), 0);
    EXPECT_EQ(qual(ler_arvore(destino)), qual(depois()));
}

INSTANTIATE_TEST_SUITE_P(
    Cenarios, TrocaSobFalhas,
    ::testing::Values(Cenario{"TrocaMesmoVolume", Operacao::trocar, false, true},
                      Cenario{"TrocaMesmoVolumeSemGuardada", Operacao::trocar, false, false},
                      Cenario{"TrocaOutroVolume", Operacao::trocar, true, true},
                      Cenario{"TrocaOutroVolumeSemGuardada", Operacao::trocar, true, false},
                      Cenario{"PrimeiraInstalacaoOutroVolume", Operacao::trocar_sem_atual, true, true},
                      Cenario{"VoltarMesmoVolume", Operacao::voltar, false, true},
                      Cenario{"VoltarOutroVolume", Operacao::voltar, true, true}),
    nome_cenario);

// A copy fallback of a folder move (the extensions folder on another volume): each failed or killed
// step leaves the source whole, or the destination whole and the source gone.
TEST(MoverPastaSobFalhas, CopiaEntreVolumes) {
    const fs::path extensoes = *pasta_extensoes_usuario();
    Volume volume(extensoes, "64m");
    if (!volume.montado()) GTEST_SKIP() << "cannot mount a second volume here: " << volume.erro();
    const fs::path origem = extensoes / BUNDLE, destino = core::pasta_dados() / "anterior" / BUNDLE;
    auto preparar = [&] {
        fs::remove_all(origem);
        fs::remove_all(core::pasta_dados());
        criar_arvore(origem, C_ATUAL);
    };
    auto conferir = [&](const std::string& quando) {
        const bool na_origem = ler_arvore(origem) == C_ATUAL, no_destino = ler_arvore(destino) == C_ATUAL;
        EXPECT_TRUE(na_origem || no_destino) << quando;
        EXPECT_TRUE(na_origem || !fs::exists(origem)) << quando << ": part of the source left in place";
        EXPECT_TRUE(no_destino || !fs::exists(destino)) << quando << ": part of a copy at the destination";
    };
    unsigned long total = 0;
    preparar();
    plataforma::definir_gancho_arquivo([&](plataforma::OperacaoArquivo, const fs::path&) {
        ++total;
        return std::error_code();
    });
    ASSERT_TRUE(mover_pasta(origem, destino));
    plataforma::definir_gancho_arquivo({});
    for (unsigned long n = 1; n <= total; ++n) {
        const std::string quando = "step " + std::to_string(n) + " of " + std::to_string(total);
        preparar();
        unsigned long contadas = 0;
        plataforma::definir_gancho_arquivo([&](plataforma::OperacaoArquivo, const fs::path&) {
            return ++contadas == n ? std::make_error_code(std::errc::no_space_on_device) : std::error_code();
        });
        auto r = mover_pasta(origem, destino);
        plataforma::definir_gancho_arquivo({});
        conferir("failure at " + quando);
        if (!r && !fs::exists(destino)) {
            EXPECT_EQ(qual(ler_arvore(origem)), qual(C_ATUAL)) << quando;
        }
        EXPECT_FALSE(fs::exists(destino.parent_path() / PASTA_TEMP)) << quando;

        preparar();
        const pid_t pid = testes::iniciar(QV_AJUDANTE_TROCA,
                                          {"ajudante_troca", std::to_string(n), "mover", origem, destino});
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << quando;
        conferir("kill at " + quando);
    }
    fs::remove_all(origem);
    fs::remove_all(core::pasta_dados());
}

// A full extensions volume during the copy of the new version: the message says so, and the current
// and kept copies are exactly as they were, with no part of the new copy left.
TEST(TrocaDiscoCheio, ExtensoesSemEspaco) {
    const fs::path extensoes = *pasta_extensoes_usuario();
    Volume volume(extensoes, "256k");
    if (!volume.montado()) GTEST_SKIP() << "cannot mount a small volume here: " << volume.erro();
    const fs::path destino = extensoes / BUNDLE;
    const auto caminhos = caminhos_item(core::pasta_dados(), BUNDLE, "");
    fs::remove_all(core::pasta_dados());
    const Arvore grande = copia("3.0.0", 600'000);
    criar_arvore(destino, C_ATUAL);
    criar_arvore(caminhos.anterior, C_ANTIGA);
    criar_arvore(caminhos.staging, grande);

    auto r = trocar_versao(caminhos.staging, destino, caminhos.anterior);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().texto.find(std::make_error_code(std::errc::no_space_on_device).message()),
              std::string::npos)
        << r.error().texto;
    EXPECT_EQ(qual(ler_arvore(destino)), qual(C_ATUAL));
    EXPECT_EQ(qual(ler_arvore(caminhos.anterior)), qual(C_ANTIGA));
    EXPECT_TRUE(ler_arvore(caminhos.staging) == grande);
    EXPECT_FALSE(fs::exists(extensoes / PASTA_TEMP));
    fs::remove_all(destino);
    fs::remove_all(core::pasta_dados());
}

}  // namespace
}  // namespace quintaver::extensions
