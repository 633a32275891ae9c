// The extension install against the local stand-in site, and the package checks.

#include <gtest/gtest.h>
#include <zip.h>

#include <functional>
#include <mutex>
#include <optional>

#include "apoio/ambiente.h"
#include "apoio/emissor.h"
#include "apoio/estado_no_site.h"
#include "apoio/gravador_arquivo.h"
#include "apoio/processo_teste.h"
#include "apoio/site_simulado.h"
#include "core/dados.h"
#include "core/fila.h"
#include "core/i18n.h"
#include "extensions/conferencia.h"
#include "extensions/conferir.h"
#include "extensions/instalador_efeitos.h"
#include "extensions/instalar.h"
#include "extensions/local.h"
#include "extensions/pacote.h"
#include "extensions/pastas.h"
#include "extensions/retirar.h"
#include "extensions/volume_teste.h"
#include "plataforma/plataforma.h"
#include "site/cliente.h"

namespace quintaver::extensions {
namespace {

namespace fs = std::filesystem;

// One archive member for criar_zip. The content is passed on with its size and may hold any byte,
// but the name goes in as a C string and would end at its first NUL.
struct Entrada {
    std::string nome;
    std::string conteudo;
};

// Writes the entries in the order given and filters nothing, so duplicate or unsafe names reach
// the archive as written. The ASSERT macros return from this helper alone: a failure here marks
// the test as failed, yet the caller goes on with its next line.
void criar_zip(const fs::path& caminho, const std::vector<Entrada>& entradas) {
    // The hand-written record is 4 signature bytes plus 18 zero bytes, 22 in total, which is the
    // size of a ZIP end record without a comment; its zero counts say that there are no entries.
    if (entradas.empty()) {
        // The writer leaves no file for an empty archive: its end record alone.
        testes::gravar_arquivo(caminho, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        return;
    }
    int erro = 0;
    // ZIP_TRUNCATE discards whatever archive already stands at the path, so a loop can reuse one
    // file name without entries from the previous case leaking in.
    zip_t* z = zip_open(caminho.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    ASSERT_NE(z, nullptr);
    for (const auto& e : entradas) {
        // The final 0 leaves the buffer with the caller: libzip keeps a pointer and reads the
        // bytes in zip_close, so `entradas` must stay alive and unchanged until then.
        zip_source_t* s = zip_source_buffer(z, e.conteudo.data(), e.conteudo.size(), 0);
        // Names the UTF-8 flag refuses (control characters) go in as raw bytes.
        zip_int64_t i = zip_file_add(z, e.nome.c_str(), s, ZIP_FL_ENC_UTF_8);
        if (i < 0) i = zip_file_add(z, e.nome.c_str(), s, ZIP_FL_ENC_RAW);
        // A source passes to the archive only when zip_file_add succeeds. That is why the raw-name
        // retry may use the same source, and why it is freed here once both attempts have failed.
        if (i < 0) zip_source_free(s);
        ASSERT_GE(i, 0) << e.nome << ": " << zip_strerror(z);
    }
    // The archive is compressed and written at this point; before it, the new entries exist only
    // in memory.
    ASSERT_EQ(zip_close(z), 0);
}

// Builds the smallest manifest the tests need. An empty bundle drops the attribute altogether
// instead of writing an empty value: manifesto("", "1.0.0") gives <ExtensionManifest
// ExtensionBundleVersion="1.0.0"/>. Values are not escaped, so they must not contain quotes or
// markup.
std::string manifesto(const std::string& bundle, const std::string& versao) {
    std::string m = "<ExtensionManifest";
    if (!bundle.empty()) m += " ExtensionBundleId=\"" + bundle + "\"";
    return m + " ExtensionBundleVersion=\"" + versao + "\"/>";
}

// Each table row becomes an archive that conferir_zxp judges against bundle com.quintaver.a and
// version 1.0.0. The whole message is compared, so the test fixes which check speaks first and
// which names it quotes, not just that the package is refused.
TEST(PacoteZxp, Conferencias) {
    testes::PastaTemporaria pasta;
    const fs::path zxp = pasta.caminho() / "p.zxp";
    const std::string assinatura = "META-INF/signatures.xml";
    const std::string b = "com.quintaver.a";
    struct Caso {
        std::vector<Entrada> entradas;
        std::string erro;  // empty: accepted
    };
    // Where two names clash, {a} is the entry that comes first in the archive and {b} the later
    // one. The oversized manifest is a valid one plus 1 << 20 (1,048,576) spaces, so it passes the
    // limit by the length of its own text. The 65,000-letter name is quoted as 80 letters and an
    // ellipsis. In the last row &#97; is the letter a, so the bundle reads com.quintaver.a only
    // after the character reference is resolved.
    const Caso casos[] = {
        {{{assinatura, "s"}, {"CSXS/manifest.xml", manifesto(b, "1.0.0")}}, ""},
        // The manifest's name ignores case and may use backslashes.
        {{{assinatura, "s"}, {"csxs\\MANIFEST.xml", manifesto(b, "1.0.0")}}, ""},
        // Names that Windows takes for one file are refused, the manifest and signature included.
        {{{assinatura, "s"},
          {"csxs\\MANIFEST.xml", manifesto(b, "0.0.1")},
          {"CSXS/Manifest.XML", manifesto(b, "1.0.0")}},
         core::traduzir_com(
             "o pacote tem arquivos cujos nomes só diferem em maiúsculas e minúsculas: {a} e {b}",
             {{"a", "csxs\\MANIFEST.xml"}, {"b", "CSXS/Manifest.XML"}})},
        {{{assinatura, "s"},
          {"CSXS/manifest.xml", manifesto(b, "1.0.0")},
          {"js/main.js", "1"},
          {"JS/Main.js", "2"}},
         core::traduzir_com(
             "o pacote tem arquivos cujos nomes só diferem em maiúsculas e minúsculas: {a} e {b}",
             {{"a", "js/main.js"}, {"b", "JS/Main.js"}})},
        {{{assinatura, "s"},
          {"CSXS/manifest.xml", manifesto(b, "1.0.0")},
          {"Meta-Inf/./Signatures.xml", "falsa"}},
         core::traduzir_com(
             "o pacote tem arquivos cujos nomes só diferem em maiúsculas e minúsculas: {a} e {b}",
             {{"a", assinatura}, {"b", "Meta-Inf/./Signatures.xml"}})},
        {{{assinatura, "s"},
          {"CSXS/manifest.xml", manifesto(b, "1.0.0")},
          {"js/Ação.js", "1"},
          {"js/AÇÃO.js", "2"}},
         core::traduzir_com(
             "o pacote tem arquivos cujos nomes só diferem em maiúsculas e minúsculas: {a} e {b}",
             {{"a", "js/Ação.js"}, {"b", "js/AÇÃO.js"}})},
        // A manifest that expands beyond any real one is refused without being read.
        {{{assinatura, "s"}, {"CSXS/manifest.xml", manifesto(b, "1.0.0") + std::string(1 << 20, ' ')}},
         core::traduzir_com("manifesto do pacote grande demais (mais de {limite} bytes)",
                            {{"limite", std::to_string(1 << 20)}})},
        {{{"meta-inf/signatures.xml", "s"}, {"CSXS/manifest.xml", manifesto(b, "1.0.0")}},
         core::traduzir("pacote sem assinatura (META-INF/signatures.xml)")},
        {{}, core::traduzir("pacote sem assinatura (META-INF/signatures.xml)")},
        {{{assinatura, "s"}}, core::traduzir("pacote sem CSXS/manifest.xml")},
        {{{assinatura, "s"}, {"../fora.txt", "x"}, {"CSXS/manifest.xml", manifesto(b, "1.0.0")}},
         core::traduzir_com("nome de arquivo inseguro no pacote: {nome}", {{"nome", "../fora.txt"}})},
        {{{assinatura, "s"}, {"CSXS/manifest.xml", manifesto("com.quintaver.b", "1.0.0")}},
         core::traduzir_com("o pacote é de {b}, esperado {bundle}",
                            {{"b", "com.quintaver.b"}, {"bundle", b}})},
        {{{assinatura, "s"}, {"CSXS/manifest.xml", manifesto("", "1.0.0")}},
         core::traduzir_com("o pacote é de {b}, esperado {bundle}", {{"b", ""}, {"bundle", b}})},
        {{{assinatura, "s"}, {"CSXS/manifest.xml", manifesto(b, "1.0.1")}},
         core::traduzir_com("o pacote é da versão {v}, esperada {versao}",
                            {{"v", "1.0.1"}, {"versao", "1.0.0"}})},
        {{{assinatura, "s"}, {"CSXS/manifest.xml", "\xFF\xFE"}},
         core::traduzir("manifesto do pacote ilegível")},
        // Judged where the extraction writes it.
        {{{assinatura, "s"}, {"./CSXS/manifest.xml", manifesto(b, "1.0.0")}}, ""},
        {{{assinatura, "s"}, {"CSXS/manifest.xml", manifesto(b, "1.0.0")}, {"./CSXS/manifest.xml", "x"}},
         core::traduzir_com("o pacote tem dois arquivos com o mesmo nome: {a} e {b}",
                            {{"a", "CSXS/manifest.xml"}, {"b", "./CSXS/manifest.xml"}})},
        {{{assinatura, "s"}, {"CSXS/manifest.xml", manifesto(b, "1.0.0")}, {"σ.js", "1"}, {"ς.js", "2"}},
         core::traduzir_com(
             "o pacote tem arquivos cujos nomes só diferem em maiúsculas e minúsculas: {a} e {b}",
             {{"a", "σ.js"}, {"b", "ς.js"}})},
        {{{assinatura, "s"}, {"CSXS/manifest.xml", manifesto(b, "1.0.0")}, {"web", "1"}, {"web/a.js", "2"}},
         core::traduzir_com("o pacote tem um arquivo e uma pasta com o mesmo nome: {a} e {b}",
                            {{"a", "web"}, {"b", "web/a.js"}})},
        {{{assinatura, "s"},
          {"CSXS/manifest.xml", manifesto(b, "1.0.0")},
          {"CSXS/manifest.xml.", manifesto("com.quintaver.b", "1.0.0")}},
         core::traduzir_com("nome de arquivo inseguro no pacote: {nome}", {{"nome", "CSXS/manifest.xml."}})},
        {{{assinatura, "s"}, {"CSXS/manifest.xml", manifesto(b, "1.0.0")}, {"", "x"}},
         core::traduzir("o pacote tem um arquivo sem nome")},
        {{{assinatura, "s"}, {"CSXS/manifest.xml", manifesto(b, "1.0.0")}, {std::string(65000, 'n'), "x"}},
         core::traduzir_com("nome de arquivo inseguro no pacote: {nome}",
                            {{"nome", std::string(80, 'n') + "\u2026"}})},
        // Only the root element's attributes count.
        {{{assinatura, "s"},
          {"CSXS/manifest.xml",
           "<!-- ExtensionBundleId=\"" + b + "\" -->" + manifesto("com.quintaver.b", "1.0.0")}},
         core::traduzir_com("o pacote é de {b}, esperado {bundle}",
                            {{"b", "com.quintaver.b"}, {"bundle", b}})},
        {{{assinatura, "s"},
          {"CSXS/manifest.xml",
           "<ExtensionManifest XExtensionBundleId=\"" + b +
               "\" ExtensionBundleId=\"com.quintaver.b\" ExtensionBundleVersion=\"1.0.0\"/>"}},
         core::traduzir_com("o pacote é de {b}, esperado {bundle}",
                            {{"b", "com.quintaver.b"}, {"bundle", b}})},
        {{{assinatura, "s"},
          {"CSXS/manifest.xml", "<ExtensionManifest XExtensionBundleId=\"" + b +
                                    "\" ExtensionBundleVersion=\"1.0.0\"><Extension ExtensionBundleId=\"" +
                                    b + "\"/></ExtensionManifest>"}},
         core::traduzir_com("o pacote é de {b}, esperado {bundle}", {{"b", ""}, {"bundle", b}})},
        {{{assinatura, "s"},
          {"CSXS/manifest.xml", manifesto(b, "1.0.0") + manifesto("com.quintaver.b", "1.0.0")}},
         core::traduzir("manifesto do pacote ilegível")},
        {{{assinatura, "s"},
          {"CSXS/manifest.xml",
           "<ExtensionManifest ExtensionBundleId=\"" + b +
               "\" ExtensionBundleId=\"com.quintaver.b\" ExtensionBundleVersion=\"1.0.0\"/>"}},
         core::traduzir("manifesto do pacote ilegível")},
        {{{assinatura, "s"}, {"CSXS/manifest.xml", "<ExtensionManifest ExtensionBundleId=\"" + b + "\">"}},
         core::traduzir("manifesto do pacote ilegível")},
        // What a manifest may be written as.
        {{{assinatura, "s"},
          {"CSXS/manifest.xml",
           "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- x -->\n"
           "<ExtensionManifest Version=\"7.0\" ExtensionBundleId = 'com.quintaver.&#97;'\n"
           "  ExtensionBundleVersion=\"1.0.0\"><ExtensionList/></ExtensionManifest>\n"}},
         ""},
    };
    // The rows carry no names, so a failure prints the zero-based index: "caso 0" is the plain
    // accepted package at the top of the table.
    for (std::size_t i = 0; i < std::size(casos); ++i) {
        criar_zip(zxp, casos[i].entradas);
        auto r = conferir_zxp(zxp, b, "1.0.0");
        // An accepted package yields an empty string, the same value that marks an accepted row. A
        // wrong acceptance and a wrong refusal therefore both show up as a text difference.
        EXPECT_EQ(r ? "" : r.error().texto, casos[i].erro) << "caso " << i;
    }

    // A file that opens but has no ZIP structure gets its own message, distinct from the one below
    // for a file that cannot be opened.
    testes::gravar_arquivo(zxp, "isto não é zip");
    EXPECT_EQ(conferir_zxp(zxp, b, "1.0.0").error().texto, core::traduzir("o pacote não é um ZXP válido"));
    auto sumido = conferir_zxp(pasta.caminho() / "nao-existe.zxp", b, "1.0.0");
    // Filling {e} with nothing leaves the fixed part of the message, which is compared as a prefix
    // because the cause after it comes from the system. This needs the translated text to keep {e}
    // at its end.
    EXPECT_TRUE(sumido.error().texto.starts_with(core::traduzir_com("abrir pacote: {e}", {{"e", ""}})));
}

// Puts `real` (same length) where `marcador` stands in the archive's bytes; the writer takes names as C
// strings, so a NUL byte can only get in this way.
std::string trocar_bytes(std::string bytes, const std::string& marcador, const std::string& real) {
    // A ZIP stores each name twice, in the local header and in the central directory, so every
    // occurrence has to change. Equal length keeps the stored name lengths and offsets true. The
    // search resumes at the spot just replaced, so `real` must not contain `marcador`, or the loop
    // would never end.
    for (auto p = bytes.find(marcador); p != std::string::npos; p = bytes.find(marcador, p))
        bytes.replace(p, marcador.size(), real);
    return bytes;
}

// Runs the same kind of altered name through both package checks, the one for extensions and the
// one for effects, since a name cut at its NUL would be judged as a different file from the one
// stored.
TEST(PacoteZxp, NulNoNomeERecusadoEmExtensoesEEfeitos) {
    testes::PastaTemporaria pasta;
    const fs::path zxp = pasta.caminho() / "p.zxp";
    // Each @ holds the place of one NUL byte, so the archive is built with an ordinary name of the
    // right length and altered afterwards.
    criar_zip(zxp, {{"META-INF/signatures.xml", "s"},
                    {"CSXS/manifest.xml", manifesto("com.quintaver.a", "1.0.0")},
                    {"a@@b.txt", "x"}});
    // The explicit length is needed because a string built from the bare literal would stop at the
    // first NUL and hold just "a". The count is a, two NULs, b and .txt: 1 + 2 + 1 + 4 = 8, the
    // length of "a@@b.txt".
    const std::string com_nul("a\0\0b.txt", 8);
    testes::gravar_arquivo(zxp, trocar_bytes(testes::ler_arquivo(zxp), "a@@b.txt", com_nul));
    auto r = conferir_zxp(zxp, "com.quintaver.a", "1.0.0");
    ASSERT_FALSE(r);
    // Each NUL is shown as one U+FFFD, so the message reveals both of them instead of ending
    // early.
    EXPECT_EQ(r.error().texto, core::traduzir_com("nome de arquivo inseguro no pacote: {nome}",
                                                  {{"nome", "a\uFFFD\uFFFDb.txt"}}));

    const fs::path efeito = pasta.caminho() / "e.zip";
    criar_zip(efeito, {{"Brilho.aex", "MZ"}, {"readme@@.txt", "x"}});
    testes::gravar_arquivo(
        efeito, trocar_bytes(testes::ler_arquivo(efeito), "readme@@.txt", std::string("readme\0\0.txt", 12)));
    // The opened stream is handed over inside an owner that closes it with fclose, so the test
    // does not close it itself.
    auto pacote =
        base::ArquivoZip::abrir_fluxo(base::Posse<std::FILE, ::fclose>(std::fopen(efeito.c_str(), "rb")));
    // Opening has to succeed, otherwise the refusal expected below could come from a damaged
    // archive instead of from validation.
    ASSERT_TRUE(pacote) << pacote.error().texto;
    // Brilho.aex, the one file asked for, is present in the package, and the readme's name is what
    // was altered. Only the refusal is asserted here, not its text.
    EXPECT_FALSE(validar_pacote_efeito(*pacote, std::vector<std::string>{"Brilho.aex"}));
}

// Extraction does not judge the package: the manifest here is just "m" and it still succeeds, so
// conferir_zxp has to be called separately. It also creates the missing parent folder of its
// target.
TEST(PacoteZxp, Extracao) {
    testes::PastaTemporaria pasta;
    const fs::path zxp = pasta.caminho() / "p.zxp", staging = pasta.caminho() / "staging" / "com.quintaver.a";
    criar_zip(zxp, {{"META-INF/signatures.xml", "s"}, {"CSXS/manifest.xml", "m"}, {"js/main.js", "1"}});
    ASSERT_TRUE(extrair_zxp(zxp, staging));
    EXPECT_EQ(testes::ler_arquivo(staging / "js" / "main.js"), "1");
    // A second run into the same folder is refused instead of being merged over the first. A
    // caller that retries must therefore clear its staging folder beforehand.
    EXPECT_EQ(extrair_zxp(zxp, staging).error().texto, core::traduzir("pasta de staging ja existe"));
}

// Fixes the exact text of the watch list, then checks through the file that a bundle registered
// twice keeps one record.
TEST(ConferirGravar, FormaCompactaEUmRegistroPorBundle) {
    // The values are positional and follow the key order of the JSON below: slug, bundle, versao,
    // anterior, trocadoEm, sessoesSemBatimento, avisado. Reordering the struct's fields would
    // silently shift them.
    const Conferencia a{"a", "com.quintaver.a", "1.0.0", std::nullopt, 5, 0, false};
    const Conferencia b{"b", "com.quintaver.b", "2.0.0", "1.9.0", 6, 3, true};
    EXPECT_EQ(serializar_conferencias({}), "[]");
    // Compared as text, so key order and the lack of spaces count too. A missing previous version
    // is written as null, not left out.
    EXPECT_EQ(
        serializar_conferencias({a, b}),
        R"([{"slug":"a","bundle":"com.quintaver.a","versao":"1.0.0","anterior":null,"trocadoEm":5,)"
        R"("sessoesSemBatimento":0,"avisado":false},{"slug":"b","bundle":"com.quintaver.b","versao":"2.0.0",)"
        R"("anterior":"1.9.0","trocadoEm":6,"sessoesSemBatimento":3,"avisado":true}])");

    // Registering adds to whatever the file already holds, so it has to be gone first for the
    // count of two to mean anything.
    fs::remove(caminho_conferir());
    registrar_conferencia(a);
    registrar_conferencia(b);
    Conferencia a2 = a;
    a2.versao = "1.1.0";
    registrar_conferencia(a2);
    const auto lista = ler_conferencias();
    ASSERT_EQ(lista.size(), 2u);
    // Registering the bundle again removes its old record and appends the new one: a, b, a2 ends
    // as b, a2. That is why b now comes first.
    EXPECT_EQ(lista[0].bundle, "com.quintaver.b");
    EXPECT_EQ(lista[1].versao, "1.1.0");
    fs::remove(caminho_conferir());
}

// Emitter that keeps the phase of each "progresso" event in order and can call back into the test
// during an install. Other events are accepted and dropped, and it always reports success, so it
// never makes an install fail.
class Gravador : public core::Emissor {
  public:
    Resultado<void> emitir(std::string_view evento, const nlohmann::ordered_json& payload) override {
        // Held while the callback below runs, too. The callback must not emit through this same
        // object, because std::mutex is not recursive and the thread would block on itself.
        std::lock_guard<std::mutex> l(mutex);
        if (evento == "progresso") {
            // An event without the field is recorded as an empty phase instead of throwing.
            fases.push_back(payload.value("fase", ""));
            // Runs before emitir returns, so a change made by the callback is in place before the
            // code that emitted the event continues.
            if (ao_progresso) ao_progresso(fases.back());
        }
        return {};
    }
    // Collapses runs of equal phases, since progress may repeat one many times: conferindo,
    // baixando, baixando, instalando becomes three entries. A phase that comes back after another
    // is kept. It reads without the lock, so call it once the install has returned.
    std::vector<std::string> distintas() {
        std::vector<std::string> r;
        for (const auto& f : fases)
            if (r.empty() || r.back() != f) r.push_back(f);
        return r;
    }
    std::mutex mutex;
    std::vector<std::string> fases;
    std::function<void(const std::string& fase)> ao_progresso;
};

// Runs the real install code against a site simulator, with a signed-in session and an extensions
// folder that TearDown removes. The tests check both the returned message and what is left on
// disk.
class InstalarExtensao : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body, so a simulator that did
        // not start is reported once, with its reason, and not as a string of odd install errors.
        ASSERT_TRUE(sim.ativo()) << sim.erro_inicio();
        testes::ligar_ao_site(estado, sim.base());
        const std::string sessao = sim.criar_sessao();
        ASSERT_FALSE(sessao.empty());
        // The session cookie goes straight into the client's jar, which spares the tests a login
        // exchange.
        estado.cookies->guardar("localhost", "/", true,
                                std::string(testes::SiteSimulado::NOME_COOKIE) + "=" + sessao);
        usuario = *pasta_extensoes_usuario();
    }
    // Also runs after a failed test, so the queue, watch list, kept copies, locks and installed
    // extensions do not reach the next one. remove_all deletes a symbolic link itself and does not
    // follow it, so a linked folder keeps its contents.
    void TearDown() override {
        fs::remove_all(core::pasta_dados());
        fs::remove_all(pasta_travas());
        fs::remove_all(usuario);
    }
    // Gives nullopt both when no extension can be read in the folder and when the one found has no
    // version, so comparing with a version string fails in either case.
    std::optional<std::string> versao_instalada(const std::string& bundle) {
        auto copia = ler_extensao_instalada(usuario / bundle, LOCAL_USUARIO);
        return copia ? copia->versao : std::nullopt;
    }
    // Returns the word "sucesso" when the install goes through, so an unexpected success appears
    // as a readable mismatch and error() is not called on a good result.
    std::string erro_de(const std::string& slug) {
        auto r = instalar(estado, emissor, slug);
        return r ? "sucesso" : r.error().mensagem;
    }

    // Declared first and therefore destroyed last: the simulator is still there while the client
    // state and the emitter are torn down.
    testes::SiteSimulado sim;
    site::Estado estado;
    Gravador emissor;
    fs::path usuario;
};

TEST_F(InstalarExtensao, InstalaEDepoisAtualizaGuardandoAAnterior) {
    // Two products are queued so that the test can tell removing the installed one from emptying
    // the queue.
    core::enfileirar("cortes");
    core::enfileirar("paleta");
    auto r = instalar(estado, emissor, "cortes");
    ASSERT_TRUE(r) << r.error().mensagem;
    EXPECT_EQ(*r, nlohmann::ordered_json("1.8.0"));
    EXPECT_EQ(versao_instalada("com.quintaver.cortes"), "1.8.0");
    EXPECT_TRUE(fs::exists(usuario / "com.quintaver.cortes" / "META-INF" / "signatures.xml"));
    EXPECT_EQ(emissor.distintas(),
              (std::vector<std::string>{"conferindo", "baixando", "instalando", "pronto"}));
    EXPECT_EQ(core::ler_fila(), std::vector<std::string>{"paleta"});
    // The package, the extracted copy and the swap lock are all working files; a finished install
    // leaves none of them behind.
    EXPECT_FALSE(fs::exists(core::pasta_dados() / "downloads" / "com.quintaver.cortes-1.8.0.zxp"));
    EXPECT_FALSE(fs::exists(core::pasta_dados() / "staging" / "com.quintaver.cortes"));
    EXPECT_FALSE(fs::exists(caminho_trava("com.quintaver.cortes")));
    auto lista = ler_conferencias();
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0].slug, "cortes");
    EXPECT_EQ(lista[0].bundle, "com.quintaver.cortes");
    EXPECT_EQ(lista[0].versao, "1.8.0");
    // A first install replaces nothing, so the record has no version to go back to.
    EXPECT_EQ(lista[0].anterior, std::nullopt);
    EXPECT_GT(lista[0].trocado_em, 0);

