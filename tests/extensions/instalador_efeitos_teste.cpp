// The elevated installer's effect work: package check, argument rules, install with its group statuses,
// undo of a failed commit, removal, and the whole status of an elevated run on Linux.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "apoio/ambiente.h"
#include "apoio/codificacao.h"
#include "apoio/gravador_arquivo.h"
#include "apoio/processo_teste.h"
#include "core/i18n.h"
#include "extensions/local.h"
#include "plataforma/linux/interno.h"

namespace quintaver::extensions {
namespace {

namespace fs = std::filesystem;
using core::traduzir;
using core::traduzir_com;

// One archive entry. Entries go in in vector order, and `conteudo` is ignored when the name ends
// in '/'. Names may repeat in another case or folder, as several tests need, but an exact
// duplicate makes the add fail.
struct Entrada {
    std::string nome;
    std::string conteudo;
};

// A ZIP archive in memory; names ending in '/' become folder entries.
std::string montar_zip(const std::vector<Entrada>& entradas) {
    testes::PastaTemporaria pasta;
    const fs::path arquivo = pasta.caminho() / "p.zip";
    int erro = 0;
    zip_t* z = zip_open(arquivo.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    EXPECT_NE(z, nullptr);
    for (const auto& e : entradas) {
        // Stays negative when libzip refuses the entry, which the check after the branches reports
        // together with the archive's own error text.
        zip_int64_t i;
        if (!e.nome.empty() && e.nome.back() == '/') {
            i = zip_dir_add(z, e.nome.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The last argument 0 leaves the bytes with the caller: libzip keeps only a pointer
            // and reads it in zip_close, so `entradas` must outlive the close.
            zip_source_t* s = zip_source_buffer(z, e.conteudo.data(), e.conteudo.size(), 0);
            // Names the UTF-8 flag refuses (control characters) go in as raw bytes.
            i = zip_file_add(z, e.nome.c_str(), s, ZIP_FL_ENC_UTF_8);
            // A failed add leaves the source with the caller, so the same one can be offered
            // again. After a successful add the archive owns it, and freeing it here would be a
            // double free; hence the free only when both tries failed.
            if (i < 0) i = zip_file_add(z, e.nome.c_str(), s, ZIP_FL_ENC_RAW);
            if (i < 0) zip_source_free(s);
        }
        EXPECT_GE(i, 0) << e.nome << ": " << zip_strerror(z);
    }
    // Nothing is written to the path until the close, so the file can only be read back after it.
    EXPECT_EQ(zip_close(z), 0);
    return testes::ler_arquivo(arquivo);
}

std::string digest(const std::string& bytes) {
    return testes::sha256_hex(bytes);
}

using testes::existe;

// The names in a folder, sorted.
std::vector<std::string> nomes_em(const fs::path& pasta) {
    // Directory order is unspecified, so sorting is what lets tests compare the whole list. Order
    // is by byte, so "Blur.aex" comes before "versao.txt". Subfolders are listed too, and a
    // missing folder throws.
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(pasta)) nomes.push_back(e.path().filename().string());
    std::sort(nomes.begin(), nomes.end());
    return nomes;
}

// A temporary program-files folder for every test, so the effects root lives inside it.
class Instalador : public ::testing::Test {
  protected:
    // Uses `pasta_` to build the value, which works because `pasta_` is declared, and so
    // constructed, before `programas_`. The "pf" folder itself is not created here.
    Instalador() : programas_("ProgramW6432", (pasta_.caminho() / "pf").string()) {}

    // Asked again on each call and not stored, so a test that sets ProgramW6432 a second time
    // moves raiz() and efeito() along with it.
    fs::path raiz() const { return pasta_efeitos(); }
    fs::path efeito(const std::string& pasta) const { return raiz() / pasta; }

    // The package written to disk; its group of five for --efeito-instalar.
    std::vector<std::string> grupo(const std::string& nome, const std::vector<Entrada>& entradas,
                                   const std::string& pasta, const std::string& versao,
                                   const std::string& arquivos) {
        // The digest is taken from the same bytes that go to disk, so a group is valid unless a
        // test spoils it. Tests do that by position: 0 package path, 1 digest, 2 effect folder, 3
        // version, 4 file list. `nome` also names the zip, so groups used together need different
        // ones.
        const std::string bytes = montar_zip(entradas);
        const fs::path caminho = pasta_.caminho() / (nome + ".zip");
        testes::gravar_arquivo(caminho, bytes);
        return {caminho.string(), digest(bytes), pasta, versao, arquivos};
    }
    // The mode functions take the program name as the first argument, then the mode, then five
    // arguments per group: three groups make 2 + 15 = 17. Tests that start a real process erase
    // the first one again.
    static std::vector<std::string> argumentos(const std::vector<std::vector<std::string>>& grupos) {
        std::vector<std::string> a{"quintaver", "--efeito-instalar"};
        for (const auto& g : grupos) a.insert(a.end(), g.begin(), g.end());
        return a;
    }

    // Keep this order: the variable's value is built from the folder, and destruction runs in
    // reverse, so the variable goes before the folder it points into.
    testes::PastaTemporaria pasta_;
    testes::VariavelTemporaria programas_;
};

// Writes each case as a real archive, opens it through a stream and compares the full error text,
// so a package refused for the wrong reason also fails the test.
TEST(InstaladorRegras, ValidarPacote) {
    struct Caso {
        std::vector<Entrada> entradas;
        std::vector<std::string> esperados;
        // No value means the package must be accepted.
        std::optional<std::string> erro;
    };
    // Accepted cases show that an entry matches an expected plug-in whatever its folder and letter
    // case, and that text and batch files may come along. When several files are missing the first
    // in the expected order is named: with only B.aex packed and A, B, C expected, the message is
    // about A.aex. "../Blur.aex" is refused for its path although its last part is the expected
    // name.
    const std::vector<Caso> casos = {
        {{{"sub/", ""}, {"sub/blur.AEX", "x"}, {"LEIAME.txt", "leia"}, {"instalar.BAT", "x"}},
         {"Blur.aex"},
         {}},
        {{{"A.aex", "a"}, {"B.aex", "b"}}, {"A.aex", "B.aex"}, {}},
        {{{"../Blur.aex", "x"}},
         {"Blur.aex"},
         traduzir_com("nome de arquivo inseguro no pacote: {nome}", {{"nome", "../Blur.aex"}})},
        {{{"C:/Blur.aex", "x"}},
         {"Blur.aex"},
         traduzir_com("nome de arquivo inseguro no pacote: {nome}", {{"nome", "C:/Blur.aex"}})},
        {{{"B.aex", "b"}}, {"A.aex", "B.aex", "C.aex"}, std::string("falta A.aex no pacote")},
        {{{"A.aex", "a"}, {"Extra.aex", "e"}},
         {"A.aex"},
         traduzir_com("{base} não faz parte deste efeito", {{"base", "Extra.aex"}})},
        {{{"A.aex", "a"}}, {}, traduzir_com("{base} não faz parte deste efeito", {{"base", "A.aex"}})},
        {{{"A.aex", "a"}, {"x/Run.DLL", "e"}},
         {"A.aex"},
         traduzir_com("{base} não pertence a um pacote de efeito", {{"base", "Run.DLL"}})},
        {{{"A.aex", "a"}, {"x/.tx", "e"}},
         {"A.aex"},
         traduzir_com("{base} não pertence a um pacote de efeito", {{"base", ".tx"}})},
        // Names as Windows reads them: the same rule as the extensions'.
        {{{"sub\\", ""}, {"sub\\blur.aex", "x"}, {"./LEIAME.txt", "leia"}}, {"Blur.aex"}, {}},
        {{{"Blur.aex", "x"}, {"nul.txt", "e"}},
         {"Blur.aex"},
         traduzir_com("nome de arquivo inseguro no pacote: {nome}", {{"nome", "nul.txt"}})},
        {{{"Blur.aex", "x"}, {"LEIA:ME.txt", "e"}},
         {"Blur.aex"},
         traduzir_com("nome de arquivo inseguro no pacote: {nome}", {{"nome", "LEIA:ME.txt"}})},
        {{{"sub./Blur.aex", "x"}},
         {"Blur.aex"},
         traduzir_com("nome de arquivo inseguro no pacote: {nome}", {{"nome", "sub./Blur.aex"}})},
        {{{"Blur.aex", "x"}, {"", "e"}}, {"Blur.aex"}, traduzir("o pacote tem um arquivo sem nome")},
        {{{"Blur.aex", "x"}, {"blur.AEX", "y"}},
         {"Blur.aex"},
         traduzir_com("o pacote tem arquivos cujos nomes só diferem em maiúsculas e minúsculas: {a} e {b}",
                      {{"a", "Blur.aex"}, {"b", "blur.AEX"}})},
        // Two files for one plug-in are refused before the elevated run is asked for.
        {{{"a/Brilho.aex", "x"}, {"b/brilho.AEX", "y"}},
         {"Brilho.aex"},
         traduzir_com("o pacote tem dois arquivos para {nome}: {a} e {b}",
                      {{"nome", "Brilho.aex"}, {"a", "a/Brilho.aex"}, {"b", "b/brilho.AEX"}})},
    };
    testes::PastaTemporaria pasta;
    const fs::path arquivo = pasta.caminho() / "p.zip";
    for (const auto& caso : casos) {
        testes::gravar_arquivo(arquivo, montar_zip(caso.entradas));
        // The stream's ownership passes through the Posse into the call, with fclose as its
        // release. Each archive is gone at the end of its iteration, before the next case rewrites
        // the same file.
        const auto zip = base::ArquivoZip::abrir_fluxo(
            base::Posse<std::FILE, ::fclose>(std::fopen(arquivo.c_str(), "rb")));
        ASSERT_TRUE(zip) << zip.error().texto;
        const auto r = validar_pacote_efeito(*zip, caso.esperados);
        if (caso.erro) {
            // The assertion stops the test here when the package is accepted, so the error is not
            // read from a result that has none.
            ASSERT_FALSE(r) << *caso.erro;
            EXPECT_EQ(r.error().texto, *caso.erro);
        } else {
            EXPECT_TRUE(r) << r.error().texto;
        }
    }
}

TEST(InstaladorRegras, ListaDeArquivosEDigest) {
    std::string dezesseis;
    // Builds "F0.aex,F1.aex,...,F15.aex": the comma goes before each name but the first. These
    // sixteen names are accepted below, and adding ",G.aex" makes seventeen, which is refused.
    for (int i = 0; i < 16; ++i) dezesseis += (i ? ",F" : "F") + std::to_string(i) + ".aex";
    EXPECT_EQ(ler_lista_aex("A.aex,b1.aex").value(), (std::vector<std::string>{"A.aex", "b1.aex"}));
    EXPECT_EQ(ler_lista_aex(dezesseis)->size(), 16u);
    // Empty names at either end, a space after the comma and an upper-case extension are all
    // refused. The list comes from the caller and not from the package, so its spelling is strict
    // where package names are matched loosely.
    for (const std::string& ruim : {std::string(""), std::string("A.aex,"), std::string("A.aex, B.aex"),
                                    std::string(",A.aex"), std::string("A.AEX"), dezesseis + ",G.aex"})
        EXPECT_EQ(ler_lista_aex(ruim).error(), CodigoInstalador::pedido_invalido) << ruim;
    // A digest is 64 hexadecimal digits in either case. The last check has the right length and
    // fails only for its "g".
    EXPECT_TRUE(digest_valido(std::string(64, 'A')));
    EXPECT_FALSE(digest_valido(std::string(63, 'a')));
    EXPECT_FALSE(digest_valido(std::string(63, 'a') + "g"));
}

TEST(InstaladorRegras, ErroDeArquivoEmUsoVira15) {
    // Only the two "busy" errors map to em_uso. Every other error tried here, even a missing file,
    // maps to falha_gravar.
    const std::pair<int, CodigoInstalador> casos[] = {
        {EBUSY, CodigoInstalador::em_uso},        {ETXTBSY, CodigoInstalador::em_uso},
        {EACCES, CodigoInstalador::falha_gravar}, {ENOSPC, CodigoInstalador::falha_gravar},
        {ENOENT, CodigoInstalador::falha_gravar},
    };
    for (const auto& [erro, codigo] : casos)
        EXPECT_EQ(codigo_de_erro_io(std::error_code(erro, std::generic_category())), codigo) << erro;
    // The group index counts from 0 but the status counts from 1: index 2 with code 15 gives (2 +
    // 1) * 100 + 15 = 315.
    EXPECT_EQ(status_do_grupo(2, CodigoInstalador::em_uso), 315);
}

TEST_F(Instalador, InstalaUmEfeitoComDigestEmMaiusculas) {
    // The installed name comes from the argument list, not from the package: sub/blur.AEX must
    // land as Blur.aex, directly in the effect's folder. LEIAME.txt is allowed in the package but
    // not installed, as the exact listing at the end shows.
    auto g = grupo("blur", {{"sub/", ""}, {"sub/blur.AEX", "novo plug-in"}, {"LEIAME.txt", "leia"}}, "Blur",
                   "1.2.0", "Blur.aex");
    // Upper-casing the digest shows that it is compared without regard to case. The cast to
    // unsigned char matters because toupper is undefined for negative values.
    for (char& c : g[1]) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(executar_modo_efeito_instalar(argumentos({g})), 0);
    EXPECT_EQ(testes::ler_arquivo(efeito("Blur") / "Blur.aex"), "novo plug-in");
    EXPECT_EQ(testes::ler_arquivo(efeito("Blur") / "versao.txt"), "1.2.0");
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(efeito("Blur")))
        nomes.push_back(e.path().filename().string());
    std::sort(nomes.begin(), nomes.end());
    EXPECT_EQ(nomes, (std::vector<std::string>{"Blur.aex", "versao.txt"}));
}

TEST_F(Instalador, TresGruposEOsStatusDeCadaGrupo) {
    auto a = grupo("a", {{"A.aex", "a2"}}, "Alfa", "2.0.0", "A.aex");
    auto b = grupo("b", {{"B1.aex", "b1"}, {"B2.aex", "b2"}}, "Beta", "1.0", "B1.aex,B2.aex");
    auto c = grupo("c", {{"C.aex", "c"}}, "Gama", "3", "C.aex");
    ASSERT_EQ(executar_modo_efeito_instalar(argumentos({a, b, c})), 0);
    EXPECT_EQ(testes::ler_arquivo(efeito("Beta") / "B2.aex"), "b2");
    EXPECT_EQ(testes::ler_arquivo(efeito("Gama") / "versao.txt"), "3");

    // Takes the group by value, so each case spoils one argument of a copy and a, b and c stay
    // valid for the cases after it.
    auto com = [](std::vector<std::string> g, std::size_t i, std::string v) {
        g[i] = std::move(v);
        return g;
    };
    auto inseguro = grupo("i", {{"../C.aex", "c"}}, "Gama", "3", "C.aex");
    auto incompleto = grupo("f", {{"C.aex", "c"}}, "Gama", "3", "C.aex,D.aex");
    struct Caso {
        std::vector<std::vector<std::string>> grupos;
        int status;
    };
    // The hundreds give the first failing group and the rest its code. A 63-digit digest is a
    // malformed request (210), while a well-formed one that does not match the package is 211. A
    // missing, unsafe or incomplete package is 12, and a bad version, folder name or file list is
    // 10.
    const std::vector<Caso> casos = {
        {{com(a, 3, "1.0-beta")}, 110},
        {{a, com(b, 1, std::string(63, 'a'))}, 210},
        {{a, com(b, 1, digest("outro"))}, 211},
        {{a, b, com(c, 0, (pasta_.caminho() / "nao-existe.zip").string())}, 312},
        {{a, b, inseguro}, 312},
        {{a, b, incompleto}, 312},
        {{a, b, com(c, 2, "Gama2")}, 310},
        {{a, b, com(c, 4, "C.aex,")}, 310},
        {{a, b, com(c, 4, "C.aex, D.aex")}, 310},
    };
    for (const auto& caso : casos)
        EXPECT_EQ(executar_modo_efeito_instalar(argumentos(caso.grupos)), caso.status) << caso.status;

    auto seis = argumentos({a});
    // Seven arguments become six, so the last group is incomplete. The fault lies in the request
    // as a whole, not in one group, and the status is a plain 10 with no hundreds.
    seis.pop_back();
    EXPECT_EQ(executar_modo_efeito_instalar(seis), 10);
    // Seventeen complete groups are too many, and again the answer is 10 without a group number.
    EXPECT_EQ(instalar_efeitos_elevado(argumentos(std::vector<std::vector<std::string>>(17, a))), 10);
}

TEST_F(Instalador, PastaDoEfeitoLinkTermina14) {
    auto a = grupo("a", {{"A.aex", "a"}}, "Alfa", "1.0.0", "A.aex");
    auto b = grupo("b", {{"B.aex", "b"}}, "Beta", "1.0.0", "B.aex");
    fs::create_directories(raiz());
    fs::create_directories(pasta_.caminho() / "fora");
    // The second group's folder is a link to an existing folder outside the root. Following it
    // would succeed without any error, so the test also checks that `fora` stays empty. The
    // install answers 214 (group 2, code 14); a removal has no groups and answers 14.
    fs::create_directory_symlink(pasta_.caminho() / "fora", efeito("Beta"));
    EXPECT_EQ(executar_modo_efeito_instalar(argumentos({a, b})), 214);
    EXPECT_TRUE(fs::is_empty(pasta_.caminho() / "fora"));
    EXPECT_EQ(executar_modo_efeito_remover({"q", "--efeito-remover", "Beta", "B.aex"}), 14);
}

TEST_F(Instalador, AtualizaENaoDeixaCopiaAnterior) {
    testes::gravar_arquivo(efeito("Blur") / "Blur.aex", "velho");
    testes::gravar_arquivo(efeito("Blur") / "versao.txt", "1.0.0");
    // A staging file left by an earlier run must neither block this one nor survive it.
    testes::gravar_arquivo(efeito("Blur") / "Blur.aex.novo", "resto de uma falha");
    auto g = grupo("blur", {{"Blur.aex", "novo"}}, "Blur", "1.1.0", "Blur.aex");
    ASSERT_EQ(executar_modo_efeito_instalar(argumentos({g})), 0);
    EXPECT_EQ(testes::ler_arquivo(efeito("Blur") / "Blur.aex"), "novo");
    EXPECT_EQ(testes::ler_arquivo(efeito("Blur") / "versao.txt"), "1.1.0");
    EXPECT_FALSE(existe(efeito("Blur") / "Blur.aex.anterior"));
    EXPECT_FALSE(existe(efeito("Blur") / "Blur.aex.novo"));
}

// The record's removal commits the change: the folder is forced to the disk after it, before the answer.
TEST_F(Instalador, ConfirmacaoForcadaAoDiscoAntesDaResposta) {
    testes::gravar_arquivo(efeito("Blur") / "Blur.aex", "velho");
    auto g = grupo("blur", {{"Blur.aex", "novo"}}, "Blur", "1.1.0", "Blur.aex");
    testes::GravadorArquivo gravador;
    ASSERT_EQ(executar_modo_efeito_instalar(argumentos({g})), 0);
    using enum plataforma::OperacaoArquivo;
    // The result of this search is handed to the next one, so a folder sync made earlier in the
    // install does not satisfy the test.
    const auto confirmada = gravador.achar({remover, efeito("Blur") / ARQUIVO_TROCA_EFEITO});
    ASSERT_TRUE(confirmada);
    EXPECT_TRUE(gravador.achar({sincronizar_pasta, efeito("Blur")}, *confirmada));
}

TEST_F(Instalador, FalhaNoMeioDaTrocaDevolveOsArquivosAnteriores) {
    const fs::path pasta = efeito("Blur");
    // The three files cover the three states an undo meets: A already replaced, B failing in the
    // middle, and C new, with nothing to put back. The version must stay at 1.0.0 with them.
    testes::gravar_arquivo(pasta / "A.aex", "velho-A");
    testes::gravar_arquivo(pasta / "B.aex", "velho-B");
    testes::gravar_arquivo(pasta / "versao.txt", "1.0.0");
    // B's kept-copy name is taken by a folder that cannot be cleared, so B's commit fails after A's.
    testes::gravar_arquivo(pasta / "B.aex.anterior" / "ocupa", "x");
    auto g = grupo("blur", {{"A.aex", "novo-A"}, {"B.aex", "novo-B"}, {"C.aex", "novo-C"}}, "Blur", "2.0.0",
                   "A.aex,B.aex,C.aex");
    EXPECT_EQ(executar_modo_efeito_instalar(argumentos({g})), 113);
    EXPECT_EQ(testes::ler_arquivo(pasta / "A.aex"), "velho-A");
    EXPECT_EQ(testes::ler_arquivo(pasta / "B.aex"), "velho-B");
    EXPECT_EQ(testes::ler_arquivo(pasta / "versao.txt"), "1.0.0");
    // C.aex had no earlier version, so undoing it means deleting it. B.aex.anterior is not in the
    // list because the folder that blocks it is still there.
    for (const char* resto : {"A.aex.novo", "B.aex.novo", "C.aex.novo", "A.aex.anterior", "C.aex"})
        EXPECT_FALSE(existe(pasta / resto)) << resto;
}

TEST_F(Instalador, DuasEntradasParaOMesmoNomeSaoRecusadas) {
    testes::gravar_arquivo(efeito("Blur") / "Blur.aex", "velho");
    // The entries differ in folder and letter case, but folders are dropped on install and both
    // would be written to Blur.aex. The refusal must come before staging, so no .novo file may
    // exist.
    auto g = grupo("dup", {{"x/Blur.aex", "um"}, {"y/BLUR.aex", "outro"}}, "Blur", "2.0.0", "Blur.aex");
    EXPECT_EQ(executar_modo_efeito_instalar(argumentos({g})), 112);
    EXPECT_EQ(testes::ler_arquivo(efeito("Blur") / "Blur.aex"), "velho");
    EXPECT_FALSE(existe(efeito("Blur") / "Blur.aex.novo"));
}

// The elevated run refuses what Windows would write elsewhere or onto another file, before writing.
TEST_F(Instalador, NomesHostisNaoChegamAoDisco) {
    // Each package also holds a valid Blur.aex, so only the second name can be the cause of the
    // refusal.
    for (const std::string hostil :
         {"nul.txt", "LEIA:ME.txt", "leiame.txt.", "x/a<b>.txt", "sub./Blur.aex", "Blur.aex/."}) {
        testes::gravar_arquivo(efeito("Blur") / "Blur.aex", "velho");
        auto g = grupo("hostil", {{"Blur.aex", "novo"}, {hostil, "novo"}}, "Blur", "2.0.0", "Blur.aex");
        EXPECT_EQ(executar_modo_efeito_instalar(argumentos({g})), 112) << hostil;
        // The exact listing rules out a staged file, a record or a versao.txt, none of which the
        // setup creates.
        EXPECT_EQ(nomes_em(efeito("Blur")), std::vector<std::string>{"Blur.aex"}) << hostil;
        EXPECT_EQ(testes::ler_arquivo(efeito("Blur") / "Blur.aex"), "velho") << hostil;
    }
}

TEST_F(Instalador, Remover) {
    const fs::path pasta = efeito("Blur");
    testes::gravar_arquivo(pasta / "A.aex", "a");
    testes::gravar_arquivo(pasta / "B.aex", "b");
    testes::gravar_arquivo(pasta / "versao.txt", "1.0");
    // A file the installer does not know must survive, and it keeps the effect's folder in place
    // too.
    testes::gravar_arquivo(pasta / "extra.txt", "do usuário");
    EXPECT_EQ(executar_modo_efeito_remover({"q", "--efeito-remover", "Blur", "A.aex,B.aex"}), 0);
    EXPECT_FALSE(existe(pasta / "A.aex"));
    EXPECT_FALSE(existe(pasta / "versao.txt"));
    EXPECT_TRUE(existe(pasta / "extra.txt"));

    fs::remove(pasta / "extra.txt");
    // Only A.aex is back, while B.aex and versao.txt are already gone. Missing files do not make a
    // removal fail, so it can be repeated; the third call finds no folder at all and still answers
    // 0.
    testes::gravar_arquivo(pasta / "A.aex", "a");
    EXPECT_EQ(executar_modo_efeito_remover({"q", "--efeito-remover", "Blur", "A.aex,B.aex"}), 0);
    EXPECT_FALSE(existe(raiz())) << "the empty effect folder and root go too";
    EXPECT_EQ(executar_modo_efeito_remover({"q", "--efeito-remover", "Blur", "A.aex"}), 0);

    // A listed name that cannot be deleted (a folder) fails the run, and the effect stays whole.
    testes::gravar_arquivo(pasta / "A.aex", "a");
    // B.aex is a folder with something in it, so a plain delete fails. A.aex comes first in the
    // list, and its survival shows that files already taken are given back.
    testes::gravar_arquivo(pasta / "B.aex" / "dentro", "x");
    EXPECT_EQ(executar_modo_efeito_remover({"q", "--efeito-remover", "Blur", "A.aex,B.aex"}), 13);
    EXPECT_EQ(testes::ler_arquivo(pasta / "A.aex"), "a");

    // Too few arguments, a trailing comma, a digit in the folder name and an empty folder name are
    // each refused as a bad request.
    for (const auto& ruim : std::vector<std::vector<std::string>>{{"q", "--efeito-remover", "Blur"},
                                                                  {"q", "--efeito-remover", "Blur", "A.aex,"},
                                                                  {"q", "--efeito-remover", "Blur1", "A.aex"},
                                                                  {"q", "--efeito-remover", "", "A.aex"}})
        EXPECT_EQ(remover_efeito_elevado(ruim), 10) << ruim.back();
}

TEST_F(Instalador, PacoteIlegivelDoSegundoGrupoTermina212) {
    auto a = grupo("a", {{"A.aex", "a"}}, "Alfa", "1.0.0", "A.aex");
    auto b = grupo("b", {{"B.aex", "b"}}, "Beta", "1.0.0", "B.aex");
    // A folder where the package should be: it opens, but reading it fails.
    b[0] = (pasta_.caminho() / "pacote-pasta").string();
    fs::create_directories(b[0]);
    EXPECT_EQ(executar_modo_efeito_instalar(argumentos({a, b})), 212);

    // The run above has already installed Alfa. Clearing the root makes sure that the files
    // checked below were written by the child process.
    fs::remove_all(raiz());
    std::vector<std::string> args = argumentos({a, b});
    args.erase(args.begin());
    auto status = plataforma::interno::executar_elevado(QV_EXECUTAVEL, args, true);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 212u);
    // Groups are settled one after another: the second one's failure does not undo the first, and
    // the status tells the caller how far the run got.
    EXPECT_EQ(testes::ler_arquivo(efeito("Alfa") / "A.aex"), "a");
    EXPECT_EQ(testes::ler_arquivo(efeito("Alfa") / "versao.txt"), "1.0.0");
    EXPECT_FALSE(existe(efeito("Beta")));
}

TEST_F(Instalador, FalhaAoGravarAVersaoNaoMudaNada) {
    const fs::path pasta = efeito("Blur");
    testes::gravar_arquivo(pasta / "Blur.aex", "velho");
    testes::gravar_arquivo(pasta / "versao.txt", "1.0.0");
    // The temporary version file's name is taken by a folder that cannot be cleared.
    testes::gravar_arquivo(pasta / "versao.txt.novo" / "ocupa", "x");
    auto g = grupo("blur", {{"Blur.aex", "novo"}}, "Blur", "2.0.0", "Blur.aex");
    EXPECT_EQ(executar_modo_efeito_instalar(argumentos({g})), 113);
    EXPECT_EQ(testes::ler_arquivo(pasta / "Blur.aex"), "velho") << "the files and their version go together";
    EXPECT_EQ(testes::ler_arquivo(pasta / "versao.txt"), "1.0.0");

    // With the obstacle gone the same request succeeds, so the failed run left nothing that blocks
    // a later one.
    fs::remove_all(pasta / "versao.txt.novo");
    EXPECT_EQ(executar_modo_efeito_instalar(argumentos({g})), 0);
    EXPECT_EQ(testes::ler_arquivo(pasta / "versao.txt"), "2.0.0");
    EXPECT_EQ(nomes_em(pasta), (std::vector<std::string>{"Blur.aex", "versao.txt"}));
}

// A full disk when versao.txt is written: nothing changes, the staged plug-in goes. Needs a tmpfs mount,
// so root.
TEST_F(Instalador, DiscoCheioAoGravarAVersaoNaoMudaNada) {
    // The package is written under `pasta_`, outside this mount, so it takes none of the limited
    // space.
    const fs::path montagem = pasta_.caminho() / "cheio";
    fs::create_directories(montagem);
    if (::mount("tmpfs", montagem.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); runs as root";
    // Unmounts on every way out, including a failed ASSERT that returns while `fd` is still open;
    // MNT_DETACH lets the unmount work even then. It runs before the fixture deletes its temporary
    // folder, which holds the mount point.
    struct Desmontar {
        fs::path p;
        ~Desmontar() { ::umount2(p.c_str(), MNT_DETACH); }
    } desmontar{montagem};
    // Replaces the fixture's value for this test, so efeito() below points into the small mount.
    testes::VariavelTemporaria programas("ProgramW6432", montagem.string());
    const fs::path pasta = efeito("Blur");
    testes::gravar_arquivo(pasta / "versao.txt", "1.0.0");
    auto g = grupo("blur", {{"Blur.aex", "novo"}}, "Blur", "2.0.0", "Blur.aex");

    // Fill the mount, then free exactly one page: enough for the staged plug-in, none for the version.
    const fs::path enchimento = montagem / "enchimento";
    const int fd = ::open(enchimento.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string pagina(4096, 'x');
    // Counts only whole pages written, so it equals the filler's size when the loop stops at the
    // full disk.
    off_t tamanho = 0;
    while (::write(fd, pagina.data(), pagina.size()) == static_cast<ssize_t>(pagina.size())) tamanho += 4096;
    // Confirms that the loop ended because the space ran out and not for some other write error.
    ASSERT_EQ(errno, ENOSPC);
    // Cutting the last 4096 bytes gives one page back. The four bytes of "novo" take that whole
    // page, which leaves none for the text of the version file.
    ASSERT_EQ(::ftruncate(fd, tamanho - 4096), 0);
    ::close(fd);

    EXPECT_EQ(executar_modo_efeito_instalar(argumentos({g})), 113);
    EXPECT_EQ(nomes_em(pasta), (std::vector<std::string>{"versao.txt"}));
    EXPECT_EQ(testes::ler_arquivo(pasta / "versao.txt"), "1.0.0");
}

// An install in a process of its own, killed at a step of the change (a kill rule, falhas_arquivo.h);
// unless its record is there to settle it, the folder holds one whole version that versao.txt names, and
// the next install or removal clears the rest.
TEST_F(Instalador, MortoNumPassoDaTroca) {
    const fs::path pasta = efeito("Blur");
    auto g = grupo("blur", {{"A.aex", "novo-A"}, {"B.aex", "novo-B"}}, "Blur", "2.0.0", "A.aex,B.aex");
    // The same arguments serve the killed run and the follow-up install, so the second is a plain
    // retry of the first.
    const std::vector<std::string> instalar = argumentos({g});
    const std::vector<std::string> remover{"quintaver", "--efeito-remover", "Blur", "A.aex,B.aex"};

    struct Caso {
        std::string regra;
        bool morre;  // the step is reached, so the run must end by the kill
    };
    // A rule matches the end of the path, and the leading '/' makes it match a whole name:
    // "/B.aex" fits neither B.aex.novo nor B.aex.anterior. A `depois` rule lets its step finish
    // and kills at the start of the next one, or at terminar() if there is none.
    const Caso casos[] = {
        {"matar:depois:renomear:/B.aex", true},           // B's previous copy kept, new B not yet in place
        {"matar:depois:renomear:/A.aex", true},           // same for the first file
        {"matar:antes:renomear:/versao.txt.novo", true},  // files in place, version not yet renamed
        {"matar:depois:remover:/B.aex.anterior", true},   // commit done, kept copies being deleted
        {"matar:depois:remover:/versao.txt", false},      // the old version deleted before the new one is in
    };
    for (const auto& caso : casos) {
        // Each crash point is tried with both follow-ups, since an install and a removal must each
        // be able to clean up what the dead run left.
        for (const bool depois_remove : {false, true}) {
            SCOPED_TRACE(caso.regra + (depois_remove ? " then remove" : " then install"));
            fs::remove_all(raiz());
            testes::gravar_arquivo(pasta / "A.aex", "velho-A");
            testes::gravar_arquivo(pasta / "B.aex", "velho-B");
            testes::gravar_arquivo(pasta / "versao.txt", "1.0.0");

            std::vector<std::string> a = instalar;
            // Inserted after the program name, as the helper's first real argument; the normal
            // install arguments follow it.
            a.insert(a.begin() + 1, caso.regra);
            const int status = testes::rodar(QV_AJUDANTE_EFEITOS, a);
            if (caso.morre) {
                // -1 stands for a run that did not exit by itself. Without this check, a rule that
                // matched no step would let the install finish and the case would test nothing.
                EXPECT_EQ(status, -1);
            }
            // While the record exists the files may be a mix of both versions, and the next run
            // settles them. Without it the folder has to be consistent already.
            if (!existe(pasta / "troca.json")) {
                ASSERT_TRUE(existe(pasta / "versao.txt"));
                const std::string versao = testes::ler_arquivo(pasta / "versao.txt");
                // The version found decides which contents are expected: 2.0.0 requires "novo-A"
                // and "novo-B", anything else the old pair. The next check rejects versions other
                // than the two.
                const std::string prefixo = versao == "2.0.0" ? "novo-" : "velho-";
                EXPECT_TRUE(versao == "1.0.0" || versao == "2.0.0") << versao;
                EXPECT_EQ(testes::ler_arquivo(pasta / "A.aex"), prefixo + "A");
                EXPECT_EQ(testes::ler_arquivo(pasta / "B.aex"), prefixo + "B");
            }

            if (depois_remove) {
                EXPECT_EQ(executar_modo_efeito_remover(remover), 0);
                // The folders go only when they are empty, so this also proves that no staged
                // file, kept copy or record was left.
                EXPECT_FALSE(existe(raiz())) << "nothing is left to keep the folders";
            } else {
                EXPECT_EQ(executar_modo_efeito_instalar(instalar), 0);
                EXPECT_EQ(nomes_em(pasta), (std::vector<std::string>{"A.aex", "B.aex", "versao.txt"}));
                EXPECT_EQ(testes::ler_arquivo(pasta / "B.aex"), "novo-B");
                EXPECT_EQ(testes::ler_arquivo(pasta / "versao.txt"), "2.0.0");
            }
        }
    }
}

// Kept copies without a record are what a finished change could not delete: the folder already holds
// one whole version, and they go without touching it, even when the next install fails while staging.
TEST_F(Instalador, CopiaAnteriorSemRegistroEhResto) {
    const fs::path pasta = efeito("Blur");
    testes::gravar_arquivo(pasta / "A.aex", "novo-A");
    testes::gravar_arquivo(pasta / "B.aex", "novo-B");
    // There is no troca.json beside it. Restoring this copy would put the old A next to the new B
    // under version 2.0.0, a mix that was never installed.
    testes::gravar_arquivo(pasta / "A.aex.anterior", "velho-A");
    testes::gravar_arquivo(pasta / "versao.txt", "2.0.0");
    auto g =
        grupo("blur", {{"A.aex", "conteudo-A"}, {"B.aex", "conteudo-B"}}, "Blur", "3.0.0", "A.aex,B.aex");
    // B's staging name is taken by a folder that cannot be cleared: the install stops before staging.
    testes::gravar_arquivo(pasta / "B.aex.novo" / "ocupa", "x");
    EXPECT_EQ(executar_modo_efeito_instalar(argumentos({g})), 113);
    EXPECT_EQ(testes::ler_arquivo(pasta / "A.aex"), "novo-A");
    EXPECT_EQ(testes::ler_arquivo(pasta / "B.aex"), "novo-B");
    EXPECT_EQ(testes::ler_arquivo(pasta / "versao.txt"), "2.0.0");
    EXPECT_FALSE(existe(pasta / "A.aex.anterior"));
}

// A record of a change that cannot be read, or that names files that are not the effect's, is not acted
// on: every run fails and nothing changes until someone looks.
TEST_F(Instalador, RegistroIlegivelOuEstranhoEhFalha) {
    const fs::path pasta = efeito("Blur");
    auto g = grupo("blur", {{"Blur.aex", "novo"}}, "Blur", "2.0.0", "Blur.aex");
    // In turn: JSON cut off in the middle, a name that climbs out of the effect's folder, and a
    // kept file that is not among the change's own files.
    const std::string registros[] = {
        "{\"versao\":\"2.0.0\",",
        R"({"versao":"2.0.0","arquivos":["../Fora.aex"],"guardados":["../Fora.aex"]})",
        R"({"versao":"2.0.0","arquivos":["Blur.aex"],"guardados":["versao.txt"]})",
    };
    for (const auto& registro : registros) {
        fs::remove_all(raiz());
        testes::gravar_arquivo(pasta / "Blur.aex", "velho");
        testes::gravar_arquivo(pasta / "versao.txt", "1.0.0");
        // Bait for the second record: "../Fora.aex" plus ".anterior" leads from the effect's
        // folder to exactly this file, so an undo that trusted the record would move or delete it.
        testes::gravar_arquivo(raiz() / "Fora.aex.anterior", "de outro");
        testes::gravar_arquivo(pasta / "troca.json", registro);
        EXPECT_EQ(executar_modo_efeito_instalar(argumentos({g})), 113) << registro;
        EXPECT_EQ(executar_modo_efeito_remover({"q", "--efeito-remover", "Blur", "Blur.aex"}), 13)
            << registro;
        // The record itself must stay as well; deleting it would let the next run treat the folder
        // as settled.
        EXPECT_EQ(nomes_em(pasta), (std::vector<std::string>{"Blur.aex", "troca.json", "versao.txt"}));
        EXPECT_EQ(testes::ler_arquivo(pasta / "Blur.aex"), "velho");
        EXPECT_EQ(testes::ler_arquivo(raiz() / "Fora.aex.anterior"), "de outro");
    }
}

TEST_F(Instalador, LinkEmQualquerPastaDoCaminho) {
    auto g = grupo("blur", {{"Blur.aex", "novo"}}, "Blur", "1.0.0", "Blur.aex");
    std::vector<fs::path> pastas{efeito("Blur")};
    // Climbs from the root to "pf", which is left out: six folders, and the effect's own makes
    // seven. The loop ends only because raiz() lies below "pf".
    for (fs::path p = raiz(); p != pasta_.caminho() / "pf"; p = p.parent_path()) pastas.push_back(p);
    ASSERT_EQ(pastas.size(), 7u) << "the effect, Quintaver, MediaCore, 7.0, Plug-ins, Common, Adobe";
    for (const auto& pasta : pastas) {
        SCOPED_TRACE(pasta.string());
        // remove_all deletes a link without following it, so the previous round's link goes and
        // its target is cleared separately.
        fs::remove_all(pasta_.caminho() / "pf");
        const fs::path fora = pasta_.caminho() / "fora";
        fs::remove_all(fora);
        fs::create_directories(fora);
        // Only the folders above the link are real, so in each round exactly one part of the path
        // is a link.
        fs::create_directories(pasta.parent_path());
        fs::create_directory_symlink(fora, pasta);
        EXPECT_EQ(executar_modo_efeito_instalar(argumentos({g})), 114);
        EXPECT_EQ(executar_modo_efeito_remover({"q", "--efeito-remover", "Blur", "Blur.aex"}), 14);
        std::size_t arquivos = 0;
        for (const auto& e : fs::recursive_directory_iterator(fora)) arquivos += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(arquivos, 0u) << "nothing written through the link";
    }
}

// Linux keeps 8 bits of an exit status; the elevated child's last output line carries the whole one.
TEST_F(Instalador, StatusAcimaDe255ChegaInteiroDoExecutavel) {
    auto a = grupo("a", {{"A.aex", "a"}}, "Alfa", "1.0.0", "A.aex");
    auto b = grupo("b", {{"B.aex", "b"}}, "Beta", "1.0.0", "B.aex");
    auto c = grupo("c", {{"C.aex", "c"}}, "Gama", "1.0.0", "C.aex");
    // Well-formed but wrong, so the third group fails with 11 after the first two are installed.
    // The status 311 does not fit in 8 bits: the exit status alone would arrive as 311 - 256 = 55.
    c[1] = digest("outro");
    std::vector<std::string> args = argumentos({a, b, c});
    args.erase(args.begin());  // the executable's own path is added by the run

    auto direto = plataforma::interno::executar_elevado(QV_EXECUTAVEL, args, true);
    ASSERT_TRUE(direto);
    EXPECT_EQ(*direto, 311u);
    EXPECT_EQ(testes::ler_arquivo(efeito("Beta") / "B.aex"), "b");

    // Through an elevator that passes the child's output on, as pkexec does.
    const fs::path elevador = pasta_.caminho() / "elevador";
    // exec replaces the shell with the command, so output and exit status reach the caller
    // unchanged.
    testes::gravar_arquivo(elevador, "#!/bin/sh\nexec \"$@\"\n");
    fs::permissions(elevador, fs::perms::owner_all);
    auto elevado = plataforma::interno::executar_elevado(QV_EXECUTAVEL, args, false, elevador.string());
    ASSERT_TRUE(elevado);
    EXPECT_EQ(*elevado, 311u);

    // A line that disagrees with the real exit status is not taken; other output before the line is fine.
    struct Caso {
        std::string script;
        std::uint32_t status;
    };
    // The line counts only if its number modulo 256 equals the exit status: 1115 - 4 * 256 = 91
    // and 1615 - 6 * 256 = 79 agree, but 999 gives 231, not 3. 300 does agree with 44 but is not
    // the last line, and -212 has the same low 8 bits as 44 but is negative, so both fall back to
    // 44.
    const Caso casos[] = {
        {"echo quintaver-status 1115; exit 91", 1115},
        {"echo ruido; printf 'quintaver-status 1615\\n'; exit 79", 1615},
        {"echo quintaver-status 999; exit 3", 3},
        {"echo quintaver-status 300; echo depois; exit 44", 44},
        {"echo quintaver-status -212; exit 44", 44},
    };
    for (const auto& caso : casos) {
        auto r = plataforma::interno::executar_elevado("/bin/sh", {"-c", caso.script}, true);
        ASSERT_TRUE(r) << caso.script;
        EXPECT_EQ(*r, caso.status) << caso.script;
    }
}

}  // namespace
}  // namespace quintaver::extensions
