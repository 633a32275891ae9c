// The diagnostics report: its text, the machine probes behind it, the masking and the command against the
// local stand-in of the vendor's site.

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apoio/ambiente.h"
#include "apoio/emissor.h"
#include "apoio/estado_no_site.h"
#include "apoio/site_simulado.h"
#include "core/versao.h"
#include "extensions/local.h"
#include "plataforma/plataforma.h"
#include "site/api.h"
#include "site/cliente.h"
#include "site/estado.h"

namespace quintaver::extensions {
namespace {

namespace fs = std::filesystem;

// Builds one installed copy in memory, with nothing written to disk. The path is made up from the
// folder name and never shows in the expected report. What matters is whether pasta equals bundle:
// where they differ, the report adds "nome fora do padrao".
ExtensaoInstalada copia(std::string bundle, std::string local, std::string pasta,
                        std::optional<std::string> versao, bool assinada, bool link) {
    ExtensaoInstalada e;
    e.bundle = std::move(bundle);
    e.local = std::move(local);
    e.pasta = std::move(pasta);
    e.caminho = "/x/" + e.pasta;
    e.versao = std::move(versao);
    e.assinada = assinada;
    e.link = link;
    return e;
}

// escrever_relatorio works from the filled struct alone, so no machine probe or network call takes
// part and the whole text can be compared byte for byte.
TEST(Diagnostico, RelatorioCompleto) {
    ColetaDiagnostico c;
    c.versao = "0.1.3";
    c.data_hora = "2025-03-07 14:05";
    c.sistema = "Windows 11 Pro 23H2 (build 22631)";
    // Each program lacks one of its two versions, so the "?" placeholder is checked in both
    // columns independently.
    c.programas = {{"Adobe After Effects 2024", "24.1.0", std::nullopt},
                   {"Adobe Premiere Pro 2024", std::nullopt, "11.1.0"}};
    c.hosts = {"AfterFX.exe", "Adobe Premiere Pro.exe"};
    // The fields are the key's number, PlayerDebugMode and LogLevel. A missing value prints as
    // "-", so the second entry becomes "CSXS.12 — PlayerDebugMode=- LogLevel=4".
    c.chaves = {{11, "1", std::nullopt}, {12, std::nullopt, "4"}};
    // The b copy comes first on purpose: the copies print in the order given, while the ATENCAO
    // lines come out by bundle, a before b. Both copies of a sit under usuario, which shows that a
    // duplicate is counted per copy and the place is repeated as "(usuario, usuario)".
    c.copias = {copia("com.quintaver.b", "usuario", "outra-pasta", "1.0", true, false),
                copia("com.quintaver.a", "usuario", "com.quintaver.a", std::nullopt, false, true),
                copia("com.quintaver.b", "comum", "com.quintaver.b", "0.9", true, false),
                copia("com.quintaver.a", "usuario", "A2", "2", false, false)};
    c.recusas = {"CEP12-PPRO.log: Signature verification failed for com.quintaver.a"};
    c.motor = {".quintaver-cut-vanta: runtime.json AUSENTE, revisoes [r1, r2]"};
    c.site_alcancavel = true;
    c.conta_logada = false;
    // An exact comparison also fixes the section order, with signature refusals ahead of the
    // programs, and the blank line between sections. Any wording change in the report has to be
    // made here too.
    EXPECT_EQ(
        escrever_relatorio(c),
        "Quintaver App 0.1.3 \u2014 diagnostico de 2025-03-07 14:05\n"
        "Sistema: Windows 11 Pro 23H2 (build 22631)\n"
        "Site alcancavel: sim \u00B7 Conta logada: nao\n"
        "\n"
        "[Recusas de assinatura no log do CEP]\n"
        "CEP12-PPRO.log: Signature verification failed for com.quintaver.a\n"
        "\n"
        "[Programas Adobe]\n"
        "Adobe After Effects 2024 \u2014 versao 24.1.0 \u2014 CEP ?\n"
        "Adobe Premiere Pro 2024 \u2014 versao ? \u2014 CEP 11.1.0\n"
        "Abertos agora: AfterFX.exe, Adobe Premiere Pro.exe\n"
        "\n"
        "[Chaves CSXS]\n"
        "CSXS.11 \u2014 PlayerDebugMode=1 LogLevel=-\n"
        "CSXS.12 \u2014 PlayerDebugMode=- LogLevel=4\n"
        "\n"
        "[Extensoes Quintaver]\n"
        "com.quintaver.b 1.0 \u2014 pasta usuario (nome fora do padrao) \u2014 assinada sim \u2014 link nao\n"
        "com.quintaver.a ? \u2014 pasta usuario \u2014 assinada nao \u2014 link sim\n"
        "com.quintaver.b 0.9 \u2014 pasta comum \u2014 assinada sim \u2014 link nao\n"
        "com.quintaver.a 2 \u2014 pasta usuario (nome fora do padrao) \u2014 assinada nao \u2014 link nao\n"
        "ATENCAO: com.quintaver.a instalada em mais de uma pasta (usuario, usuario)\n"
        "ATENCAO: com.quintaver.b instalada em mais de uma pasta (usuario, comum)\n"
        "\n"
        "[Motor de analise]\n"
        ".quintaver-cut-vanta: runtime.json AUSENTE, revisoes [r1, r2]\n");
}

// With nothing collected, each section still prints its heading. Most then say nenhum or nenhuma,
// but the CSXS section stays bare. The two flags are left unset and must read as "nao".
TEST(Diagnostico, RelatorioVazio) {
    ColetaDiagnostico c;
    c.versao = "1";
    c.data_hora = "d";
    // The system text is copied untrimmed: its two leading spaces follow the one after "Sistema:",
    // which gives the three spaces expected below.
    c.sistema = "  (build )";
    EXPECT_EQ(escrever_relatorio(c),
              "Quintaver App 1 \u2014 diagnostico de d\n"
              "Sistema:   (build )\n"
              "Site alcancavel: nao \u00B7 Conta logada: nao\n"
              "\n[Recusas de assinatura no log do CEP]\nnenhuma\n"
              "\n[Programas Adobe]\nnenhum Premiere ou After Effects encontrado em Program Files\\Adobe\n"
              "Abertos agora: nenhum\n"
              "\n[Chaves CSXS]\n"
              "\n[Extensoes Quintaver]\nnenhuma\n"
              "\n[Motor de analise]\nnenhum\n");
}

// Each row gives the text, the profile folder, the user name and the expected result. The first
// two rows mark the length limit: the two-letter name "al" stays in the text, while the
// three-letter "ana" is masked. The profile folder has to be replaced before the name; otherwise
// "C:\Users\maria" would turn into "C:\Users\%USERNAME%" and no longer match as a folder.
TEST(Diagnostico, Mascara) {
    struct Caso {
        std::string texto;
        std::optional<std::string> perfil, usuario;
        std::string esperado;
    };
    const Caso casos[] = {
        {"C:\\Users\\al\\x e al", "C:\\Users\\al", "al", "%USERPROFILE%\\x e al"},
        {"C:\\Users\\ana\\x e ana", "C:\\Users\\ana", "ana", "%USERPROFILE%\\x e %USERNAME%"},
        {"C:\\Users\\maria\\x maria", "C:\\Users\\maria", "maria", "%USERPROFILE%\\x %USERNAME%"},
        {"[Programas Adobe] Adobe Premiere", std::nullopt, "Adobe",
         "[Programas %USERNAME%] %USERNAME% Premiere"},
        {"nada /home/x", "", "", "nada /home/x"},
        // Windows paths and names ignore ASCII letter case and take either slash.
        {"Maria maria MARIA", std::nullopt, "maria", "%USERNAME% %USERNAME% %USERNAME%"},
        {"C:\\USERS\\MARIA.SILVA\\AppData e maria.silva", "C:\\Users\\Maria.Silva", "Maria.Silva",
         "%USERPROFILE%\\AppData e %USERNAME%"},
        {"c:/users/maria.silva/x C:\\Users/Maria.Silva", "C:\\Users\\Maria.Silva", "Maria.Silva",
         "%USERPROFILE%/x %USERPROFILE%"},
        {"C:\\Users\\ana\\x", "c:/users/ANA", "ana", "%USERPROFILE%\\x"},
        {"/home/Maria.Silva/.config", "/home/maria.silva", "maria.silva", "%USERPROFILE%/.config"},
        // Only ASCII letters fold; other bytes compare exactly.
        {"JOÃO joão", std::nullopt, "joão", "JOÃO %USERNAME%"},
        {"mariaXsilva", std::nullopt, "maria.silva", "mariaXsilva"},
    };
    for (const auto& c : casos) {
        // The views point into strings owned by casos, which outlives the call. A missing value
        // stays nullopt, so it is tested apart from the row with empty strings, where nothing may
        // be replaced.
        std::optional<std::string_view> perfil, usuario;
        if (c.perfil) perfil = *c.perfil;
        if (c.usuario) usuario = *c.usuario;
        EXPECT_EQ(mascarar_relatorio(c.texto, perfil, usuario), c.esperado) << c.texto;
    }
}

// Probes of the machine, each pointed at a folder of the test's own.
class ColetaNaMaquina : public ::testing::Test {
  protected:
    // The folders must stay declared above the variables: members are built in declaration order,
    // and each variable's initializer reads the path of a folder that has to exist by then.
    // GoogleTest builds a new fixture object for each test, so files written by one test are not
    // found in the next one's folders.
    testes::PastaTemporaria programas, temporaria, perfil, config, appdata, comum;
    testes::VariavelTemporaria v_programas{"ProgramFiles", programas.caminho().string()};
    testes::VariavelTemporaria v_tmp{"TMPDIR", temporaria.caminho().string()};
    testes::VariavelTemporaria v_perfil{"USERPROFILE", perfil.caminho().string()};
    testes::VariavelTemporaria v_config{"XDG_CONFIG_HOME", config.caminho().string()};
    testes::VariavelTemporaria v_appdata{"APPDATA", appdata.caminho().string()};
    testes::VariavelTemporaria v_comum{"CommonProgramFiles(x86)", comum.caminho().string()};
};

TEST_F(ColetaNaMaquina, NadaInstalado) {
    // The two flags are passed in, not probed: site first, account second. Giving them different
    // values here would expose a swap.
    const auto c = coletar_diagnostico(false, true);
    EXPECT_EQ(c.versao, core::VERSAO);
    // A date and time such as "2025-03-07 14:05" takes 10 + 1 + 5 = 16 characters, with no
    // seconds.
    EXPECT_EQ(c.data_hora.size(), 16u) << c.data_hora;
    EXPECT_TRUE(c.programas.empty());
    EXPECT_TRUE(c.chaves.empty());
    EXPECT_TRUE(c.copias.empty());
    EXPECT_TRUE(c.recusas.empty());
    EXPECT_TRUE(c.motor.empty());
    EXPECT_TRUE(c.conta_logada);
    EXPECT_FALSE(c.site_alcancavel);
}

TEST_F(ColetaNaMaquina, VersaoDoSistema) {
    // The version key answers from the system's own release description.
    struct utsname u {};
    ASSERT_EQ(::uname(&u), 0);
    const auto c = coletar_diagnostico(true, true);
    // The build part is compared with the kernel release from uname, so the test holds on whatever
    // machine runs it.
    EXPECT_TRUE(c.sistema.ends_with(std::string(" (build ") + u.release + ")")) << c.sistema;
    const auto chave = plataforma::ChaveRegistro::abrir(plataforma::RaizRegistro::maquina_local,
                                                        "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    ASSERT_TRUE(chave);
    const auto nome = chave->ler("ProductName");
    // The expected name is read through the same registry layer. If ProductName is missing, the
    // text must still begin with the separating space.
    EXPECT_TRUE(c.sistema.starts_with((nome ? *nome->como_texto() : std::string()) + " ")) << c.sistema;
}

// A folder counts only if its name fits and the executable is in the right place: directly inside
// for Premiere Pro, under "Support Files" for After Effects. The lower-case folder and the Rush
// folder both hold the right executable and are still left out by name.
TEST_F(ColetaNaMaquina, ProgramasAdobe) {
    const fs::path adobe = programas.caminho() / "Adobe";
    testes::gravar_arquivo(adobe / "Adobe Premiere Pro 2024" / "Adobe Premiere Pro.exe", "MZ");
    fs::create_directories(adobe / "Adobe After Effects 2024" / "Support Files");  // no AfterFX.exe
    testes::gravar_arquivo(adobe / "Adobe After Effects 2023" / "Support Files" / "AfterFX.exe", "MZ");
    testes::gravar_arquivo(adobe / "Adobe Premiere Pro" / "Adobe Premiere Pro.exe", "MZ");
    testes::gravar_arquivo(adobe / "adobe premiere pro 2022" / "Adobe Premiere Pro.exe", "MZ");
    testes::gravar_arquivo(adobe / "Adobe Premiere Rush" / "Adobe Premiere Pro.exe", "MZ");
    const auto c = coletar_diagnostico(true, true);
    std::vector<std::string> nomes;
    for (const auto& p : c.programas) {
        nomes.push_back(p.nome);
        // The files contain only the two bytes "MZ", so there is no version to read. The program
        // must still be listed, with both versions empty.
        EXPECT_EQ(p.versao, std::nullopt);
        EXPECT_EQ(p.versao_cep, std::nullopt);
    }
    // The folders were created in another order, so this also checks that the names come back
    // sorted.
    EXPECT_EQ(nomes, (std::vector<std::string>{"Adobe After Effects 2023", "Adobe Premiere Pro",
                                               "Adobe Premiere Pro 2024"}));
}

TEST_F(ColetaNaMaquina, ChavesCsxsECopias) {
    auto onze =
        plataforma::ChaveRegistro::criar(plataforma::RaizRegistro::usuario_atual, "Software\\Adobe\\CSXS.11");
    ASSERT_TRUE(onze);
    ASSERT_TRUE(onze->gravar("PlayerDebugMode", plataforma::ValorRegistro::de_texto("1")));
    // This key exists but has no values, and it must not appear in the report. The search below
    // proves it: the heading is followed directly by CSXS.11 and then by a blank line.
    ASSERT_TRUE(
        plataforma::ChaveRegistro::criar(plataforma::RaizRegistro::usuario_atual, "Software\\Adobe\\CSXS.8"));
    const fs::path usuario = appdata.caminho() / "Adobe" / "CEP" / "extensions";
    // The folder name differs from the bundle in the manifest, so this copy gets the "nome fora do
    // padrao" note. The bundle and version come from the manifest's attributes, not from the
    // folder.
    testes::gravar_arquivo(usuario / "outro-nome" / "CSXS" / "manifest.xml",
                           R"(<M ExtensionBundleId="com.quintaver.a" ExtensionBundleVersion="1.0"/>)");
    // Here the folder matches the bundle but the manifest has no version, so the line shows "?"
    // and no note. Sharing the bundle with the first copy is what triggers the ATENCAO line.
    testes::gravar_arquivo(
        comum.caminho() / "Adobe" / "CEP" / "extensions" / "com.quintaver.a" / "CSXS" / "manifest.xml",
        R"(<M ExtensionBundleId="com.quintaver.a"/>)");
    const auto relatorio = escrever_relatorio(coletar_diagnostico(true, true));
    EXPECT_NE(relatorio.find("[Chaves CSXS]\nCSXS.11 \u2014 PlayerDebugMode=1 LogLevel=-\n\n"),
              std::string::npos)
        << relatorio;
    EXPECT_NE(relatorio.find(
                  "com.quintaver.a 1.0 \u2014 pasta usuario (nome fora do padrao) \u2014 assinada nao \u2014 "
                  "link nao\ncom.quintaver.a ? \u2014 pasta comum \u2014 assinada nao \u2014 link nao\n"
                  "ATENCAO: com.quintaver.a instalada em mais de uma pasta (usuario, comum)\n"),
              std::string::npos)
        << relatorio;
}

TEST_F(ColetaNaMaquina, RecusasNoLogDoCep) {
    // The spaces in front and the space, tab and carriage return at the end must be trimmed from
    // the reported line.
    std::string log = "  Signature verification failed for extension com.quintaver.x \t\r\n";
    // Fifty equal lines must collapse into one. If the limit of 20 were applied before removing
    // repeats, they would push out the first refusal.
    for (int i = 0; i < 50; ++i) log += "Signature verification failed: com.quintaver.repetida\n";
    // A line needs both the exact phrase and "com.quintaver". This one lacks the bundle prefix,
    // and the next has the phrase in lower case, so neither is reported.
    log += "Signature verification failed for com.outra.coisa\n";
    log += "signature verification failed for com.quintaver.minuscula\n";
    // The last line has no line ending and must still be read.
    log += "Signature verification failed for com.quintaver.sem-fim-de-linha";
    testes::gravar_arquivo(temporaria.caminho() / "CEP12-AEFT.log", log);
    // Not valid UTF-8, another case, another ending, a folder: none of them counts.
    const std::string linha = "Signature verification failed com.quintaver.z\n";
    // The byte 0xFF never occurs in valid UTF-8, and one such byte rules out the whole file, even
    // though a well-formed refusal follows it.
    testes::gravar_arquivo(temporaria.caminho() / "CEP12-outro.log", "\xFF" + linha);
    testes::gravar_arquivo(temporaria.caminho() / "cep12.log", linha);
    testes::gravar_arquivo(temporaria.caminho() / "CEP12.LOG", linha);
    testes::gravar_arquivo(temporaria.caminho() / "CEP12.log.bak", linha);
    // A folder whose name fits the log pattern must be skipped without stopping the search through
    // the other files.
    fs::create_directories(temporaria.caminho() / "CEP-pasta.log");

    EXPECT_EQ(coletar_diagnostico(true, true).recusas,
              (std::vector<std::string>{
                  "CEP12-AEFT.log: Signature verification failed for extension com.quintaver.x",
                  "CEP12-AEFT.log: Signature verification failed: com.quintaver.repetida",
                  "CEP12-AEFT.log: Signature verification failed for com.quintaver.sem-fim-de-linha"}));
}

TEST_F(ColetaNaMaquina, UltimasVinteEmOrdem) {
    std::string log;
    for (int i = 0; i < 30; ++i)
        log += "Signature verification failed com.quintaver.x" + std::to_string(i) + "\n";
    testes::gravar_arquivo(temporaria.caminho() / "CEP9.log", log);
    const auto recusas = coletar_diagnostico(true, true).recusas;
    // This stops the test on a wrong size, because the loop below indexes 20 entries and would
    // otherwise read past the end.
    ASSERT_EQ(recusas.size(), 20u);
    // Of the lines x0 to x29 the last 20 remain, oldest first, so entry 0 is x10 and entry 19 is
    // x29.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(recusas[i],
                  "CEP9.log: Signature verification failed com.quintaver.x" + std::to_string(i + 10));
}

// A line seen again moves to the end; a file that is not UTF-8 past its refusal lines adds none of them.
TEST_F(ColetaNaMaquina, UltimasVinteComRepeticaoEArquivoRuim) {
    const auto linha = [](int i) {
        return "Signature verification failed com.quintaver.x" + std::to_string(i);
    };
    std::string log;
    for (int i = 0; i < 30; ++i) log += linha(i) + "\n";
    log += linha(5) + "\n";
    testes::gravar_arquivo(temporaria.caminho() / "CEP1.log", log);
    testes::gravar_arquivo(temporaria.caminho() / "CEP2.log", linha(99) + "\n\xFF\n");
    std::vector<std::string> esperadas;
    for (int i = 11; i < 30; ++i) esperadas.push_back("CEP1.log: " + linha(i));
    esperadas.push_back("CEP1.log: " + linha(5));
    EXPECT_EQ(coletar_diagnostico(true, true).recusas, esperadas);
}

TEST_F(ColetaNaMaquina, MotorDeAnalise) {
    // An existing but empty profile folder gives no entries at all, rather than entries marked
    // AUSENTE.
    EXPECT_TRUE(coletar_diagnostico(true, true).motor.empty());
    testes::gravar_arquivo(perfil.caminho() / ".quintaver-vantadrop" / "runtime.json", "{}");
    // This folder has a revision but no runtime.json, the other has the file and an empty engine
    // folder, so each half of the line is checked in both states. It is created second yet listed
    // first, so creation order does not decide the output.
    fs::create_directories(perfil.caminho() / ".quintaver-cut-vanta" / "engine" / "r7");
    fs::create_directories(perfil.caminho() / ".quintaver-vantadrop" / "engine");
    const auto motor = coletar_diagnostico(true, true).motor;
    EXPECT_EQ(motor, (std::vector<std::string>{".quintaver-cut-vanta: runtime.json AUSENTE, revisoes [r7]",
                                               ".quintaver-vantadrop: runtime.json presente, revisoes []"}));
}

// ---- The command -----------------------------------------------------------------------------------

class DiagnosticoNoSite : public ColetaNaMaquina {
  protected:
    void SetUp() override { ASSERT_TRUE(sim.ativo()) << sim.erro_inicio(); }
    void ligar(const std::string& endereco) { testes::ligar_ao_site(estado, endereco); }
    // Runs the real command and returns its text. On an error or a non-string result it returns an
    // empty string, so the searches in the tests fail normally instead of reading a missing value.
    std::string relatorio() {
        auto r = diagnostico(estado, emissor);
        EXPECT_TRUE(r) << (r ? "" : r.error().mensagem);
        return r && r->is_string() ? r->get<std::string>() : std::string();
    }
    // Base class members are built before these, so the environment variables already point at the
    // test's folders when the state is constructed.
    testes::SiteSimulado sim;
    site::Estado estado;
    testes::EmissorGravador emissor;
};

TEST_F(DiagnosticoNoSite, SiteEConta) {
    ligar(sim.base());
    EXPECT_NE(relatorio().find("Site alcancavel: sim \u00B7 Conta logada: nao\n"), std::string::npos);

    const std::string valor = sim.criar_sessao();
    // The session is placed straight into the cookie store, in the form of a Set-Cookie value, so
    // no login flow is needed for the account to count as signed in.
    estado.cookies->guardar("localhost", "/", true,
                            std::string(testes::SiteSimulado::NOME_COOKIE) + "=" + valor + "; Path=/");
    EXPECT_NE(relatorio().find("Site alcancavel: sim \u00B7 Conta logada: sim\n"), std::string::npos);

    // A 503 from the health address counts as not reachable even though the server answered. The
    // account still reads "sim", so the two answers do not depend on one another here.
    ASSERT_TRUE(sim.responder("/api/health", 503));
    EXPECT_NE(relatorio().find("Site alcancavel: nao \u00B7 Conta logada: sim\n"), std::string::npos);

    ligar("https://localhost:1");
    EXPECT_NE(relatorio().find("Site alcancavel: nao \u00B7 Conta logada: nao\n"), std::string::npos);
}

TEST_F(DiagnosticoNoSite, MascaraPastaENomeDoUsuario) {
    ligar(sim.base());
    const std::string caminho = perfil.caminho().string();
    testes::VariavelTemporaria usuario{"USERNAME", std::string("joana")};
    // One refusal line carries both the profile path and the user name, so private text coming
    // from a log is followed all the way through the command. It keeps the phrase and the bundle
    // prefix, without which it would not be collected.
    testes::gravar_arquivo(temporaria.caminho() / "CEP12.log",
                           "Signature verification failed " + caminho + "/com.quintaver.a por joana\n");
    const std::string texto = relatorio();
    EXPECT_NE(
        texto.find("CEP12.log: Signature verification failed %USERPROFILE%/com.quintaver.a por %USERNAME%\n"),
        std::string::npos)
        << texto;
    // The search covers the whole report, so a path or name left unmasked in any other section
    // would fail the test as well.
    EXPECT_EQ(texto.find(caminho), std::string::npos);
    EXPECT_EQ(texto.find("joana"), std::string::npos);
}

}  // namespace
}  // namespace quintaver::extensions
