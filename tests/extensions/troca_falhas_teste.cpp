// The swap, the folder moves and the commands that use them under faults: every file operation failed in
// turn (through plataforma's seams; a removal of a folder stopped halfway first), a real process killed at
// every step, the extensions folder on another volume, and a full disk. After each, the extensions folder
// holds one whole copy, byte for byte, and the kept copy is intact.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "apoio/ambiente.h"
#include "apoio/emissor.h"
#include "apoio/estado_no_site.h"
#include "apoio/processo_teste.h"
#include "apoio/site_simulado.h"
#include "core/dados.h"
#include "core/fila.h"
#include "core/i18n.h"
#include "extensions/conferencia.h"
#include "extensions/conferir.h"
#include "extensions/falhas_arquivo.h"
#include "extensions/instalar.h"
#include "extensions/local.h"
#include "extensions/pacotes_site.h"
#include "extensions/pastas.h"
#include "extensions/retirar.h"
#include "extensions/volume_teste.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {
namespace {

namespace fs = std::filesystem;

const std::string BUNDLE = "com.quintaver.a";
const std::string PASTA_TEMP = ".quintaver-temp";

using testes::Arvore;
using testes::criar_arvore;
using testes::ler_arvore;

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
        Resultado<void> r;
        unsigned long total = 0;
        {
            testes::PassosArquivo passos;
            r = executar();
            total = passos.contados();
        }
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
        Resultado<void> r;
        {
            testes::PassosArquivo passos(n, testes::Falta::falhar, erro);
            r = executar();
        }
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
    {
        testes::PassosArquivo passos;
        ASSERT_TRUE(mover_pasta(origem, destino));
        total = passos.contados();
    }
    for (unsigned long n = 1; n <= total; ++n) {
        const std::string quando = "step " + std::to_string(n) + " of " + std::to_string(total);
        preparar();
        Resultado<void> r;
        const fs::path temp = destino.parent_path() / PASTA_TEMP;
        bool falhou_na_temp = false;
        {
            testes::PassosArquivo passos(n, testes::Falta::falhar,
                                         std::make_error_code(std::errc::no_space_on_device));
            r = mover_pasta(origem, destino);
            falhou_na_temp = passos.caminho_falho() == temp.string();
        }
        conferir("failure at " + quando);
        if (!r && !fs::exists(destino)) {
            EXPECT_EQ(qual(ler_arvore(origem)), qual(C_ATUAL)) << quando;
        }
        // Only a failed step on the temporary folder itself (its removal once emptied, say) may leave
        // it, and empty.
        if (fs::exists(temp)) {
            EXPECT_TRUE(falhou_na_temp) << quando;
            EXPECT_TRUE(fs::is_empty(temp)) << quando;
        }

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

// ---- Whole commands under faults ----------------------------------------------------------------------
//
// An update (same volume and across volumes, with and without a kept copy), an uninstall, a roll back and
// the post-update check's automatic roll back, run as the commands run, with every file step failed in
// turn and killed in turn, then what comes next: a restart (the start's settling and no other operation),
// the post-update check rolling back a refused copy, and one more roll back. After each: the answer is
// success exactly when the change is in place, and stays so through the restart; the extensions folder
// holds one whole version; the watch record, when there is one, names the installed copy and the kept
// one; no queued slug or other watch record is lost; after the restart nothing temporary, staged or
// downloaded is left; and no operation is refused by a lock that the program itself left.

const std::string SLUG = "cortes", PRODUTO = "com.quintaver.cortes";
const std::string TEXTO_TRAVA = "A atualização automática do painel está trocando esta extensão agora.";

enum class Comando { atualizar, desinstalar, voltar, conferir };

struct CenarioComando {
    std::string nome;
    Comando comando;
    bool outro_volume;
    bool com_guardada;  // a kept copy is there before
};

void PrintTo(const CenarioComando& c, std::ostream* os) {
    *os << c.nome;
}

std::string nome_cenario_comando(const ::testing::TestParamInfo<CenarioComando>& info) {
    return info.param.nome;
}

// Another product's watch record, and the queue around this product: none of it may be lost.
const Conferencia OUTRO_REGISTRO{"paleta", "com.quintaver.paleta", "2.0.0", "1.0.0", 5, 1, false};
const std::vector<std::string> FILA{"legendas", SLUG, "paleta"};

class ComandosSobFalhas : public ::testing::TestWithParam<CenarioComando> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim.ativo()) << sim.erro_inicio();
        testes::ligar_ao_site(estado_site, sim.base());
        cookie = std::string(testes::SiteSimulado::NOME_COOKIE) + "=" + sim.criar_sessao();
        estado_site.cookies->guardar("localhost", "/", true, cookie);
        extensoes = *pasta_extensoes_usuario();
        destino = extensoes / PRODUTO;
        caminhos = caminhos_item(core::pasta_dados(), PRODUTO, "");
        versoes = testes::arvores_dos_pacotes(sim, pacotes.caminho(), SLUG, {"1.7.0", "1.8.0", "1.9.0"});
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(sim.definir_versao(SLUG, "1.9.0"));
        if (GetParam().outro_volume) {
            volume.emplace(extensoes, "64m");
            if (!volume->montado()) GTEST_SKIP() << "cannot mount a second volume here: " << volume->erro();
        }
    }
    void TearDown() override {
        limpar();
        volume.reset();
    }
    void limpar() {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(extensoes, ec)) fs::remove_all(e.path());
        fs::remove_all(core::pasta_dados());
        fs::remove_all(pasta_travas());
        fs::remove(log_cep(), ec);
    }
    static fs::path log_cep() { return plataforma::pasta_temporaria() / "CEP_9.log"; }

    // Version 1.8.0 installed and watched, 1.7.0 kept (when the scenario has a kept copy), the product
    // queued between two others, and another product watched.
    void preparar() {
        limpar();
        criar_arvore(destino, versoes.at("1.8.0"));
        std::optional<std::string> anterior;
        if (GetParam().com_guardada) {
            criar_arvore(caminhos.anterior, versoes.at("1.7.0"));
            anterior = "1.7.0";
        }
        ASSERT_TRUE(gravar_conferencias(
            {OUTRO_REGISTRO, {SLUG, PRODUTO, "1.8.0", anterior, core::agora_ms() - 1000, 0, false}}));
        ASSERT_TRUE(core::gravar_fila(core::caminho_fila(), FILA));
        if (GetParam().comando == Comando::conferir) recusar_instalada();
    }
    // The host's CEP log refusing the installed copy.
    static void recusar_instalada() {
        testes::gravar_arquivo(log_cep(), "Signature verification failed: " + PRODUTO + "\n");
    }

    core::RespostaComando executar() {
        switch (GetParam().comando) {
            case Comando::atualizar:
                return instalar(estado_site, emissor, SLUG);
            case Comando::desinstalar:
                return desinstalar(estado, emissor, SLUG);
            case Comando::voltar:
                return voltar_versao(estado, emissor, SLUG);
            case Comando::conferir: {
                // Its answer is the notice: "voltou" when it rolled the refused copy back.
                estado.avisos.trocar({});
                conferir_atualizacoes(estado, emissor, false);
                const auto avisos = estado.avisos.ler();
                if (avisos.size() == 1 && avisos[0].tipo == "voltou") return nullptr;
                return tl::unexpected(core::erro_comando(avisos.empty() ? "no notice" : avisos[0].texto));
            }
        }
        return nullptr;
    }
    // The command's change is on disk.
    bool em_lugar() const {
        const std::string instalada = versao_de(destino);
        switch (GetParam().comando) {
            case Comando::atualizar:
                return instalada == "1.9.0";
            case Comando::desinstalar:
                return instalada.empty();
            case Comando::voltar:
            case Comando::conferir:
                return instalada == "1.7.0";
        }
        return false;
    }
    std::vector<std::string> argumentos(unsigned long morrer_em) const {
        std::vector<std::string> a{"ajudante_troca", std::to_string(morrer_em)};
        switch (GetParam().comando) {
            case Comando::atualizar:
                a.insert(a.end(),
                         {"instalar", SLUG, sim.base(), testes::SiteSimulado::ca().string(), cookie});
                break;
            case Comando::desinstalar:
                a.insert(a.end(), {"desinstalar", SLUG});
                break;
            case Comando::voltar:
                a.insert(a.end(), {"voltar_versao", SLUG});
                break;
            case Comando::conferir:
                a.push_back("conferir");
                break;
        }
        return a;
    }

    // The known version a folder holds byte for byte; "" when absent; else a description of the rest.
    std::string versao_de(const fs::path& pasta) const {
        const Arvore arvore = ler_arvore(pasta);
        if (arvore.empty()) return fs::exists(fs::symlink_status(pasta)) ? "an empty folder" : "";
        for (const auto& [versao, conhecida] : versoes)
            if (arvore == conhecida) return versao;
        return "part of a copy (" + std::to_string(arvore.size()) + " entries)";
    }
    std::optional<Conferencia> registro_do_produto() const {
        for (const auto& c : ler_conferencias())
            if (c.bundle == PRODUTO) return c;
        return std::nullopt;
    }

    // A watch record describes the disk: the installed copy and the kept one (none when none is kept).
    void conferir_registro(const std::string& quando) const {
        const auto registro = registro_do_produto();
        if (!registro) return;
        EXPECT_EQ(registro->versao, versao_de(destino))
            << quando << ": the record watches a version that is not installed";
        const std::string guardada = versao_de(caminhos.anterior);
        EXPECT_EQ(registro->anterior.value_or(""), guardada)
            << quando << ": the record names another kept copy than the one there";
    }

    // What holds at any moment, even right after a kill.
    void conferir_sempre(const std::string& quando) const {
        const std::string instalada = versao_de(destino), guardada = versao_de(caminhos.anterior);
        EXPECT_TRUE(instalada.empty() || versoes.contains(instalada))
            << quando << ": the extensions folder holds " << instalada;
        EXPECT_TRUE(guardada.empty() || versoes.contains(guardada))
            << quando << ": the kept copy is " << guardada;
        for (const auto& copia : ler_pasta_extensoes(extensoes, LOCAL_USUARIO))
            EXPECT_EQ(copia.pasta, PRODUTO) << quando << ": the host would load " << copia.pasta;
        conferir_registro(quando);
        // No queued slug or other product's record is lost.
        const auto fila = core::ler_fila();
        for (const char* outro : {"legendas", "paleta"})
            EXPECT_NE(std::find(fila.begin(), fila.end(), outro), fila.end()) << quando << ": " << outro;
        bool outro_registro = false;
        for (const auto& c : ler_conferencias())
            outro_registro =
                outro_registro || serializar_conferencias({c}) == serializar_conferencias({OUTRO_REGISTRO});
        EXPECT_TRUE(outro_registro) << quando << ": " << testes::ler_arquivo(caminho_conferir());
    }

    // After an operation or a recovery has run to its end: one whole version, the record's kept copy byte
    // for byte, nothing temporary, no lock left.
    void conferir_assentado(const std::string& quando) const {
        conferir_sempre(quando);
        // Only an uninstall leaves none; every other operation ends with a version in place.
        if (GetParam().comando != Comando::desinstalar) {
            EXPECT_FALSE(versao_de(destino).empty()) << quando << ": no version installed";
        }
        EXPECT_FALSE(fs::exists(extensoes / PASTA_TEMP)) << quando << conteudo(extensoes / PASTA_TEMP);
        EXPECT_FALSE(fs::exists(caminhos.anterior.parent_path() / PASTA_TEMP))
            << quando << conteudo(caminhos.anterior.parent_path() / PASTA_TEMP);
        EXPECT_FALSE(fs::exists(caminho_trava(PRODUTO))) << quando << ": the lock file is left";
        EXPECT_FALSE(fs::exists(caminhos.staging)) << quando << ": the staging folder is left";
        EXPECT_EQ(conteudo(core::pasta_dados() / "downloads"), "") << quando << ": downloads left";
    }

    // Right after the command: it answers success exactly when its change is in place; a failed update
    // keeps the product queued.
    void conferir_resposta(const core::RespostaComando& r, const std::string& quando) const {
        EXPECT_EQ(static_cast<bool>(r), em_lugar())
            << quando << ": answered " << (r ? "success" : "'" + r.error().mensagem + "'") << " with "
            << versao_de(destino) << " installed";
        if (r) return;
        const auto fila = core::ler_fila();
        if (GetParam().comando == Comando::atualizar) {
            EXPECT_NE(std::find(fila.begin(), fila.end(), SLUG), fila.end()) << quando;
        }
    }

    // What comes next: a restart, the post-update check refusing the installed version, one more roll back.
    // `sucesso`: the command's answer, when it gave one.
    void seguir(const std::string& quando, std::optional<bool> sucesso) {
        recuperar_extensoes();
        conferir_assentado(quando + ", restarted");
        if (sucesso) {
            EXPECT_EQ(em_lugar(), *sucesso) << quando << ": the restart changed the outcome";
        }

        testes::gravar_arquivo(log_cep(), "Signature verification failed: " + PRODUTO + "\n");
        testes::EmissorGravador avisos;
        estado.avisos.trocar({});
        conferir_atualizacoes(estado, avisos, false);
        fs::remove(log_cep());
        for (const auto& aviso : estado.avisos.ler())
            EXPECT_EQ(aviso.texto.find(core::traduzir(TEXTO_TRAVA)), std::string::npos)
                << quando << ": the check's roll back was refused by the program's own lock";
        conferir_assentado(quando + ", after the check");

        const bool guardada = fs::exists(caminhos.anterior);
        auto volta = voltar_versao(estado, emissor, SLUG);
        if (guardada) {
            EXPECT_TRUE(volta) << quando << ": " << volta.error().mensagem;
        } else {
            EXPECT_EQ(volta ? "" : volta.error().mensagem, core::traduzir("não há versão anterior guardada"))
                << quando;
        }
        conferir_assentado(quando + ", after one more roll back");
    }

    unsigned long contar_passos() {
        preparar();
        core::RespostaComando r = nullptr;
        unsigned long total = 0;
        {
            testes::PassosArquivo passos;
            r = executar();
            total = passos.contados();
        }
        EXPECT_TRUE(r) << r.error().mensagem;
        conferir_assentado("without faults");
        return total;
    }

    testes::SiteSimulado sim;
    site::Estado estado_site, estado;
    testes::EmissorGravador emissor;
    std::string cookie;
    testes::PastaTemporaria pacotes;
    std::map<std::string, Arvore> versoes;
    fs::path extensoes, destino;
    CaminhosItem caminhos;
    std::optional<Volume> volume;
};