    // The panel's pending self-update job goes before the swap.
    const fs::path job =
        fs::path(*plataforma::variavel("APPDATA")) / "Quintaver" / "cortes" / "updates" / "swap-job.json";
    testes::gravar_arquivo(job, "{}");
    ASSERT_TRUE(sim.definir_versao("cortes", "1.9.0"));
    {
        // Lives only inside this block, so the operations it records are those of the update to
        // 1.9.0 and not of the first install.
        testes::GravadorArquivo gravador;
        r = instalar(estado, emissor, "cortes");
        // The swap publishes staging with renames, which carry no file data: the extracted files are forced
        // to the disk, all at once, before the current copy moves at all, and after the package is gone.
        using enum plataforma::OperacaoArquivo;
        const fs::path dados = core::pasta_dados();
        const auto sem_pacote =
            gravador.achar({remover, dados / "downloads" / "com.quintaver.cortes-1.9.0.zxp"});
        ASSERT_TRUE(sem_pacote);
        // Searches onward from the position where the package was removed, so a flush made before
        // that does not count.
        const auto forcada =
            gravador.achar({sincronizar, dados / "staging" / "com.quintaver.cortes"}, *sem_pacote);
        ASSERT_TRUE(forcada) << "the extracted files are never flushed";
        // This search has no starting position, so a move of the installed copy made too early
        // would be the one found and would fail the comparison below.
        const auto primeira_troca = gravador.achar({renomear, usuario / "com.quintaver.cortes"});
        ASSERT_TRUE(primeira_troca);
        EXPECT_LT(*forcada, *primeira_troca);
    }
    ASSERT_TRUE(r) << r.error().mensagem;
    EXPECT_EQ(versao_instalada("com.quintaver.cortes"), "1.9.0");
    // The replaced copy is moved to the "anterior" folder under its bundle name, which is what a
    // later rollback restores.
    auto anterior =
        ler_extensao_instalada(core::pasta_dados() / "anterior" / "com.quintaver.cortes", LOCAL_USUARIO);
    ASSERT_TRUE(anterior);
    EXPECT_EQ(anterior->versao, "1.8.0");
    EXPECT_FALSE(fs::exists(job));
    lista = ler_conferencias();
    // The update replaced the record instead of adding one: versao went from 1.8.0 to 1.9.0, and
    // the old value became anterior.
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0].versao, "1.9.0");
    EXPECT_EQ(lista[0].anterior, "1.8.0");

    // Already current: the flag skips the download; without it the install runs again.
    emissor.fases.clear();
    // Written again because the update removed it. The shortcut for an extension that is already
    // current has to clear the pending job as well.
    testes::gravar_arquivo(job, "{}");
    auto atual = instalar_extensao(estado, emissor, "cortes", true);
    ASSERT_TRUE(atual);
    EXPECT_EQ(*atual, "1.9.0");
    // Compares the raw list, not the collapsed one: the shortcut emits exactly one progress event
    // and never reaches a download.
    EXPECT_EQ(emissor.fases, std::vector<std::string>{"conferindo"});
    EXPECT_FALSE(fs::exists(job));
    emissor.fases.clear();
    ASSERT_TRUE(instalar(estado, emissor, "cortes"));
    EXPECT_EQ(emissor.distintas().back(), "pronto");
}

