// Effect installs, updates and removals under faults, all through plataforma's file seam: every file
// operation failed in turn (no space, access denied, in use), a real process killed before every step
// that changes a file, and a real process failed or killed at chosen steps; after each, the next install
// or removal runs once more with a second fault. After every run that ended, the effect folder
// holds one whole version byte for byte, versao.txt names it, and the exit status is a failure whenever
// the run did not put its version in place. Only a record of a change under way may stand for a moment
// between two versions, and only after a kill or a failed run; the effect list then offers the repair.

#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "apoio/ambiente.h"
#include "apoio/codificacao.h"
#include "apoio/processo_teste.h"
#include "extensions/falhas_arquivo.h"
#include "extensions/local.h"

namespace quintaver::extensions {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> NOMES{"A.aex", "B.aex", "C.aex"};
const std::string LISTA = "A.aex,B.aex,C.aex";
const std::string NENHUMA = "-";

// One version of the effect: its version text and its plug-ins' bytes, unlike any other version's.
struct Versao {
    std::string texto;
    std::map<std::string, std::string> arquivos;
};

Versao gerar(const std::string& texto) {
    Versao v{texto, {}};
    std::mt19937 gerador(static_cast<unsigned>(std::hash<std::string>{}(texto)));
    for (const auto& nome : NOMES) {
        std::string bytes(3000 + v.arquivos.size() * 500, '\0');
        for (char& c : bytes) c = static_cast<char>(gerador());
        v.arquivos[nome] = std::move(bytes);
    }
    return v;
}

const Versao V1 = gerar("1.0"), V2 = gerar("2.0");

using testes::existe;

// Which whole version the folder holds: its text, NENHUMA when none of its files is there, else a
// description of the mix.
std::string qual(const fs::path& pasta) {
    std::map<std::string, std::optional<std::string>> agora;
    bool algum = false;
    for (const auto& nome : NOMES) {
        if (existe(pasta / nome)) agora[nome] = testes::ler_arquivo(pasta / nome);
        algum = algum || agora[nome].has_value();
    }
    const std::optional<std::string> versao = existe(pasta / "versao.txt")
                                                  ? std::optional(testes::ler_arquivo(pasta / "versao.txt"))
                                                  : std::nullopt;
    if (!algum && !versao) return NENHUMA;
    for (const Versao* v : {&V1, &V2}) {
        bool igual = versao == v->texto;
        for (const auto& nome : NOMES) igual = igual && agora[nome] == v->arquivos.at(nome);
        if (igual) return v->texto;
    }
    std::string mistura = "a mix:";
    for (const auto& nome : NOMES) {
        std::string de = "absent";
        if (agora[nome])
            de = *agora[nome] == V1.arquivos.at(nome)   ? "1.0"
                 : *agora[nome] == V2.arquivos.at(nome) ? "2.0"
                                                        : "other bytes";
        mistura += " " + nome + "=" + de;
    }
    return mistura + " versao.txt=" + versao.value_or("absent");
}

// What else the folder holds besides the effect's files.
std::vector<std::string> restos(const fs::path& pasta) {
    std::vector<std::string> nomes;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(pasta, ec)) {
        const std::string nome = e.path().filename().string();
        if (nome != "versao.txt" && std::find(NOMES.begin(), NOMES.end(), nome) == NOMES.end())
            nomes.push_back(nome);
    }
    std::sort(nomes.begin(), nomes.end());
    return nomes;
}

