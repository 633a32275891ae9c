/*
 * Exercises the code that finds installed CEP extensions, checks for running Adobe hosts and reads
 * host versions and registry settings. The tests build real folders, symlinks, executables,
 * registry keys and environment variables, then compare what the readers return. Folder tests
 * share a fixture with its own temporary root, and variable overrides are scoped objects that must
 * stay alive while the path functions run. Absent or unreadable data is expected as an empty
 * optional or an empty list, while refusals come back as a result holding a message and a code.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apoio/ambiente.h"
#include "apoio/processo_teste.h"
#include "core/i18n.h"
#include "extensions/local.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {
namespace {

namespace fs = std::filesystem;
using Talvez = std::optional<std::string>;

// The lookup covers the root element alone: comments before it, child elements and later siblings
// do not count. The name must match whole and in case, so XId and id are not Id. Entities are
// decoded and surrounding spaces kept. A repeated attribute or an unterminated value gives
// nullopt.
TEST(Local, AtributoXml) {
    struct Caso {
        std::string texto, nome;
        // An attribute that is present but empty yields an empty string, which must stay distinct
        // from nullopt for one that is missing.
        Talvez valor;
    };
    const Caso casos[] = {
        {R"(<M ExtensionBundleId="com.quintaver.a" ExtensionBundleVersion="1.2.3"/>)", "ExtensionBundleId",
         "com.quintaver.a"},
        {R"(<M ExtensionBundleVersion = '1.2.3'></M>)", "ExtensionBundleVersion", "1.2.3"},
        {R"(<M ExtensionBundleName=""/>)", "ExtensionBundleName", ""},
        {R"(<M ExtensionBundleName="sem fim)", "ExtensionBundleName", std::nullopt},
        {R"(<M Id="sem fecho">)", "Id", std::nullopt},
        {R"(<!-- Id="isca" --> <M Id="raiz"/>)", "Id", "raiz"},
        {R"(<M XId="isca" Id="raiz"/>)", "Id", "raiz"},
        {R"(<M XId="isca"><F Id="filho"/></M>)", "Id", std::nullopt},
        {R"(<M/><N Id="isca"/>)", "Id", std::nullopt},
        {R"(<M Id="a &amp; b"/>)", "Id", "a & b"},
        {R"(<M Id="a" Id="b"/>)", "Id", std::nullopt},
        {R"(<M Id=" x "/>)", "Id", " x "},
        {R"(<M id="x"/>)", "Id", std::nullopt},
        {"", "Id", std::nullopt},
    };
    for (const auto& c : casos) EXPECT_EQ(atributo_xml(c.texto, c.nome), c.valor) << c.texto;
}

TEST(Local, FiltroDeHosts) {
    using L = std::vector<std::string>;
    // Matching ignores ASCII case but needs the whole name with its extension, so AfterFX and
    // AfterFX.exe.bak drop out. Duplicates are removed by exact spelling: the second AfterFX.exe
    // goes, while afterfx.exe and AFTERFX.EXE stay as separate entries in order of first
    // appearance.
    const L processos = {
        "init",    "AfterFX.exe", "Adobe Premiere Pro.exe", "AfterFX.exe", "afterfx.exe", "AfterFX.exe.bak",
        "AfterFX", "AFTERFX.EXE", "Adobe Premiere Pro",     "chrome"};
    EXPECT_EQ(filtrar_hosts(processos),
              (L{"AfterFX.exe", "Adobe Premiere Pro.exe", "afterfx.exe", "AFTERFX.EXE"}));
    EXPECT_EQ(filtrar_hosts(L{}), L{});
    // Only ASCII letters fold: a dotless capital I is another name.
    EXPECT_EQ(filtrar_hosts(L{"AFTERFX.EX\xC3\x89"}), L{});
}

TEST(HostsFechados, RecusaEnquantoUmHostRoda) {
    // Other programs on the machine may run hosts too, so only what this test starts is asserted.
    testes::ProcessoFalso after_effects("AfterFX.exe");
    // Without the fake process running, the refusal below would prove nothing, so the test stops
    // here if it did not start.
    ASSERT_TRUE(after_effects.ok());
    auto r = exigir_hosts_fechados();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().mensagem.find("AfterFX.exe"), std::string::npos) << r.error().mensagem;
    EXPECT_EQ(r.error().codigo, std::optional<std::string>("host_aberto"));
}

// GoogleTest constructs a new fixture object for each test, so folders made by one test are not
// seen by another.
class Pastas : public ::testing::Test {
  protected:
    testes::PastaTemporaria raiz;

    // An extension copy with an optional manifest text and signature file.
    static void copia(const fs::path& pasta, std::optional<std::string> manifesto, bool assinada = false) {
        // Creating the folder first lets a copy exist with neither manifest nor signature, which
        // several cases need.
        fs::create_directories(pasta);
        if (manifesto) testes::gravar_arquivo(pasta / "CSXS" / "manifest.xml", *manifesto);
        if (assinada) testes::gravar_arquivo(pasta / "META-INF" / "signatures.xml", "<sig/>");
    }
    // The arguments are pasted in without XML escaping, so they must not contain quotes,
    // ampersands or angle brackets.
    static std::string manifesto(const std::string& id, const std::string& nome, const std::string& versao) {
        return "<?xml version=\"1.0\"?>\n<ExtensionManifest ExtensionBundleId=\"" + id +
               "\" ExtensionBundleName=\"" + nome + "\" ExtensionBundleVersion=\"" + versao +
               "\">\n</ExtensionManifest>\n";
    }
};

// Ownership is decided by the bundle id in the manifest, and by the folder name when no id can be
// read. Entries whose resulting id lacks the com.quintaver. prefix are left out.
TEST_F(Pastas, LeUmaPastaDeExtensoes) {
    const fs::path pasta = raiz.caminho() / "extensions";
    copia(pasta / "com.quintaver.b", manifesto("com.quintaver.b", "B", "2.0.0"), true);
    copia(pasta / "com.quintaver.a", manifesto("com.quintaver.a", "A", "1.0.0"));
    // The manifest id outranks the folder name: this copy is dropped despite its prefixed folder,
    // and the next one is kept despite its unrelated folder.
    copia(pasta / "com.quintaver.x", manifesto("com.other.tool", "Outro", "1"));
    copia(pasta / "outra-pasta", manifesto("com.quintaver.c", "C em outra pasta", "3"));
    copia(pasta / "com.quintaver.semmanifesto", std::nullopt);
    // With no manifest the folder name is the id, and this one lacks the prefix.
    copia(pasta / "com.other.y", std::nullopt);
    // UTF-16 manifest: unreadable, so the folder name is the bundle id.
    copia(pasta / "com.quintaver.utf16", std::string("\xFF\xFE<\0M\0 \0I\0d\0=\0\"\0x\0\"\0", 20));
    // Latin-1: were it read, its bundle id would hide the copy.
    copia(pasta / "com.quintaver.latin1",
          "<M ExtensionBundleId=\"com.other.tool\" ExtensionBundleName=\"Caf\xE9\">");
    copia(pasta / "com.quintaver.espacos",
          "<M ExtensionBundleId=\"com.quintaver.espacos\" ExtensionBundleVersion = \"1.0\" "
          "ExtensionBundleName=\"E\"/>");
    // A readable manifest without an id still supplies the name, while the bundle falls back to
    // the folder name.
    copia(pasta / "com.quintaver.semid", "<M ExtensionBundleName=\"Sem id\"/>");
    // A plain file with the prefix is listed too, whereas leia-me.txt is dropped for its name.
    testes::gravar_arquivo(pasta / "com.quintaver.arquivo", "um arquivo solto");
    testes::gravar_arquivo(pasta / "leia-me.txt", "x");
    // A development copy linked from elsewhere, read through the link.
    const fs::path trabalho = raiz.caminho() / "trabalho" / "painel";
    copia(trabalho, manifesto("com.quintaver.dev", "Dev", "0.1"), true);
    fs::create_directory_symlink(trabalho, pasta / "com.quintaver.dev");

    const auto lista = ler_pasta_extensoes(pasta, LOCAL_USUARIO);
    std::vector<std::string> bundles;
    for (const auto& e : lista) bundles.push_back(e.bundle);
    // Thirteen entries were created and three dropped: com.quintaver.x, com.other.y and
    // leia-me.txt. The order follows the bundle id, not the folder, so com.quintaver.c from
    // outra-pasta sits between b and dev.
    EXPECT_EQ(bundles, (std::vector<std::string>{
                           "com.quintaver.a", "com.quintaver.arquivo", "com.quintaver.b", "com.quintaver.c",
                           "com.quintaver.dev", "com.quintaver.espacos", "com.quintaver.latin1",
                           "com.quintaver.semid", "com.quintaver.semmanifesto", "com.quintaver.utf16"}));
    auto achar = [&](const std::string& bundle) {
        for (const auto& e : lista)
            if (e.bundle == bundle) return e;
        // ADD_FAILURE records the miss without returning, so it works in a lambda that returns a
        // value, where an ASSERT macro would not compile. The blank entry lets the remaining
        // checks run.
        ADD_FAILURE() << bundle;
        return ExtensaoInstalada{};
    };
    const auto b = achar("com.quintaver.b");
    EXPECT_EQ(b.nome, Talvez("B"));
    EXPECT_EQ(b.versao, Talvez("2.0.0"));
    EXPECT_EQ(b.local, "usuario");
    EXPECT_EQ(b.caminho, (pasta / "com.quintaver.b").string());
    EXPECT_EQ(b.pasta, "com.quintaver.b");
    EXPECT_FALSE(b.link);
    EXPECT_TRUE(b.assinada);
    EXPECT_FALSE(achar("com.quintaver.a").assinada);
    EXPECT_EQ(achar("com.quintaver.c").pasta, "outra-pasta");

    // With no readable manifest, name and version stay empty rather than being filled from the
    // folder name.
    for (const char* sem : {"com.quintaver.semmanifesto", "com.quintaver.utf16", "com.quintaver.latin1",
                            "com.quintaver.arquivo"}) {
        const auto e = achar(sem);
        EXPECT_EQ(e.pasta, sem);
        EXPECT_EQ(e.nome, std::nullopt) << sem;
        EXPECT_EQ(e.versao, std::nullopt) << sem;
        EXPECT_FALSE(e.assinada) << sem;
    }
    const auto espacos = achar("com.quintaver.espacos");
    EXPECT_EQ(espacos.versao, Talvez("1.0"));
    EXPECT_EQ(espacos.nome, Talvez("E"));
    const auto semid = achar("com.quintaver.semid");
    EXPECT_EQ(semid.nome, Talvez("Sem id"));

    const auto dev = achar("com.quintaver.dev");
    EXPECT_TRUE(dev.link);
    // The signature file exists in the link's target, so this shows that the signature check
    // follows the link as well.
    EXPECT_TRUE(dev.assinada);
    EXPECT_EQ(dev.versao, Talvez("0.1"));
    EXPECT_FALSE(achar("com.quintaver.a").link);
}

// Entries with equal bundle ids must keep the order in which the directory listing gave them, so
// the sort has to be stable.
TEST_F(Pastas, MesmoBundleMantemAOrdemDaListagem) {
    const fs::path pasta = raiz.caminho() / "extensions";
    const std::vector<std::string> nomes = {"p1", "p2", "p3", "p4", "p5", "p6"};
    for (const auto& n : nomes) copia(pasta / n, manifesto("com.quintaver.igual", n, "1"));
    // Last by folder name but first by bundle id, so it must land at index 0.
    copia(pasta / "zz", manifesto("com.quintaver.a", "primeiro", "1"));
    std::vector<std::string> listagem;
    // The order of directory_iterator is unspecified, so the expected order is taken from a
    // listing of the same unchanged folder instead of assuming p1 to p6.
    for (const auto& e : fs::directory_iterator(pasta))
        if (e.path().filename() != "zz") listagem.push_back(e.path().filename().string());

    const auto lista = ler_pasta_extensoes(pasta, LOCAL_COMUM);
    // Six equal copies plus zz. The check is fatal because the lines below index into the list.
    ASSERT_EQ(lista.size(), 7u);
    EXPECT_EQ(lista[0].bundle, "com.quintaver.a");
    std::vector<std::string> ordem;
    for (std::size_t i = 1; i < lista.size(); ++i) ordem.push_back(lista[i].pasta);
    EXPECT_EQ(ordem, listagem);
    EXPECT_EQ(lista[1].local, "comum");
}

TEST_F(Pastas, PastaQueNaoSeLe) {
    EXPECT_TRUE(ler_pasta_extensoes(raiz.caminho() / "nao-existe", LOCAL_USUARIO).empty());
    testes::gravar_arquivo(raiz.caminho() / "arquivo", "x");
    EXPECT_TRUE(ler_pasta_extensoes(raiz.caminho() / "arquivo", LOCAL_USUARIO).empty());
    // The root path has no final component to serve as a folder name, so there is no entry.
    EXPECT_EQ(ler_extensao_instalada("/", LOCAL_USUARIO), std::nullopt);
    // Appending an empty component leaves a trailing separator, which makes filename() empty; the
    // real last component must still be found. The folder does not exist, yet its name alone is
    // enough for an entry.
    EXPECT_EQ(ler_extensao_instalada(raiz.caminho() / "com.quintaver.ausente" / "", LOCAL_USUARIO)->pasta,
              "com.quintaver.ausente");
    // A bundle id of exactly the prefix passes the ownership test.
    EXPECT_TRUE(ler_extensao_instalada(raiz.caminho() / "com.quintaver.", LOCAL_USUARIO));
    // The prefix comparison is case-sensitive.
    EXPECT_FALSE(ler_extensao_instalada(raiz.caminho() / "Com.quintaver.x", LOCAL_USUARIO));
}

// Sorting applies within each location, not across them: z from the user folder comes before a and
// b from the common one.
TEST_F(Pastas, UsuarioPrimeiroDepoisComum) {
    const fs::path appdata = raiz.caminho() / "appdata";
    const fs::path comum = raiz.caminho() / "comum";
    copia(pasta_cep_extensoes(appdata) / "com.quintaver.z", std::nullopt);
    copia(pasta_cep_extensoes(comum) / "com.quintaver.b", std::nullopt);
    copia(pasta_cep_extensoes(comum) / "com.quintaver.a", std::nullopt);
    testes::VariavelTemporaria v1("APPDATA", appdata.string());
    testes::VariavelTemporaria v2("CommonProgramFiles(x86)", comum.string());

    EXPECT_EQ(pasta_extensoes_usuario(), appdata / "Adobe" / "CEP" / "extensions");
    EXPECT_EQ(pasta_extensoes_comum(), comum / "Adobe" / "CEP" / "extensions");
    auto todas = extensoes_instaladas();
    ASSERT_EQ(todas.size(), 3u);
    EXPECT_EQ(todas[0].bundle, "com.quintaver.z");
    EXPECT_EQ(todas[0].local, "usuario");
    EXPECT_EQ(todas[1].bundle, "com.quintaver.a");
    EXPECT_EQ(todas[2].bundle, "com.quintaver.b");
    EXPECT_EQ(todas[2].local, "comum");

    // A null value unsets the variable. Locals are destroyed in reverse order, so this override
    // ends before the one it covers.
    testes::VariavelTemporaria sem_appdata("APPDATA", nullptr);
    EXPECT_EQ(pasta_extensoes_usuario(), std::nullopt);
    // A missing user folder is skipped, and the two common copies are still returned.
    todas = extensoes_instaladas();
    ASSERT_EQ(todas.size(), 2u);
    EXPECT_EQ(todas[0].local, "comum");
}

TEST(Local, JsonDaExtensaoInstalada) {
    ExtensaoInstalada e;
    e.bundle = "com.quintaver.a";
    e.local = "comum";
    e.caminho = "/c/com.quintaver.a";
    e.pasta = "com.quintaver.a";
    // Comparing the dumped text fixes the key order as well as the values, and shows empty
    // optionals written as null rather than omitted.
    EXPECT_EQ(
        serializar_extensao_instalada(e).dump(),
        R"({"bundle":"com.quintaver.a","nome":null,"versao":null,"local":"comum","caminho":"/c/com.quintaver.a",)"
        R"("pasta":"com.quintaver.a","link":false,"assinada":false})");
    e.nome = "A";
    e.versao = "1.0";
    e.link = true;
    e.assinada = true;
    EXPECT_EQ(
        serializar_extensao_instalada(e).dump(),
        R"({"bundle":"com.quintaver.a","nome":"A","versao":"1.0","local":"comum","caminho":"/c/com.quintaver.a",)"
        R"("pasta":"com.quintaver.a","link":true,"assinada":true})");
}

// The lookup order is ProgramW6432, then ProgramFiles, then the platform default. Unsetting the
// variables one at a time reaches each fallback in turn.
TEST(Local, PastaDeEfeitos) {
    const std::string cauda = "Adobe/Common/Plug-ins/7.0/MediaCore/Quintaver";
    testes::VariavelTemporaria w("ProgramW6432", std::string("/w"));
    testes::VariavelTemporaria p("ProgramFiles", std::string("/p"));
    EXPECT_EQ(pasta_efeitos(), fs::path("/w") / cauda);
    {
        testes::VariavelTemporaria sem_w("ProgramW6432", nullptr);
        EXPECT_EQ(pasta_efeitos(), fs::path("/p") / cauda);
        testes::VariavelTemporaria sem_p("ProgramFiles", nullptr);
        EXPECT_EQ(pasta_efeitos(), plataforma::pasta_programas_padrao() / cauda);
    }
}

TEST(Local, LinkSemSeguir) {
    testes::PastaTemporaria raiz;
    fs::create_directory(raiz.caminho() / "real");
    fs::create_directory_symlink(raiz.caminho() / "real", raiz.caminho() / "ligada");
    // The target sumiu is never created, so this link dangles. A check that followed links would
    // miss it.
    fs::create_directory_symlink(raiz.caminho() / "sumiu", raiz.caminho() / "quebrada");
    EXPECT_TRUE(eh_link(raiz.caminho() / "ligada"));
    EXPECT_TRUE(eh_link(raiz.caminho() / "quebrada"));
    EXPECT_FALSE(eh_link(raiz.caminho() / "real"));
    EXPECT_FALSE(eh_link(raiz.caminho() / "nao-existe"));
}

// A minimal PE32+ image whose version resource carries the product version a.b.c.d.
std::string imagem_pe(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
    // Zero filling leaves unset header fields at 0. Headers take the first 0x200 bytes and the
    // resource section the rest.
    std::string img(0x400, '\0');
    // Values are stored low byte first, as PE requires; offsets are not checked, so they must stay
    // inside the 0x400 bytes.
    auto u16 = [&](std::size_t p, std::uint16_t v) { img[p] = char(v & 0xFF), img[p + 1] = char(v >> 8); };
    auto u32 = [&](std::size_t p, std::uint32_t v) {
        u16(p, std::uint16_t(v & 0xFFFF)), u16(p + 2, std::uint16_t(v >> 16));
    };
    u16(0, 0x5A4D);
    u32(0x3C, 0x40);
    u32(0x40, 0x00004550);
    // The COFF header follows the 4-byte signature at 0x40. The optional header then starts at
    // 0x58 and the section table at 0x148, whose single 40-byte entry ends at 0x170, before the
    // section data.
    const std::size_t coff = 0x44, opcional = coff + 20, secoes = opcional + 240, rsrc = 0x200;
    u16(coff, 0x8664);
    u16(coff + 2, 1);
    u16(coff + 16, 240);
    u16(opcional, 0x20B);
    // Sixteen 8-byte data directories after the 112 fixed bytes give the 240 declared above. The
    // resource directory has index 2, hence the offset 112 + 16.
    u32(opcional + 108, 16);
    u32(opcional + 112 + 16, rsrc);   // resource directory RVA
    u32(opcional + 112 + 20, 0x100);  // and size
    u32(secoes + 8, 0x200);           // virtual size
    // The virtual address equals the raw position, so one offset serves both as RVA and as file
    // position.
    u32(secoes + 12, rsrc);           // virtual address
    u32(secoes + 16, 0x200);          // raw size
    u32(secoes + 20, rsrc);           // raw position
    // type 16 -> name 1 -> language 0x409 -> data entry
    u16(rsrc + 14, 1), u32(rsrc + 16, 16), u32(rsrc + 20, 0x80000000u | 0x18);
    // A directory has a 16-byte header, with its count of numeric ids at offset 14, followed by
    // 8-byte entries. The high bit marks an offset to another directory, counted from the section
    // start; the language entry leaves it clear because it points to data.
    u16(rsrc + 0x18 + 14, 1), u32(rsrc + 0x28, 1), u32(rsrc + 0x2C, 0x80000000u | 0x30);
    u16(rsrc + 0x30 + 14, 1), u32(rsrc + 0x40, 0x409), u32(rsrc + 0x44, 0x48);
    // Unlike the directory offsets, the data entry holds an RVA, so the section address is added.
    u32(rsrc + 0x48, rsrc + 0x60), u32(rsrc + 0x4C, 92);
    const std::size_t vs = rsrc + 0x60;
    // The 6-byte header and 32-byte key end at 38, padded to 40; the 52-byte fixed block then
    // brings the total to 92.
    u16(vs, 92), u16(vs + 2, 52);
    const char16_t chave[] = u"VS_VERSION_INFO";
    // Sixteen units cover the fifteen characters and the terminating null.
    for (std::size_t i = 0; i < 16; ++i) u16(vs + 6 + 2 * i, chave[i]);
    u32(vs + 40, 0xFEEF04BD);
    // Each 32-bit word packs two parts, high half first: 24 and 1 become 0x00180001. The file
    // version fields at +8 and +12 stay zero, so reading those instead would give 0.0.0.
    u32(vs + 40 + 16, (std::uint32_t(a) << 16) | b);
    u32(vs + 40 + 20, (std::uint32_t(c) << 16) | d);
    return img;
}

TEST(Local, VersaoDoExecutavel) {
    testes::PastaTemporaria raiz;
    testes::gravar_arquivo(raiz.caminho() / "Adobe Premiere Pro.exe", imagem_pe(24, 1, 0, 85));
    testes::gravar_arquivo(raiz.caminho() / "grande.exe", imagem_pe(65535, 0, 7, 1));
    testes::gravar_arquivo(raiz.caminho() / "sem-versao.exe", "MZ nada");
    EXPECT_EQ(versao_do_executavel(raiz.caminho() / "Adobe Premiere Pro.exe"), Talvez("24.1.0"));
    // 65535 fills a 16-bit half, which would turn negative if read as signed.
    EXPECT_EQ(versao_do_executavel(raiz.caminho() / "grande.exe"), Talvez("65535.0.7"));
    EXPECT_EQ(versao_do_executavel(raiz.caminho() / "sem-versao.exe"), std::nullopt);
    EXPECT_EQ(versao_do_executavel(raiz.caminho() / "ausente.exe"), std::nullopt);
}

TEST(Local, ChavesCsxs) {
    using plataforma::ChaveRegistro;
    using plataforma::RaizRegistro;
    using plataforma::ValorRegistro;
    auto onze = ChaveRegistro::criar(RaizRegistro::usuario_atual, "Software\\Adobe\\CSXS.11");
    ASSERT_TRUE(onze);
    ASSERT_TRUE(onze->gravar("PlayerDebugMode", ValorRegistro::de_texto("1")));
    // A multi-line value is expected back as one string joined by newlines, here 4 and 6.
    ASSERT_TRUE(onze->gravar("LogLevel", ValorRegistro::de_linhas({"4", "6"})));
    auto doze = ChaveRegistro::criar(RaizRegistro::usuario_atual, "Software\\Adobe\\CSXS.12");
    ASSERT_TRUE(doze);
    ASSERT_TRUE(doze->gravar("PlayerDebugMode", ValorRegistro::de_numero(1)));
    ASSERT_TRUE(
        doze->gravar("LogLevel", ValorRegistro::de_texto("%NIVEL%", plataforma::TipoRegistro::expand_sz)));

    auto c11 = ler_chaves_csxs(11);
    ASSERT_TRUE(c11);
    EXPECT_EQ(c11->n, 11u);
    EXPECT_EQ(c11->player_debug_mode, Talvez("1"));
    EXPECT_EQ(c11->log_level, Talvez("4\n6"));
    auto c12 = ler_chaves_csxs(12);
    ASSERT_TRUE(c12);
    EXPECT_EQ(c12->player_debug_mode, std::nullopt);  // a DWORD is not text
    EXPECT_EQ(c12->log_level, Talvez("%NIVEL%"));     // not expanded
    // No key for 9 is written here, so the whole result is empty, unlike 12, where just the field
    // of the wrong type is.
    EXPECT_EQ(ler_chaves_csxs(9), std::nullopt);
}

TEST(HostsFechados, TextoECodigoDaRecusa) {
    using L = std::vector<std::string>;
    // An empty host list is success, not a refusal.
    EXPECT_TRUE(recusar_hosts_abertos(L{}));
    // This text is also the translation key, so it must match the message used by
    // recusar_hosts_abertos exactly.
    const std::string modelo = "Feche o Premiere e o After Effects antes ({abertos} aberto).";
    const std::pair<L, std::string> casos[] = {
        {{"AfterFX.exe"}, "AfterFX.exe"},
        {{"Adobe Premiere Pro.exe", "afterfx.exe"}, "Adobe Premiere Pro.exe, afterfx.exe"},
    };
    for (const auto& [hosts, abertos] : casos) {
        auto r = recusar_hosts_abertos(hosts);
        ASSERT_FALSE(r);
        // The expected text goes through the same translation call, so the comparison does not
        // depend on the active language. Several hosts are joined with a comma and a space, in
        // their given order and spelling.
        EXPECT_EQ(r.error().mensagem, core::traduzir_com(modelo, {{"abertos", abertos}}));
        EXPECT_EQ(r.error().codigo, std::optional<std::string>("host_aberto"));
    }
    // Naming the language explicitly checks that the English entry exists and keeps the
    // placeholder.
    EXPECT_EQ(core::traduzir_com(modelo, {{"abertos", "AfterFX.exe"}}, core::Idioma::ingles),
              "Close Premiere and After Effects first (AfterFX.exe open).");
}

}  // namespace
}  // namespace quintaver::extensions