// Signed packages as the site serves them, each with names that Windows would write elsewhere, onto
// another file or not at all: the install says why it refuses and leaves nothing of them anywhere.
TEST_F(InstalarExtensao, NomesHostisNaoChegamAoDisco) {
    // The marker is the content of each hostile entry, so finding it in a file shows that the
    // entry was written, whatever name or folder it ended up under.
    const std::string bundle = "com.quintaver.cortes", marca = "HOSTIL-7d1f";
    const auto inseguro = [](const std::string& nome) {
        return core::traduzir_com("nome de arquivo inseguro no pacote: {nome}", {{"nome", nome}});
    };
    struct Caso {
        std::vector<Entrada> entradas;
        std::string erro;
    };
    // These entries are added to an otherwise valid package, and some need it for their clash:
    // index.html/x.js makes a folder of a name that the base package uses for a file. The control
    // character \x07 is quoted as U+FFFD in the message.
    const std::vector<Caso> casos = {
        {{{"web/D:evil.js", marca}}, inseguro("web/D:evil.js")},
        {{{"x::$DATA", marca}}, inseguro("x::$DATA")},
        {{{"CSXS/manifest.xml.", marca}}, inseguro("CSXS/manifest.xml.")},
        {{{"CSXS./manifest.xml", marca}}, inseguro("CSXS./manifest.xml")},
        {{{"web/index.html ", marca}}, inseguro("web/index.html ")},
        {{{"js/CON", marca}}, inseguro("js/CON")},
        {{{"nul.txt", marca}}, inseguro("nul.txt")},
        {{{"js/Aux.js", marca}}, inseguro("js/Aux.js")},
        {{{"COM\u00b9.js", marca}}, inseguro("COM\u00b9.js")},
        {{{"js/a<b>.js", marca}}, inseguro("js/a<b>.js")},
        {{{"js/a|b?.js", marca}}, inseguro("js/a|b?.js")},
        {{{"js/a\x07.js", marca}}, inseguro("js/a\uFFFD.js")},
        {{{"CSXS/MANIFE~1.XML", marca}}, inseguro("CSXS/MANIFE~1.XML")},
        {{{".", marca}}, inseguro(".")},
        {{{"js/..", marca}}, inseguro("js/..")},
        {{{"", marca}}, core::traduzir("o pacote tem um arquivo sem nome")},
        {{{"σ.js", marca}, {"ς.js", marca}},
         core::traduzir_com(
             "o pacote tem arquivos cujos nomes só diferem em maiúsculas e minúsculas: {a} e {b}",
             {{"a", "σ.js"}, {"b", "ς.js"}})},
        {{{"index.html/x.js", marca}},
         core::traduzir_com("o pacote tem um arquivo e uma pasta com o mesmo nome: {a} e {b}",
                            {{"a", "index.html"}, {"b", "index.html/x.js"}})},
    };
    for (const auto& caso : casos) {
        std::vector<Entrada> entradas = {{"META-INF/signatures.xml", "s"},
                                         {"CSXS/manifest.xml", manifesto(bundle, "1.8.0")},
                                         {"index.html", "<p>1.8.0</p>"}};
        // The hostile entries go after the valid ones, so in a clash the valid name is reported as
        // {a}.
        entradas.insert(entradas.end(), caso.entradas.begin(), caso.entradas.end());
        testes::PastaTemporaria pacotes;
        criar_zip(pacotes.caminho() / "p.zxp", entradas);
        // Published as version 1.8.0, the same one the manifest states, so the version check does
        // not refuse the package before its names matter.
        ASSERT_TRUE(sim.publicar_pacote("cortes", "1.8.0", testes::ler_arquivo(pacotes.caminho() / "p.zxp")));

        EXPECT_EQ(erro_de("cortes"), caso.erro) << caso.entradas[0].nome;
        EXPECT_FALSE(fs::exists(usuario / bundle)) << caso.entradas[0].nome;
        EXPECT_FALSE(fs::exists(core::pasta_dados() / "staging" / bundle)) << caso.entradas[0].nome;
        for (const fs::path& pasta : {core::pasta_dados(), usuario}) {
            // A refused install may never create the extensions folder, and the directory iterator
            // throws on a missing path.
            if (!fs::exists(pasta)) continue;
            for (const auto& e : fs::recursive_directory_iterator(pasta))
                EXPECT_FALSE(e.is_regular_file() &&
                             testes::ler_arquivo(e.path()).find(marca) != std::string::npos)
                    << caso.entradas[0].nome << ": " << e.path();
        }
    }
}

