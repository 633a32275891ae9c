// Two elevated runs at once on one machine-wide folder, as two user sessions (or a double click) start
// them: two installs of one effect, two all-users take-overs of one bundle, and the removal of one effect
// during the install of another. Each case first makes the runs meet at the steps where they would
// collide, through signal and wait rules on the helper program's file seam, so the meeting never depends
// on speed; then it starts the real program twice at once for more rounds. After every round no copy is
// mixed or lost, and a run reports success only when the folder holds what it put there.

#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apoio/ambiente.h"
#include "apoio/codificacao.h"
#include "apoio/processo_teste.h"
#include "extensions/local.h"
#include "plataforma/linux/interno.h"

namespace quintaver::extensions {
namespace {

namespace fs = std::filesystem;
using testes::existe;

constexpr int RODADAS_LIVRES = 30;
const std::string NENHUMA = "-";
const std::string BUNDLE = "com.quintaver.legendas";

// One version of an effect: its version text and its plug-ins' bytes, unlike any other version's.
struct Versao {
    std::string pasta;
    std::string texto;
    std::map<std::string, std::string> arquivos;
    std::string lista() const {
        std::string r;
        for (const auto& [nome, bytes] : arquivos) r += (r.empty() ? "" : ",") + nome;
        return r;
    }
};

Versao versao(const std::string& pasta, const std::string& texto) {
    Versao v{pasta, texto, {}};
    for (const std::string& nome : {"Quintaver" + pasta + ".aex", "Quintaver" + pasta + "Ruido.aex"})
        v.arquivos[nome] =
            nome + " " + texto + std::string(20000, static_cast<char>('a' + texto.back() % 26));
    return v;
}

const Versao ANTIGA = versao("Tremor", "3.0.3"), PRIMEIRA = versao("Tremor", "3.0.4"),
             SEGUNDA = versao("Tremor", "3.0.5"), BRILHO = versao("Brilho", "1.0.0");

std::string pasta_de(const Versao& v) {
    return (pasta_efeitos() / v.pasta).string();
}

// Which of these whole versions the effect's folder holds: its text, NENHUMA when none of its files is
// there, else "a mix".
std::string qual(const std::string& pasta, const std::vector<const Versao*>& versoes) {
    const fs::path caminho = pasta_efeitos() / pasta;
    const auto lido = [&](const std::string& nome) {
        return existe(caminho / nome) ? std::optional(testes::ler_arquivo(caminho / nome)) : std::nullopt;
    };
    bool algum = existe(caminho / "versao.txt");
    for (const auto& [nome, bytes] : versoes.front()->arquivos) algum = algum || existe(caminho / nome);
    if (!algum) return NENHUMA;
    for (const Versao* v : versoes) {
        bool igual = lido("versao.txt") == v->texto;
        for (const auto& [nome, bytes] : v->arquivos) igual = igual && lido(nome) == bytes;
        if (igual) return v->texto;
    }
    return "a mix";
}

// What else the folder holds besides the effect's own files.
std::vector<std::string> restos(const Versao& v) {
    std::vector<std::string> nomes;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(pasta_de(v), ec)) {
        const std::string nome = e.path().filename().string();
        if (nome != "versao.txt" && !v.arquivos.contains(nome)) nomes.push_back(nome);
    }
    return nomes;
}

testes::Arvore copia(const std::string& bundle, const std::string& marca) {
    return {{"CSXS", "/"},
            {"CSXS/manifest.xml", "<ExtensionManifest ExtensionBundleId=\"" + bundle + "\"/>"},
            {"js", "/"},
            {"js/main.js", "// " + marca + std::string(5000, 'x')}};
}

class DuasExecucoes : public ::testing::Test {
  protected:
    DuasExecucoes()
        : programas_("ProgramW6432", (raiz_.caminho() / "pf").string()),
          comuns_("CommonProgramFiles(x86)", (raiz_.caminho() / "comuns").string()) {
        for (const Versao* v : {&ANTIGA, &PRIMEIRA, &SEGUNDA, &BRILHO}) {
            const fs::path pacote = raiz_.caminho() / (v->pasta + "-" + v->texto + ".zip");
            int erro = 0;
            zip_t* z = zip_open(pacote.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
            for (const auto& [nome, bytes] : v->arquivos)
                zip_file_add(z, nome.c_str(), zip_source_buffer(z, bytes.data(), bytes.size(), 0), 0);
            EXPECT_EQ(zip_close(z), 0);
            argumentos_[v] = {"--efeito-instalar",
                              pacote.string(),
                              testes::sha256_hex(testes::ler_arquivo(pacote)),
                              v->pasta,
                              v->texto,
                              v->lista()};
        }
        comum_ = *pasta_extensoes_comum();
        guarda_ = comum_.parent_path() / "quintaver-anterior";
    }

    // The mode's arguments after the executable's path.
    std::vector<std::string> instalar(const Versao& v) { return argumentos_.at(&v); }
    static std::vector<std::string> remover(const Versao& v) {
        return {"--efeito-remover", v.pasta, v.lista()};
    }
    static std::vector<std::string> retirar() { return {"--extensao-retirar-comum", BUNDLE}; }

    // A fresh folder of signals for one round; the path of one of them.
    void novos_sinais() {
        fs::remove_all(raiz_.caminho() / "sinais");
        fs::create_directories(raiz_.caminho() / "sinais");
    }
    std::string sinal(const std::string& nome) const { return (raiz_.caminho() / "sinais" / nome).string(); }

    // The effects as a round starts: these versions installed, nothing else.
    void preparar(const std::vector<const Versao*>& instaladas) {
        fs::remove_all(raiz_.caminho() / "pf");
        for (const Versao* v : instaladas) {
            for (const auto& [nome, bytes] : v->arquivos)
                testes::gravar_arquivo(pasta_de(*v) + "/" + nome, bytes);
            testes::gravar_arquivo(pasta_de(*v) + "/versao.txt", v->texto);
        }
    }

    // The helper program runs the mode with these fault and meeting rules (falhas_arquivo.h). The second
    // run is started first, so the meeting never relies on the order of starts.
    std::pair<int, int> com_regras(const std::string& regras_a, const std::vector<std::string>& a,
                                   const std::string& regras_b, const std::vector<std::string>& b) {
        auto linha = [](const std::string& regras, const std::vector<std::string>& modo) {
            std::vector<std::string> r{"ajudante_efeitos", regras};
            r.insert(r.end(), modo.begin(), modo.end());
            return r;
        };
        const pid_t pid_b = testes::iniciar(QV_AJUDANTE_EFEITOS, linha(regras_b, b));
        const pid_t pid_a = testes::iniciar(QV_AJUDANTE_EFEITOS, linha(regras_a, a));
        const int status_a = testes::esperar(pid_a);
        // The second run may wait for this: it goes on only once the first has ended.
        testes::gravar_arquivo(sinal("a-terminou"), "");
        return {status_a, testes::esperar(pid_b)};
    }

    // The real program twice at once, each with its whole exit status.
    static std::pair<int, int> juntos(const std::vector<std::string>& a, const std::vector<std::string>& b) {
        int status[2] = {-1, -1};
        auto rodar = [](const std::vector<std::string>& modo, int& saida) {
            auto r = plataforma::interno::executar_elevado(QV_EXECUTAVEL, modo, true);
            saida = r ? static_cast<int>(*r) : -2;
        };
        std::thread primeira(rodar, std::cref(a), std::ref(status[0]));
        rodar(b, status[1]);
        primeira.join();
        return {status[0], status[1]};
    }

    // The all-users folder as a take-over starts: the bundle's copy and another product's, and maybe an
    // older copy already in the guard folder.
    void preparar_comum(bool guarda_antiga) {
        fs::remove_all(raiz_.caminho() / "comuns");
        testes::criar_arvore(comum_ / BUNDLE, copia(BUNDLE, "atual"));
        testes::criar_arvore(comum_ / "com.quintaver.cortes", copia("com.quintaver.cortes", "outro produto"));
        if (guarda_antiga) testes::criar_arvore(guarda_ / BUNDLE, copia(BUNDLE, "antiga"));
    }
    // After both take-overs succeeded: the copy whole in the guard folder and gone from the all-users one.
    void conferir_comum(const std::string& quando) {
        EXPECT_FALSE(existe(comum_ / BUNDLE)) << quando;
        EXPECT_TRUE(testes::ler_arvore(guarda_ / BUNDLE) == copia(BUNDLE, "atual"))
            << quando << ": the copy is lost or mixed";
        EXPECT_TRUE(testes::ler_arvore(comum_ / "com.quintaver.cortes") ==
                    copia("com.quintaver.cortes", "outro produto"))
            << quando << ": another product's copy was touched";
    }

    testes::PastaTemporaria raiz_;
    testes::VariavelTemporaria programas_, comuns_;
    std::map<const Versao*, std::vector<std::string>> argumentos_;
    fs::path comum_, guarda_;
};

// The first install holds before its commit until the second has staged its own files (or waits for the
// first one's change), and the second commits only once the first ended; then free rounds.
TEST_F(DuasExecucoes, DuasInstalacoesDoMesmoEfeito) {
    const std::string registro = "criar_arquivo:/troca.json.novo:";
    const std::string regras_a =
        "sinalizar:antes:" + registro + sinal("a") + ";esperar:" + registro + sinal("b");
    const std::string regras_b =
        "esperar:travar:/Tremor.lock:" + sinal("a") + ";sinalizar:antes:travar:/Tremor.lock:" + sinal("b") +
        ";esperar:criar_pastas:/Quintaver/Tremor:" + sinal("a") + ";sinalizar:antes:" + registro +
        sinal("b") + ";esperar:" + registro + sinal("a-terminou");
    const std::vector<const Versao*> todas{&ANTIGA, &PRIMEIRA, &SEGUNDA};
    for (const bool havia : {false, true}) {
        const std::string quando = havia ? "over 3.0.3" : "first install";
        preparar(havia ? std::vector{&ANTIGA} : std::vector<const Versao*>{});
        novos_sinais();
        const auto [a, b] = com_regras(regras_a, instalar(PRIMEIRA), regras_b, instalar(SEGUNDA));
        EXPECT_EQ(a, 0) << quando;
        EXPECT_EQ(b, 0) << quando;
        EXPECT_EQ(qual("Tremor", todas), SEGUNDA.texto) << quando << ": the later run's version, whole";
        EXPECT_EQ(restos(SEGUNDA), std::vector<std::string>{}) << quando;
    }
    for (int rodada = 0; rodada < RODADAS_LIVRES; ++rodada) {
        const std::string quando = "free round " + std::to_string(rodada);
        preparar(rodada % 2 ? std::vector{&ANTIGA} : std::vector<const Versao*>{});
        const auto [a, b] = juntos(instalar(PRIMEIRA), instalar(SEGUNDA));
        EXPECT_EQ(a, 0) << quando;
        EXPECT_EQ(b, 0) << quando;
        const std::string agora = qual("Tremor", todas);
        EXPECT_TRUE(agora == PRIMEIRA.texto || agora == SEGUNDA.texto) << quando << ": " << agora;
        EXPECT_EQ(restos(SEGUNDA), std::vector<std::string>{}) << quando;
    }
}

// The first take-over holds before its move until the second has listed the copy (or waits for the first
// one's change); the second looks at the guard folder only once the first ended; then free rounds.
TEST_F(DuasExecucoes, DuasRetiradasDoMesmoBundle) {
    const std::string trava = "travar:/" + BUNDLE + ".lock:", lista = "listar:/CEP/extensions:";
    const std::string regras_a = "sinalizar:antes:" + lista + sinal("a") + ";esperar:renomear:/extensions/" +
                                 BUNDLE + ":" + sinal("b");
    const std::string regras_b = "esperar:" + trava + sinal("a") + ";sinalizar:antes:" + trava + sinal("b") +
                                 ";esperar:" + lista + sinal("a") + ";sinalizar:depois:" + lista +
                                 sinal("b") + ";esperar:examinar:/quintaver-anterior/" + BUNDLE + ":" +
                                 sinal("a-terminou");
    for (const bool guarda_antiga : {false, true}) {
        const std::string quando = guarda_antiga ? "over an older guard copy" : "into an empty guard";
        preparar_comum(guarda_antiga);
        novos_sinais();
        const auto [a, b] = com_regras(regras_a, retirar(), regras_b, retirar());
        EXPECT_EQ(a, 0) << quando;
        EXPECT_EQ(b, 0) << quando;
        conferir_comum(quando);
    }
    for (int rodada = 0; rodada < RODADAS_LIVRES; ++rodada) {
        const std::string quando = "free round " + std::to_string(rodada);
        preparar_comum(rodada % 2 == 1);
        const auto [a, b] = juntos(retirar(), retirar());
        EXPECT_EQ(a, 0) << quando;
        EXPECT_EQ(b, 0) << quando;
        conferir_comum(quando);
    }
}

// A removal takes the effects root away when it finds it empty, which it is for a moment while another
// effect's install creates its folder: that install makes it again. First the answer the system gives
// then, on one run; then both runs meet at those two steps, round after round.
TEST_F(DuasExecucoes, RemocaoDeUmEfeitoDuranteInstalacaoDeOutro) {
    preparar({});
    EXPECT_EQ(testes::rodar(QV_AJUDANTE_EFEITOS,
                            [&] {
                                std::vector<std::string> a{"ajudante_efeitos",
                                                           "falhar:criar_pastas:/Quintaver/Tremor:ENOENT:1"};
                                const auto modo = instalar(SEGUNDA);
                                a.insert(a.end(), modo.begin(), modo.end());
                                return a;
                            }()),
              0);
    EXPECT_EQ(qual("Tremor", {&SEGUNDA}), SEGUNDA.texto);

    const std::string raiz = "remover_vazia:/MediaCore/Quintaver:", pasta = "criar_pastas:/Quintaver/Tremor:";
    const std::string regras_remocao =
        "sinalizar:antes:" + raiz + sinal("a") + ";esperar:" + raiz + sinal("b");
    const std::string regras_instalacao =
        "sinalizar:antes:" + pasta + sinal("b") + ";esperar:" + pasta + sinal("a");
    for (int rodada = 0; rodada < 2 * RODADAS_LIVRES; ++rodada) {
        const std::string quando = "round " + std::to_string(rodada);
        preparar({&BRILHO});
        novos_sinais();
        const auto [remocao, instalacao] =
            com_regras(regras_remocao, remover(BRILHO), regras_instalacao, instalar(SEGUNDA));
        EXPECT_EQ(remocao, 0) << quando;
        EXPECT_EQ(instalacao, 0) << quando;
        EXPECT_EQ(qual("Brilho", {&BRILHO}), NENHUMA) << quando;
        EXPECT_EQ(qual("Tremor", {&SEGUNDA}), SEGUNDA.texto) << quando;
    }
}

// A run that finds another one's change of the same effect or bundle going on past its wait changes
// nothing and says so with its own status.
TEST_F(DuasExecucoes, EsperaQuePassaDoLimiteEhOcupado) {
    preparar({&ANTIGA});
    preparar_comum(false);
    struct Caso {
        std::string regra;
        std::vector<std::string> modo;
        int status;
    };
    const std::vector<Caso> casos = {
        {"falhar:travar:/Tremor.lock:ETIMEDOUT", instalar(SEGUNDA), 116},
        {"falhar:travar:/Tremor.lock:ETIMEDOUT", remover(ANTIGA), 16},
        {"falhar:travar:/" + BUNDLE + ".lock:ETIMEDOUT", retirar(), 16},
    };
    for (const auto& c : casos) {
        std::vector<std::string> a{"ajudante_efeitos", c.regra};
        a.insert(a.end(), c.modo.begin(), c.modo.end());
        EXPECT_EQ(testes::rodar(QV_AJUDANTE_EFEITOS, a), c.status) << c.modo[0];
        EXPECT_EQ(qual("Tremor", {&ANTIGA}), ANTIGA.texto) << c.modo[0];
        EXPECT_EQ(restos(ANTIGA), std::vector<std::string>{}) << c.modo[0];
        EXPECT_TRUE(testes::ler_arvore(comum_ / BUNDLE) == copia(BUNDLE, "atual")) << c.modo[0];
    }
}

}  // namespace
}  // namespace quintaver::extensions