// A ZIP archive of the version's plug-ins, written to `arquivo`; its bytes.
std::string gravar_pacote(const Versao& v, const fs::path& arquivo) {
    int erro = 0;
    zip_t* z = zip_open(arquivo.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    EXPECT_NE(z, nullptr);
    for (const auto& [nome, bytes] : v.arquivos) {
        zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        EXPECT_GE(zip_file_add(z, nome.c_str(), s, ZIP_FL_ENC_UTF_8), 0);
    }
    EXPECT_EQ(zip_close(z), 0);
    return testes::ler_arquivo(arquivo);
}

enum class Operacao { instalar, remover };

const std::errc ERROS[] = {std::errc::no_space_on_device, std::errc::permission_denied,
                           std::errc::device_or_resource_busy};

class EfeitoSobFalhas : public ::testing::Test {
  protected:
    EfeitoSobFalhas() : programas_("ProgramW6432", (temporaria_.caminho() / "pf").string()) {
        pacote_ = temporaria_.caminho() / "blur-2.0.zip";
        digest_ = testes::sha256_hex(gravar_pacote(V2, pacote_));
        catalogo_.slug = "blur";
        catalogo_.nome = "Blur";
        catalogo_.pasta = "Blur";
        catalogo_.arquivos = NOMES;
    }

    fs::path pasta() const { return pasta_efeitos() / "Blur"; }

    // The folder as a run starts from: nothing, or version 1.0 installed.
    void preparar(const std::string& inicio) {
        fs::remove_all(temporaria_.caminho() / "pf");
        if (inicio == NENHUMA) return;
        for (const auto& [nome, bytes] : V1.arquivos) testes::gravar_arquivo(pasta() / nome, bytes);
        testes::gravar_arquivo(pasta() / "versao.txt", V1.texto);
    }

    // The mode's arguments after the executable's own path.
    std::vector<std::string> argumentos(Operacao op) const {
        if (op == Operacao::instalar)
            return {"--efeito-instalar", pacote_.string(), digest_, "Blur", V2.texto, LISTA};
        return {"--efeito-remover", "Blur", LISTA};
    }
    static std::string alvo(Operacao op) { return op == Operacao::instalar ? V2.texto : NENHUMA; }
    // The status of a run whose file step failed with `erro`: the package that cannot be read is a bad
    // package; any other step answers with its kind of error.
    int status_de(Operacao op, std::errc erro) const {
        if (falhou_em_ == pacote_) return 112;
        const int codigo = erro == std::errc::device_or_resource_busy ? 15 : 13;
        return op == Operacao::instalar ? 100 + codigo : codigo;
    }

    int executar(Operacao op) {
        std::vector<std::string> a{"quintaver"};
        const auto resto = argumentos(op);
        a.insert(a.end(), resto.begin(), resto.end());
        return op == Operacao::instalar ? executar_modo_efeito_instalar(a) : executar_modo_efeito_remover(a);
    }
    // The run in a process of its own with these fault and kill rules (falhas_arquivo.h).
    int rodar_com_regras(Operacao op, const std::string& regras) {
        std::vector<std::string> a{"ajudante_efeitos", regras};
        const auto resto = argumentos(op);
        a.insert(a.end(), resto.begin(), resto.end());
        return testes::rodar(QV_AJUDANTE_EFEITOS, a);
    }
    // The run with its nth file operation failing with `erro` (0: none).
    int executar_com_falha(Operacao op, unsigned long n, std::errc erro) {
        testes::PassosArquivo passos(n, testes::Falta::falhar, std::make_error_code(erro));
        const int status = executar(op);
        falhou_em_ = passos.caminho_falho();
        return status;
    }
    // How many file operations the run makes from `inicio`.
    unsigned long contar(Operacao op, const std::string& inicio) {
        preparar(inicio);
        testes::PassosArquivo passos;
        EXPECT_EQ(executar(op), 0);
        EXPECT_EQ(qual(pasta()), alvo(op));
        return passos.contados();
    }

    // After a run that started from the whole version `antes`: one whole version, `antes` or the run's
    // target, named by versao.txt and shown so by the effect list; success exactly when the run changed
    // the folder to its target (a kept copy that stays is only a leftover).
    void conferir_inteira(const std::string& quando, Operacao op, int status, const std::string& antes) {
        const std::string agora = qual(pasta());
        EXPECT_FALSE(existe(pasta() / "troca.json")) << quando;
        EXPECT_TRUE(agora == antes || agora == alvo(op)) << quando << ": " << agora;
        if (status == 0) {
            EXPECT_EQ(agora, alvo(op)) << quando;
        }
        if (agora != antes) {
            EXPECT_EQ(status, 0) << quando << ": reported a failure with the change in place";
        }
        conferir_lista(quando, agora);
    }
    // The effect list agrees with the folder: the version named, complete; or nothing installed.
    void conferir_lista(const std::string& quando, const std::string& agora) {
        const auto instalado = efeito_instalado(catalogo_);
        if (agora == NENHUMA) {
            EXPECT_FALSE(instalado.has_value()) << quando;
            return;
        }
        ASSERT_TRUE(instalado.has_value()) << quando;
        EXPECT_EQ(instalado->versao.value_or("none"), agora) << quando;
        EXPECT_TRUE(instalado->completo) << quando;
    }
    // After a clean run: the target and nothing else.
    void conferir_limpa(const std::string& quando, Operacao op) {
        EXPECT_EQ(qual(pasta()), alvo(op)) << quando;
        if (op == Operacao::remover) {
            EXPECT_FALSE(existe(pasta_efeitos())) << quando << ": the empty folders go";
        } else {
            EXPECT_EQ(restos(pasta()), std::vector<std::string>{}) << quando;
        }
    }

    testes::PastaTemporaria temporaria_;
    testes::VariavelTemporaria programas_;
    fs::path pacote_;
    fs::path falhou_em_;  // the step the last failed run was failed at
    std::string digest_;
    site::EfeitoCatalogo catalogo_;
};

struct Cenario {
    std::string nome;
    std::string inicio;  // NENHUMA or V1's text
    Operacao primeira, segunda;
};

void PrintTo(const Cenario& c, std::ostream* os) {
    *os << c.nome;
}

class EfeitoSobFalhasCenarios : public EfeitoSobFalhas, public ::testing::WithParamInterface<Cenario> {};

// Every file operation of the first run fails in turn; then the next run fails at another of its own.
TEST_P(EfeitoSobFalhasCenarios, CadaOperacaoQueFalhaDeixaUmaVersaoInteira) {
    const Cenario& c = GetParam();
    const unsigned long total = contar(c.primeira, c.inicio);
    const unsigned long total_segunda = contar(c.segunda, alvo(c.primeira));
    ASSERT_GT(total, 10u) << "the run's file operations go through plataforma's seam";
    for (unsigned long n = 1; n <= total; ++n) {
        const std::errc erro = ERROS[n % std::size(ERROS)];
        const std::string quando = "failure " + std::make_error_code(erro).message() + " at operation " +
                                   std::to_string(n) + " of " + std::to_string(total);
        preparar(c.inicio);
        const int status = executar_com_falha(c.primeira, n, erro);
        EXPECT_TRUE(status == 0 || status == status_de(c.primeira, erro)) << quando << ": " << status;
        conferir_inteira(quando, c.primeira, status, c.inicio);

        const std::string antes = qual(pasta());
        const unsigned long m = 1 + (n * 7) % total_segunda;
        const std::errc segundo = ERROS[(n + 1) % std::size(ERROS)];
        const std::string depois = quando + ", then " + std::make_error_code(segundo).message() +
                                   " at operation " + std::to_string(m) + " of the next run";
        const int status_segunda = executar_com_falha(c.segunda, m, segundo);
        EXPECT_TRUE(status_segunda == 0 || status_segunda == status_de(c.segunda, segundo))
            << depois << ": " << status_segunda;
        conferir_inteira(depois, c.segunda, status_segunda, antes);

        EXPECT_EQ(executar(c.segunda), 0) << depois;
        conferir_limpa(depois + ", then a clean run", c.segunda);
    }
}

// A real process killed before every step that changes a file; then the next run with a fault.
TEST_P(EfeitoSobFalhasCenarios, ProcessoMortoEmCadaPassoEDepoisOutraFalha) {
    const Cenario& c = GetParam();
    const unsigned long total_segunda = contar(c.segunda, alvo(c.primeira));
    unsigned long n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 200u) << "the run never ends";
        const std::string quando = "kill before change " + std::to_string(n);
        preparar(c.inicio);
        const int status = rodar_com_regras(c.primeira, "matar:" + std::to_string(n));
        if (status != -1) {
            // Past its last step: the run ended by itself, done.
            EXPECT_EQ(status, 0) << quando;
            EXPECT_EQ(qual(pasta()), alvo(c.primeira)) << quando;
            break;
        }
        const std::string agora = qual(pasta());
        if (existe(pasta() / "troca.json")) {
            // Between two versions: shown as installed and incomplete, so a repair is offered.
            const auto instalado = efeito_instalado(catalogo_);
            ASSERT_TRUE(instalado.has_value()) << quando;
            EXPECT_FALSE(instalado->completo) << quando;
        } else {
            EXPECT_TRUE(agora == c.inicio || agora == alvo(c.primeira)) << quando << ": " << agora;
            conferir_lista(quando, agora);
        }

        const unsigned long m = 1 + (n * 7) % total_segunda;
        const std::errc erro = ERROS[n % std::size(ERROS)];
        const std::string depois = quando + ", then " + std::make_error_code(erro).message() +
                                   " at operation " + std::to_string(m) + " of the next run";
        const int status_segunda = executar_com_falha(c.segunda, m, erro);
        EXPECT_TRUE(status_segunda == 0 || status_segunda == status_de(c.segunda, erro))
            << depois << ": " << status_segunda;
        const std::string depois_agora = qual(pasta());
        if (existe(pasta() / "troca.json")) {
            EXPECT_NE(status_segunda, 0) << depois << ": a change left unsettled by a run that succeeded";
        } else {
            EXPECT_TRUE(depois_agora == c.inicio || depois_agora == alvo(c.primeira) ||
                        depois_agora == alvo(c.segunda))
                << depois << ": " << depois_agora;
            if (status_segunda == 0) {
                EXPECT_EQ(depois_agora, alvo(c.segunda)) << depois;
            }
            conferir_lista(depois, depois_agora);
        }

        EXPECT_EQ(executar(c.segunda), 0) << depois;
        conferir_limpa(depois + ", then a clean run", c.segunda);
    }
    EXPECT_GT(n, 10u) << "the run's changes go through plataforma's seam";
}