// The decoy manifest through the same pipeline: the site's bundle named only in a comment.
TEST_F(InstalarExtensao, ManifestoIscaERecusado) {
    testes::PastaTemporaria pacotes;
    const fs::path zxp = pacotes.caminho() / "isca.zxp";
    // The comment holds exactly the bundle and version the site promises, while the root element
    // names another product. A plain text search would accept this package; reading the root's
    // attributes refuses it.
    criar_zip(zxp, {{"META-INF/signatures.xml", "s"},
                    {"CSXS/manifest.xml",
                     "<!-- ExtensionBundleId=\"com.quintaver.cortes\" ExtensionBundleVersion=\"1.8.0\" -->" +
                         manifesto("com.quintaver.paleta", "1.8.0")}});
    ASSERT_TRUE(sim.publicar_pacote("cortes", "1.8.0", testes::ler_arquivo(zxp)));
    EXPECT_EQ(erro_de("cortes"),
              core::traduzir_com("o pacote é de {b}, esperado {bundle}",
                                 {{"b", "com.quintaver.paleta"}, {"bundle", "com.quintaver.cortes"}}));
    EXPECT_FALSE(fs::exists(usuario / "com.quintaver.cortes"));
}

// Installing legendas also retires com.quintaver.subtitulos. The old folder is moved to "anterior"
// with its files, not deleted.
TEST_F(InstalarExtensao, RetiraAsPastasAntigasDoProduto) {
    fs::create_directories(usuario / "com.quintaver.subtitulos");
    testes::gravar_arquivo(usuario / "com.quintaver.subtitulos" / "velho.txt", "x");
    ASSERT_TRUE(instalar(estado, emissor, "legendas"));
    EXPECT_EQ(versao_instalada("com.quintaver.legendas"), "2.3.1");
    EXPECT_FALSE(fs::exists(usuario / "com.quintaver.subtitulos"));
    EXPECT_TRUE(fs::exists(core::pasta_dados() / "anterior" / "com.quintaver.subtitulos" / "velho.txt"));
}