TEST_P(ComandosSobFalhas, CadaPassoQueFalha) {
    const unsigned long total = contar_passos();
    ASSERT_GT(total, 3u);
    const std::errc erros[] = {std::errc::no_space_on_device, std::errc::permission_denied,
                               std::errc::io_error};
    for (unsigned long n = 1; n <= total; ++n) {
        preparar();
        const std::error_code erro = std::make_error_code(erros[n % std::size(erros)]);
        core::RespostaComando r = nullptr;
        std::string quando = "failure at step " + std::to_string(n) + " of " + std::to_string(total);
        {
            testes::PassosArquivo passos(n, testes::Falta::falhar, erro);
            r = executar();
            quando += " (" + passos.caminho_falho() + ")";
        }
        conferir_sempre(quando);
        conferir_resposta(r, quando);
        seguir(quando, static_cast<bool>(r));
        if (HasFatalFailure()) return;
    }
}

TEST_P(ComandosSobFalhas, CadaPassoMorto) {
    const unsigned long total = contar_passos();
    for (unsigned long n = 1; n <= total; ++n) {
        const std::string quando = "kill at step " + std::to_string(n) + " of " + std::to_string(total);
        preparar();
        const pid_t pid = testes::iniciar(QV_AJUDANTE_TROCA, argumentos(n));
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << quando;
        conferir_sempre(quando);
        seguir(quando, std::nullopt);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cenarios, ComandosSobFalhas,
    ::testing::Values(CenarioComando{"AtualizarMesmoVolume", Comando::atualizar, false, true},
                      CenarioComando{"AtualizarOutroVolume", Comando::atualizar, true, true},
                      CenarioComando{"AtualizarOutroVolumeSemGuardada", Comando::atualizar, true, false},
                      CenarioComando{"DesinstalarMesmoVolume", Comando::desinstalar, false, true},
                      CenarioComando{"DesinstalarOutroVolume", Comando::desinstalar, true, true},
                      CenarioComando{"VoltarMesmoVolume", Comando::voltar, false, true},
                      CenarioComando{"VoltarOutroVolume", Comando::voltar, true, true},
                      CenarioComando{"ConferirMesmoVolume", Comando::conferir, false, true},
                      CenarioComando{"ConferirOutroVolume", Comando::conferir, true, true}),
    nome_cenario_comando);

}  // namespace
}  // namespace quintaver::extensions