INSTANTIATE_TEST_SUITE_P(
    Cenarios, EfeitoSobFalhasCenarios,
    ::testing::Values(Cenario{"PrimeiraInstalacao", NENHUMA, Operacao::instalar, Operacao::instalar},
                      Cenario{"Atualizacao", V1.texto, Operacao::instalar, Operacao::instalar},
                      Cenario{"AtualizacaoEntaoRemocao", V1.texto, Operacao::instalar, Operacao::remover},
                      Cenario{"Remocao", V1.texto, Operacao::remover, Operacao::remover},
                      Cenario{"RemocaoEntaoInstalacao", V1.texto, Operacao::remover, Operacao::instalar}),
    [](const ::testing::TestParamInfo<Cenario>& info) { return info.param.nome; });

// ---- A real process failed or killed at chosen steps ----------------------------------------------

class EfeitoNumProcesso : public EfeitoSobFalhas {
  protected:
    // One whole version after a run that ended, versao.txt naming it, and a failure status unless the
    // run's target is in place.
    void conferir(const std::string& quando, Operacao op, int status) {
        const std::string agora = qual(pasta());
        EXPECT_TRUE(agora == V1.texto || agora == V2.texto || agora == NENHUMA) << quando << ": " << agora;
        if (status == 0) {
            EXPECT_EQ(agora, alvo(op)) << quando;
        }
        conferir_lista(quando, agora);
    }
};