// Starts from a working 1.8.0 and fails the update to 1.9.0 in two ways. After a refusal the
// installed copy, the watch list and the queue must be as they were.
TEST_F(InstalarExtensao, PacoteQueNaoConfereNaoMudaNada) {
    ASSERT_TRUE(instalar(estado, emissor, "cortes"));
    // Kept as raw bytes, so the later comparison also notices a rewrite that changes only
    // formatting or order.
    const std::string conferir_antes = testes::ler_arquivo(caminho_conferir());
    // The first install took the slug off the queue. It is put back to show that a failed install
    // does not remove it.
    core::enfileirar("cortes");
    ASSERT_TRUE(sim.definir_versao("cortes", "1.9.0"));

    // Other bytes than the signed ones (shorter, so the size cap does not stop them first).
    ASSERT_TRUE(sim.responder("/pacotes/cortes-1.9.0.zxp", 200, "outro conteudo"));
    EXPECT_EQ(erro_de("cortes"),
              core::traduzir(
                  "O arquivo baixado não confere com a versão assinada. Nada foi instalado; tente de novo."));
    EXPECT_EQ(versao_instalada("com.quintaver.cortes"), "1.8.0");
    EXPECT_FALSE(fs::exists(core::pasta_dados() / "downloads" / "com.quintaver.cortes-1.9.0.zxp"));
    EXPECT_FALSE(fs::exists(core::pasta_dados() / "staging" / "com.quintaver.cortes"));
    EXPECT_EQ(testes::ler_arquivo(caminho_conferir()), conferir_antes);
    EXPECT_EQ(core::ler_fila(), std::vector<std::string>{"cortes"});

    // Longer than the signed size.
    auto real = sim.pedir("GET", "/pacotes/cortes-1.8.0.zxp");
    // The 1.8.0 package serves as the yardstick: 5,000 bytes more than its size exceeds what is
    // signed for 1.9.0 as long as the two packages are of similar size. The download is then
    // stopped by its length, before its bytes are compared.
    ASSERT_TRUE(sim.responder("/pacotes/cortes-1.9.0.zxp", 200, std::string(real.corpo.size() + 5000, 'x')));
    EXPECT_EQ(erro_de("cortes"), core::traduzir("arquivo maior que o prometido pela versão assinada"));
    // The partial file of the interrupted download is removed as well.
    EXPECT_FALSE(fs::exists(core::pasta_dados() / "downloads" / "com.quintaver.cortes-1.9.0.part"));
    EXPECT_EQ(versao_instalada("com.quintaver.cortes"), "1.8.0");
}

// Walks through the refusals that need no package: a bad slug, a busy operation lock, an open
// host, a download address outside the allowed servers and a linked install.
TEST_F(InstalarExtensao, RecusasAntesDeBaixar) {
    EXPECT_EQ(erro_de("Cortes"), core::traduzir("Produto inválido."));
    // The letters themselves are allowed, so these 41 characters are refused for their number
    // alone.
    EXPECT_EQ(erro_de(std::string(41, 'a')), core::traduzir("Produto inválido."));

    {
        // The test holds the lock until the end of the block, so the install finds it taken and
        // gives up at once instead of waiting.
        auto posse = estado.trava_operacao.tentar();
        ASSERT_TRUE(posse);
        auto r = instalar(estado, emissor, "cortes");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().mensagem, core::traduzir("Outra operação está em andamento."));
        EXPECT_EQ(r.error().codigo, "ocupado");
    }
    {
        // Stands in for a running After Effects and ends with the block, so the cases that follow
        // do not see an open host.
        testes::ProcessoFalso host("AfterFX.exe");
        ASSERT_TRUE(host.ok());
        auto r = instalar(estado, emissor, "cortes");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().codigo, "host_aberto");
    }
    // The lock was given back after each refusal.
    EXPECT_TRUE(estado.trava_operacao.tentar());

    ASSERT_TRUE(
        sim.responder("/api/download/cortes", 302, "", {{"Location", "https://example.com/cortes.zxp"}}));
    EXPECT_EQ(erro_de("cortes"), core::traduzir("endereço de download fora dos servidores da Quintaver"));
    // The package does exist at this path on the simulator, yet the relative address is refused
    // with the same message as a foreign one.
    ASSERT_TRUE(sim.responder("/api/download/cortes", 302, "", {{"Location", "/pacotes/cortes-1.8.0.zxp"}}));
    EXPECT_EQ(erro_de("cortes"), core::traduzir("endereço de download fora dos servidores da Quintaver"));
    EXPECT_FALSE(fs::exists(usuario / "com.quintaver.cortes"));

    // A development install through a link is never touched.
    testes::PastaTemporaria dev;
    fs::create_directories(usuario);
    // The install has to notice the link before it moves or deletes anything, since file
    // operations through it would reach the developer's own folder.
    fs::create_directory_symlink(dev.caminho(), usuario / "com.quintaver.cortes");
    EXPECT_EQ(
        erro_de("cortes"),
        core::traduzir("Esta extensão é uma instalação de desenvolvimento (link); o app não mexe nela."));
    EXPECT_TRUE(fs::is_symlink(usuario / "com.quintaver.cortes"));
}

TEST_F(InstalarExtensao, HostAbertoDuranteODownloadParaAntesDaTroca) {
    // Empty until the download phase, so the check made at the start of the install passes and
    // only a later one can see the host.
    std::optional<testes::ProcessoFalso> host;
    emissor.ao_progresso = [&](const std::string& fase) {
        // The phase can be reported many times during one download; the test on `host` starts the
        // process just once.
        if (fase == "baixando" && !host) host.emplace("Adobe Premiere Pro.exe");
    };
    auto r = instalar(estado, emissor, "cortes");
    ASSERT_TRUE(host && host->ok());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().codigo, "host_aberto");
    // The extracted copy shows that the run got past download and extraction, so the refusal came
    // from a second host check made just before the swap.
    EXPECT_TRUE(fs::exists(core::pasta_dados() / "staging" / "com.quintaver.cortes"));
    EXPECT_FALSE(fs::exists(usuario / "com.quintaver.cortes"));
    EXPECT_FALSE(fs::exists(caminho_trava("com.quintaver.cortes")));
}

TEST_F(InstalarExtensao, TravaDoPainelImpedeATroca) {
    // The owner is this test's own process with the current time, so the lock belongs to a process
    // that is alive and must be respected.
    testes::gravar_arquivo(caminho_trava("com.quintaver.cortes"),
                           serializar_dono_trava({plataforma::id_processo(), core::agora_ms(), "painel"}));
    EXPECT_EQ(erro_de("cortes"),
              core::traduzir("A atualização automática do painel está trocando esta extensão agora."));
    // The extracted copy waits in staging; the next attempt starts it afresh.
    EXPECT_TRUE(fs::exists(core::pasta_dados() / "staging" / "com.quintaver.cortes"));
    EXPECT_FALSE(fs::exists(usuario / "com.quintaver.cortes"));

    // A lock left by a process that ended is taken over.
    testes::gravar_arquivo(caminho_trava("com.quintaver.cortes"), "{}");
    ASSERT_TRUE(instalar(estado, emissor, "cortes"));
    EXPECT_EQ(versao_instalada("com.quintaver.cortes"), "1.8.0");
}