// Version 1.0, then an update to 2.0 whose deletion of a kept copy fails, then a reinstall of 2.0 with
// the disk full while staging.
TEST_F(EfeitoNumProcesso, CopiaGuardadaQueNaoSaiEDepoisDiscoCheio) {
    preparar(V1.texto);
    int status = rodar_com_regras(Operacao::instalar, "falhar:remover:/A.aex.anterior:EACCES");
    conferir("update with the kept copy stuck", Operacao::instalar, status);
    status = rodar_com_regras(Operacao::instalar, "falhar:criar_arquivo:/A.aex.novo:ENOSPC");
    EXPECT_EQ(status, 113);
    conferir("reinstall with the disk full", Operacao::instalar, status);
}

// A removal whose deletion of a kept copy fails has still taken the effect away, and says so; the
// leftover goes at the next run for the effect, which works.
TEST_F(EfeitoNumProcesso, RemocaoComCopiaGuardadaQueNaoSai) {
    preparar(V1.texto);
    const int status = rodar_com_regras(Operacao::remover, "falhar:remover:/A.aex.anterior:EACCES");
    EXPECT_EQ(status, 0);
    conferir("removal with the kept copy stuck", Operacao::remover, status);
    EXPECT_EQ(restos(pasta()), std::vector<std::string>{"A.aex.anterior"});
    EXPECT_EQ(executar(Operacao::instalar), 0);
    EXPECT_EQ(qual(pasta()), V2.texto);
    EXPECT_EQ(restos(pasta()), std::vector<std::string>{});
}

// An update killed while its kept copies are deleted, then a retry with the disk full.
TEST_F(EfeitoNumProcesso, MortoEntreAsDelecoesEDepoisDiscoCheio) {
    preparar(V1.texto);
    EXPECT_EQ(rodar_com_regras(Operacao::instalar, "matar:depois:remover:/A.aex.anterior"), -1);
    const int status = rodar_com_regras(Operacao::instalar, "falhar:criar_arquivo:/A.aex.novo:ENOSPC");
    EXPECT_EQ(status, 113);
    conferir("retry with the disk full", Operacao::instalar, status);
}

// The check of a plug-in before the update fails: nothing is replaced without its kept copy, and a
// later rename that fails with the file in use loses nothing.
TEST_F(EfeitoNumProcesso, ChecagemQueFalhaNaoViraAusencia) {
    preparar(V1.texto);
    const int status = rodar_com_regras(
        Operacao::instalar,
        "falhar:examinar:/A.aex:EIO;falhar:renomear:/C.aex:EBUSY;falhar:renomear:/C.aex.anterior:EBUSY");
    EXPECT_NE(status, 0);
    conferir("update with the check of A.aex failing", Operacao::instalar, status);
    EXPECT_EQ(qual(pasta()), V1.texto);
}

// A removal whose check of one of the effect's files fails reports the failure and removes nothing.
TEST_F(EfeitoNumProcesso, RemocaoComChecagemQueFalha) {
    for (const std::string arquivo : {"/A.aex", "/C.aex", "/versao.txt"}) {
        preparar(V1.texto);
        const int status = rodar_com_regras(Operacao::remover, "falhar:examinar:" + arquivo + ":EIO");
        EXPECT_EQ(status, 13) << arquivo;
        EXPECT_EQ(qual(pasta()), V1.texto) << arquivo;
    }
}

}  // namespace
}  // namespace quintaver::extensions