TEST_F(InstalarExtensao, SlugForaDoCatalogoUsaOBundleDoSlug) {
    // The stand-in knows no such product: the update request fails with the site's code.
    auto r = instalar(estado, emissor, "nao-existe");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().codigo, "unknown_product");
    // The lookup answers an unknown slug with nullopt, not with an error, so callers have to
    // handle the empty case themselves.
    EXPECT_EQ(buscar_produto(estado, "nao-existe"), std::nullopt);
    auto produto = buscar_produto(estado, "legendas");
    ASSERT_TRUE(produto);
    EXPECT_EQ(produto->bundle, "com.quintaver.legendas");
}

// A data folder filled up by what earlier attempts left: the install removes those leftovers before it
// downloads, so it goes through; the packages of other products stay.
TEST_F(InstalarExtensao, SobrasDeTentativasAnterioresSaemAntesDoDownload) {
    const fs::path dados = core::pasta_dados();
    // Has to come before any write below, because it puts a 1 MB volume in place of the data
    // folder. Machines where that cannot be done skip the test.
    testes::Volume volume(dados, "1m");
    if (!volume.montado()) GTEST_SKIP() << "cannot mount a small volume here: " << volume.erro();
    const fs::path downloads = dados / "downloads";
    // Belongs to another product, so the cleanup must leave it alone even though the space is
    // needed.
    testes::gravar_arquivo(downloads / "brilho-1.0.0.zip", "efeito");
    // An older package of the product being installed: a leftover that a cleanup looking only for
    // 1.8.0 would miss.
    testes::gravar_arquivo(downloads / "com.quintaver.cortes-1.7.0.zxp", std::string(200'000, 'r'));
    // Fill the rest of the volume as a broken extraction and a cut download would.
    for (const fs::path& sobra : {dados / "staging" / "com.quintaver.cortes" / "js" / "grande.bin",
                                  downloads / "com.quintaver.cortes-1.8.0.part"}) {
        fs::create_directories(sobra.parent_path());
        std::FILE* f = std::fopen(sobra.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string bloco(4096, 'x');
        // Writes until the volume is full. The flush matters because fwrite may succeed into the
        // stdio buffer and hide the lack of space. The first file takes nearly everything, so the
        // second may stay almost empty, but it exists and has to be removed too.
        while (std::fwrite(bloco.data(), 1, bloco.size(), f) == bloco.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
    }

    auto r = instalar(estado, emissor, "cortes");
    // Success is possible only if the leftovers went before the download started, as the volume
    // had no room left for the package.
    ASSERT_TRUE(r) << r.error().mensagem;
    EXPECT_EQ(versao_instalada("com.quintaver.cortes"), "1.8.0");
    for (const char* nome : {"com.quintaver.cortes-1.7.0.zxp", "com.quintaver.cortes-1.8.0.part",
                             "com.quintaver.cortes-1.8.0.zxp"})
        EXPECT_FALSE(fs::exists(downloads / nome)) << nome;
    EXPECT_FALSE(fs::exists(dados / "staging" / "com.quintaver.cortes"));
    EXPECT_EQ(testes::ler_arquivo(downloads / "brilho-1.0.0.zip"), "efeito");
    fs::remove_all(usuario);
}

// A disk that stays full: the message tells the real cause, and what failed is not left to fill it.
TEST_F(InstalarExtensao, DiscoCheioDizACausaENaoDeixaOPacote) {
    const fs::path dados = core::pasta_dados();
    testes::Volume volume(dados, "64k");
    if (!volume.montado()) GTEST_SKIP() << "cannot mount a small volume here: " << volume.erro();
    // Something else fills it.
    fs::create_directories(dados / "downloads");
    std::FILE* f = std::fopen((dados / "ocupado.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Small blocks leave less than about one kilobyte unused, too little for the package to slip
    // in.
    const std::string bloco(1024, 'x');
    while (std::fwrite(bloco.data(), 1, bloco.size(), f) == bloco.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
    // Takes the system's own text for a full device, so the search below works whatever language
    // or wording the platform uses.
    const std::string cheio = std::make_error_code(std::errc::no_space_on_device).message();
    const std::string erro = erro_de("cortes");
    EXPECT_NE(erro.find(cheio), std::string::npos) << erro;
    EXPECT_FALSE(fs::exists(usuario / "com.quintaver.cortes"));
    EXPECT_FALSE(fs::exists(dados / "downloads" / "com.quintaver.cortes-1.8.0.zxp"));
}

// Install, update, uninstall, then a refusal in a host log: nothing is rolled back into the extensions
// folder and no notice claims it was, since uninstall ended the watch.
TEST_F(InstalarExtensao, DesinstalarEncerraAVigilancia) {
    ASSERT_TRUE(instalar(estado, emissor, "cortes"));
    ASSERT_TRUE(sim.definir_versao("cortes", "1.9.0"));
    // The second install is what leaves a kept 1.8.0 copy. Without one there would be nothing to
    // roll back to, and the test would pass for the wrong reason.
    ASSERT_TRUE(instalar(estado, emissor, "cortes"));
    ASSERT_EQ(ler_conferencias().size(), 1u);
    auto r = desinstalar(estado, emissor, "cortes");
    ASSERT_TRUE(r) << r.error().mensagem;
    EXPECT_TRUE(ler_conferencias().empty());

    // The line names the bundle that was just uninstalled, which is what would set off a rollback
    // if the watch were still on.
    testes::gravar_arquivo(plataforma::pasta_temporaria() / "CEP_9.log",
                           "Signature verification failed: com.quintaver.cortes\n");
    testes::EmissorGravador avisos;
    conferir_atualizacoes(estado, avisos, false);
    EXPECT_FALSE(fs::exists(usuario / "com.quintaver.cortes"));
    EXPECT_TRUE(estado.avisos.ler().empty());
    // The log sits in the temporary folder, which TearDown does not clear, so it would otherwise
    // be read by later tests.
    fs::remove(plataforma::pasta_temporaria() / "CEP_9.log");
}

// A refused copy is rolled back to the kept one, and the notice names the version actually restored,
// whatever the record says.
TEST_F(InstalarExtensao, AvisoDizAVersaoRestaurada) {
    ASSERT_TRUE(instalar(estado, emissor, "cortes"));
    ASSERT_TRUE(sim.definir_versao("cortes", "1.9.0"));
    ASSERT_TRUE(instalar(estado, emissor, "cortes"));
    auto lista = ler_conferencias();
    ASSERT_EQ(lista.size(), 1u);
    lista[0].anterior = "0.1.0";  // a record that does not match the kept copy
    // Puts the swap at time zero, so the log written next is later than it however coarse the
    // clocks are.
    lista[0].trocado_em = 0;
    gravar_conferencias(lista);
    testes::gravar_arquivo(plataforma::pasta_temporaria() / "CEP_9.log",
                           "Signature verification failed: com.quintaver.cortes\n");
    testes::EmissorGravador avisos;
    conferir_atualizacoes(estado, avisos, false);
    fs::remove(plataforma::pasta_temporaria() / "CEP_9.log");
    EXPECT_EQ(versao_instalada("com.quintaver.cortes"), "1.8.0");
    const auto pendentes = estado.avisos.ler();
    ASSERT_EQ(pendentes.size(), 1u);
    // {versao} is the refused 1.9.0 and {anterior} is 1.8.0, read from the copy that was restored.
    // Had the record been used, the text would say 0.1.0.
    EXPECT_EQ(
        pendentes[0].texto,
        core::traduzir_com("A versão {versao} não abriu nesta máquina (o Premiere recusou a assinatura). "
                           "Voltamos para a {anterior}.",
                           {{"versao", "1.9.0"}, {"anterior", "1.8.0"}}));
}

// Killed between the swap's two renames: the extension is back before the next install reads it, and
// the new record names the copy that was kept.
TEST_F(InstalarExtensao, TrocaInterrompidaVoltaAntesDaProximaInstalacao) {
    ASSERT_TRUE(instalar(estado, emissor, "cortes"));
    ASSERT_TRUE(sim.definir_versao("cortes", "1.9.0"));
    // At this point 1.9.0 is installed and 1.8.0 is the kept copy, so the two can be told apart
    // after the recovery.
    ASSERT_TRUE(instalar(estado, emissor, "cortes"));
    // What a kill after the first rename leaves: the current copy set aside, nothing in its place.
    fs::create_directories(usuario / ".quintaver-temp");
    // With the folder renamed away there is no installed extension to be seen, exactly the state
    // between moving the old copy out and moving the new one in.
    fs::rename(usuario / "com.quintaver.cortes", usuario / ".quintaver-temp" / "com.quintaver.cortes.atual");
    ASSERT_TRUE(sim.definir_versao("cortes", "2.0.0"));
    auto r = instalar(estado, emissor, "cortes");
    ASSERT_TRUE(r) << r.error().mensagem;
    EXPECT_EQ(versao_instalada("com.quintaver.cortes"), "2.0.0");
    auto guardada =
        ler_extensao_instalada(core::pasta_dados() / "anterior" / "com.quintaver.cortes", LOCAL_USUARIO);
    ASSERT_TRUE(guardada);
    // Proves the order: 1.9.0 was put back first and then replaced by 2.0.0, which made it the
    // kept copy. Without the recovery the kept copy would still be 1.8.0.
    EXPECT_EQ(guardada->versao, "1.9.0");
    const auto lista = ler_conferencias();
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0].anterior, "1.9.0");
    EXPECT_FALSE(fs::exists(usuario / ".quintaver-temp"));
}

// An I/O error reading the queue or the watch list during an otherwise good install: the install goes
// through, and both files stay as they were, every other slug and record in them.
TEST_F(InstalarExtensao, LeituraQueFalhaNaoEsvaziaFilaNemRegistros) {
    // The slug being installed sits between two others, so a rewrite of the queue that lost or
    // reordered entries would show.
    for (const char* slug : {"paleta", "cortes", "legendas"}) core::enfileirar(slug);
    // A record for a different product: it would vanish if a failed read were taken for an empty
    // list and written back.
    ASSERT_TRUE(registrar_conferencia({"paleta", "com.quintaver.paleta", "2.0.0", "1.0.0", 5, 1, false}));
    const std::string fila = testes::ler_arquivo(core::caminho_fila());
    const std::string conferir = testes::ler_arquivo(caminho_conferir());
    const std::error_code eio = std::make_error_code(std::errc::io_error);
    // Fails only reads of the queue and the watch list; an empty error_code lets other operations
    // through. The hook captures locals by reference, so it must be cleared before the test
    // returns.
    plataforma::definir_gancho_arquivo([&](plataforma::OperacaoArquivo operacao, const fs::path& caminho) {
        const bool dado = caminho == core::caminho_fila() || caminho == caminho_conferir();
        return operacao == plataforma::OperacaoArquivo::ler && dado ? eio : std::error_code();
    });
    auto r = instalar(estado, emissor, "cortes");
    // Cleared before the assertions, so that a failed one cannot leave the hook in place for later
    // tests and the comparisons below read the real files.
    plataforma::definir_gancho_arquivo({});
    ASSERT_TRUE(r) << r.error().mensagem;
    EXPECT_EQ(versao_instalada("com.quintaver.cortes"), "1.8.0");
    // The file keeps cortes although it is now installed: a list that cannot be read is left
    // alone, even at the price of a stale entry.
    EXPECT_EQ(testes::ler_arquivo(core::caminho_fila()), fila);
    EXPECT_EQ(testes::ler_arquivo(caminho_conferir()), conferir);
}

// The full cycle on the real pipeline: install, update, roll back, uninstall, migrate.
TEST_F(InstalarExtensao, CicloCompleto) {
    ASSERT_TRUE(instalar(estado, emissor, "cortes"));
    ASSERT_TRUE(sim.definir_versao("cortes", "1.9.0"));
    ASSERT_TRUE(instalar(estado, emissor, "cortes"));
    auto volta = voltar_versao(estado, emissor, "cortes");
    ASSERT_TRUE(volta) << volta.error().mensagem;
    EXPECT_EQ(versao_instalada("com.quintaver.cortes"), "1.8.0");
    // Going back ends the watch, since the copy now in use is no longer the one that was being
    // observed.
    EXPECT_TRUE(ler_conferencias().empty());
    auto sai = desinstalar(estado, emissor, "cortes");
    ASSERT_TRUE(sai) << sai.error().mensagem;
    EXPECT_FALSE(fs::exists(usuario / "com.quintaver.cortes"));
    // An outside copy under another folder name is taken over.
    const fs::path fora = usuario / "cortes-de-fora";
    // The folder name says nothing about the product; the manifest inside is what ties this copy
    // to cortes.
    testes::gravar_arquivo(fora / "CSXS" / "manifest.xml", manifesto("com.quintaver.cortes", "1.0.0"));
    auto migra = migrar(estado, emissor, "cortes");
    ASSERT_TRUE(migra) << migra.error().mensagem;
    // Migration installs the version the site offers, 1.9.0 since the change above, and not the
    // 1.0.0 found in the outside copy.
    EXPECT_EQ(versao_instalada("com.quintaver.cortes"), "1.9.0");
    EXPECT_FALSE(fs::exists(fora));
    // The outside copy is set aside under its own folder name, so the user's files are not lost.
    EXPECT_TRUE(fs::exists(core::pasta_dados() / "externas" / "cortes-de-fora"));
    // The uninstall had emptied the list, so this single record comes from the migration, which
    // starts a watch as an ordinary install does.
    EXPECT_EQ(ler_conferencias().size(), 1u);
}

}  // namespace
}  // namespace quintaver::extensions
