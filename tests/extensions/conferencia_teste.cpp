// The post-update check: conferir.json and abriu.json reading, the CEP-log refusal rule, the
// per-record decisions and the whole check with its notices, lock and event.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apoio/ambiente.h"
#include "apoio/emissor.h"
#include "core/dados.h"
#include "core/i18n.h"
#include "extensions/local.h"
#include "plataforma/plataforma.h"
#include "site/estado.h"

namespace quintaver::extensions {
namespace {

namespace fs = std::filesystem;

// Swap time in milliseconds since the Unix epoch, given to each record that registro() makes. Log
// and heartbeat times in the tests are set relative to it, so TROCA - 1 is just before the swap
// and TROCA itself is the earliest moment that counts as after it.
constexpr std::int64_t TROCA = 1'700'000'000'000;

// The braces fill Conferencia by position, so a change in the order of its fields must be followed
// here. The slug also gives the bundle: registro("abc") watches com.quintaver.abc at 2.0.0 over
// 1.0.0, with no session counted. Passing std::nullopt as `anterior` makes a record with no
// earlier version.
Conferencia registro(std::string slug, std::optional<std::string> anterior = "1.0.0",
                     std::uint32_t sessoes = 0, bool avisado = false) {
    return Conferencia{slug, "com.quintaver." + slug, "2.0.0", std::move(anterior), TROCA, sessoes, avisado};
}

// Call it after the file's content is written, because a later write would set the time again.
void ultima_escrita(const fs::path& arquivo, std::int64_t ms) {
    const std::chrono::system_clock::time_point instante{std::chrono::milliseconds(ms)};
    // The file clock may count from another epoch than the system clock, so the time point is
    // converted rather than its number reused.
    fs::last_write_time(arquivo, std::chrono::file_clock::from_sys(instante));
}

// ---- Reading ----------------------------------------------------------------------------------------

TEST(Conferencias, LeituraEstrita) {
    const std::string completo =
        R"({"slug":"cortes","bundle":"com.quintaver.cortes","versao":"2.0.0","anterior":"1.0.0",)"
        R"("trocadoEm":1700000000000,"sessoesSemBatimento":3,"avisado":true})";
    // Only the four required keys. The negative swap time shows that the value is signed and has
    // no lower limit at zero.
    const std::string minimo = R"({"slug":"a","bundle":"com.quintaver.a","versao":"1","trocadoEm":-5})";
    struct Caso {
        std::string nome, texto;
        std::size_t registros;
    };
    // One bad record empties the whole list: "sem trocadoEm" also holds the valid `completo` and
    // still expects 0. In the row with unknown keys, substr drops the closing brace of `minimo` so
    // that "x" can be added inside the object, and both records are then read. 4294967296 is 2^32,
    // one more than a 32-bit count can hold. An optional key may be left out, but the rows with a
    // null count or a null `avisado` expect 0.
    const Caso casos[] = {
        {"vazia", "[]", 0},
        {"completo", "[" + completo + "]", 1},
        {"espacos e chaves desconhecidas",
         " [ " + minimo.substr(0, minimo.size() - 1) + R"(,"x":[1]} ,)" + completo + "]\n", 2},
        {"sem trocadoEm", R"([{"slug":"a","bundle":"b","versao":"1"},)" + completo + "]", 0},
        {"chave repetida", R"([{"slug":"a","slug":"a","bundle":"b","versao":"1","trocadoEm":1}])", 0},
        {"sessoes negativas",
         R"([{"slug":"a","bundle":"b","versao":"1","trocadoEm":1,"sessoesSemBatimento":-1}])", 0},
        {"sessoes acima de 32 bits",
         R"([{"slug":"a","bundle":"b","versao":"1","trocadoEm":1,"sessoesSemBatimento":4294967296}])", 0},
        {"sessoes nulas",
         R"([{"slug":"a","bundle":"b","versao":"1","trocadoEm":1,"sessoesSemBatimento":null}])", 0},
        {"avisado nulo", R"([{"slug":"a","bundle":"b","versao":"1","trocadoEm":1,"avisado":null}])", 0},
        {"trocadoEm fracionario", R"([{"slug":"a","bundle":"b","versao":"1","trocadoEm":1.5}])", 0},
        {"versao numero", R"([{"slug":"a","bundle":"b","versao":1,"trocadoEm":1}])", 0},
        {"marca de ordem", "\xEF\xBB\xBF[" + completo + "]", 0},
        {"texto depois", "[" + completo + "] x", 0},
        {"objeto", completo, 0},
        {"nao UTF-8", "[\"\xFF\"]", 0},
        {"vazio", "", 0},
    };
    for (const auto& c : casos) EXPECT_EQ(ler_texto_conferencias(c.texto).size(), c.registros) << c.nome;

    // The table checks only how many records come back; this checks their values. The short record
    // must get the defaults (no earlier version, zero sessions, not warned), and the order of the
    // file must be kept.
    const auto lidos = ler_texto_conferencias("[" + minimo + "," + completo + "]");
    ASSERT_EQ(lidos.size(), 2u);
    EXPECT_EQ(lidos[0].anterior, std::nullopt);
    EXPECT_EQ(lidos[0].trocado_em, -5);
    EXPECT_EQ(lidos[0].sessoes_sem_batimento, 0u);
    EXPECT_FALSE(lidos[0].avisado);
    EXPECT_EQ(lidos[1].slug, "cortes");
    EXPECT_EQ(lidos[1].anterior, "1.0.0");
    EXPECT_EQ(lidos[1].sessoes_sem_batimento, 3u);
    EXPECT_TRUE(lidos[1].avisado);
}

TEST(Batimento, Leitura) {
    struct Caso {
        std::string nome, texto;
        std::optional<std::int64_t> at;
    };
    // The heartbeat is read less strictly than the watch list at its start: two byte order marks
    // are accepted here, while a single one makes the list unreadable. The number stays strict:
    // 5.0 is refused although its value is whole, and 9223372036854775808 is 2^63, one above the
    // largest signed 64-bit value.
    const Caso casos[] = {
        {"normal", R"({"version":"2.0.0","at":5})", 5},
        {"duas marcas de ordem", "\xEF\xBB\xBF\xEF\xBB\xBF {\"at\":7,\"version\":\"2.0.0\",\"x\":null}\r\n",
         7},
        {"sem at", R"({"version":"2.0.0"})", std::nullopt},
        {"at fracionario", R"({"version":"2.0.0","at":5.0})", std::nullopt},
        {"at acima de 64 bits", R"({"version":"2.0.0","at":9223372036854775808})", std::nullopt},
        {"chave repetida", R"({"version":"2.0.0","at":5,"at":6})", std::nullopt},
        {"texto depois", R"({"version":"2.0.0","at":5}x)", std::nullopt},
        {"nao UTF-8", "{\"version\":\"\xC3\",\"at\":5}", std::nullopt},
    };
    for (const auto& c : casos) {
        // Both sides are optionals, so one comparison covers a refused text (no value on both
        // sides) and an accepted one (the same time).
        auto b = ler_texto_batimento(c.texto);
        EXPECT_EQ(b ? std::optional(b->at) : std::nullopt, c.at) << c.nome;
    }
}

// ---- CEP logs ---------------------------------------------------------------------------------------

TEST(LogsCep, LinhaDeRecusa) {
    const std::string bundle = "com.quintaver.abc";
    struct Caso {
        std::string linha;
        bool recusa;
    };
    // The lines expected to match have the exact phrase first and end with the bundle, or with the
    // bundle plus a dotted suffix such as ".panel", give or take punctuation and blanks. "abcd"
    // only shares the beginning and "ab" is shorter, so neither counts. The literal with the
    // ideographic space is split in two because the "c" of "com" is a hexadecimal digit and would
    // otherwise become part of the \x80 escape.
    const Caso casos[] = {
        {"ERROR Signature verification failed for extension com.quintaver.abc.panel,", true},
        {"Signature verification failed: com.quintaver.abc", true},
        {"Signature verification failed: com.quintaver.abc.;,.  \r", true},
        {"Signature verification failed:\xE3\x80\x80"
         "com.quintaver.abc",
         true},  // ideographic space
        {"Signature verification failed: com.quintaver.abcd", false},
        {"Signature verification failed: com.quintaver.ab", false},
        {"signature verification failed: com.quintaver.abc", false},
        {"Loaded com.quintaver.abc", false},
        {"Signature verification failed: com.quintaver.abc (code 3)", false},
        {"x com.quintaver.abc Signature verification failed", false},
    };
    for (const auto& c : casos) EXPECT_EQ(linha_recusa(c.linha, bundle), c.recusa) << c.linha;
}

TEST(LogsCep, ArquivosPorNomeEHora) {
    testes::PastaTemporaria pasta;
    const fs::path p = pasta.caminho();
    const std::string recusa = "linha 1\nSignature verification failed: com.quintaver.abc\n";
    struct Caso {
        std::string nome, conteudo;
        std::int64_t escrito;
        bool recusa;
    };
    // Three conditions are varied one at a time. The name must begin with "CEP" and end with
    // ".log", in that exact case. The last write must not be earlier than the swap: TROCA counts,
    // TROCA - 1 does not. The content must be valid UTF-8 throughout, so one \xFF byte discards
    // the file whether it stands before or after the refusal. CEP_6 places the refusal behind a
    // line of 100,000 characters, where a reader that looked only at the start would miss it.
    const Caso casos[] = {
        {"CEP_1.log", recusa, TROCA, true},
        {"CEPHtmlEngine.log", recusa, TROCA + 60'000, true},
        {"cep_1.log", recusa, TROCA, false},
        {"CEP_1.LOG", recusa, TROCA, false},
        {"CEP_1.log.txt", recusa, TROCA, false},
        {"CEP_2.log", recusa, TROCA - 1, false},
        {"CEP_3.log", "\xFF" + recusa, TROCA, false},
        {"CEP_4.log", "Signature verification failed: com.quintaver.outra\n", TROCA, false},
        {"CEP_5.log", recusa + "\xFF\n", TROCA, false},
        {"CEP_6.log", std::string(100'000, 'x') + "\n" + recusa, TROCA, true},
    };
    for (const auto& c : casos) {
        // The folder is emptied for each case, otherwise a matching log left by an earlier row
        // would make the later ones true.
        fs::remove_all(p);
        fs::create_directories(p);
        testes::gravar_arquivo(p / c.nome, c.conteudo);
        ultima_escrita(p / c.nome, c.escrito);
        EXPECT_EQ(recusa_nos_logs(p, "com.quintaver.abc", TROCA), c.recusa) << c.nome;
    }
    // A folder that does not exist counts as no refusal, not as an error.
    EXPECT_FALSE(recusa_nos_logs(p / "nao-existe", "com.quintaver.abc", TROCA));
}

// ---- Decisions --------------------------------------------------------------------------------------

struct Sinais {
    bool recusa = false;
    std::optional<Batimento> batimento;
    std::optional<std::string> falha_voltar;  // the roll back fails with this text
};
// The per-user copy the check sees at each look (the last one repeats); nothing: it is not told.
using Copias = std::optional<std::vector<std::optional<CopiaInstalada>>>;

// The lambdas keep their own copy of `sinais`, so the probes may outlive the argument. `voltados`
// is held as a plain pointer: the vector must live as long as the probes are used.
SondasConferencia sondas_de(const Sinais& sinais, std::vector<std::string>* voltados = nullptr,
                            Copias copias = std::nullopt) {
    return SondasConferencia{
        .recusada = [sinais](const Conferencia&) { return sinais.recusa; },
        .batimento = [sinais](std::string_view) { return sinais.batimento; },
        .voltar = [sinais, voltados](std::string_view bundle) -> Resultado<void> {
            // Noted before the failure is returned, so a roll back that fails is still seen as
            // attempted.
            if (voltados) voltados->emplace_back(bundle);
            if (sinais.falha_voltar) return falha(*sinais.falha_voltar);
            return {};
        },
        .copia = !copias ? decltype(SondasConferencia::copia){}
                         : [lista = *copias, vez = std::make_shared<std::size_t>(0)](
                               std::string_view) { return lista.at(std::min((*vez)++, lista.size() - 1)); },
    };
}

TEST(Decisoes, PorRegistro) {
    const Batimento certo{"2.0.0", TROCA};
    struct Caso {
        std::string nome;
        Conferencia registro;
        Sinais sinais;
        bool nova_sessao;
        std::optional<std::uint32_t> sessoes;  // nothing: the record is dropped
        std::string tipo;                      // of the one notice, "" for none
        std::string texto;
    };
    // The first row has both a refusal and a matching heartbeat: the refusal wins. A heartbeat
    // ends the watch only with the installed version and a time at or after the swap; TROCA - 1 or
    // version 1.0.0 leaves the record in place. Without one, a new session adds one to the count:
    // 0 becomes 1 silently, 1 becomes 2 with the notice, and 2 becomes 3 silently because the
    // record is already marked. When the session is not new, the count stays at 1.
    const Caso casos[] = {
        {"recusa, anterior conhecida",
         registro("abc"),
         {true, certo, {}},
         false,
         {},
         "voltou",
         core::traduzir_com(
             "A versão {versao} não abriu nesta máquina (o Premiere recusou a assinatura). Voltamos "
             "para a {anterior}.",
             {{"versao", "2.0.0"}, {"anterior", "1.0.0"}})},
        {"recusa, sem anterior",
         registro("abc", std::nullopt),
         {true, {}, {}},
         true,
         {},
         "voltou",
         core::traduzir_com("A versão {versao} não abriu nesta máquina.", {{"versao", "2.0.0"}})},
        {"recusa, volta falha",
         registro("abc"),
         {true, {}, "não há versão anterior guardada"},
         false,
         {},
         "falhou_voltar",
         core::traduzir_com(
             "A versão {versao} não abriu nesta máquina, e não deu para voltar a anterior ({e}). "
             "Reinstale pelo app.",
             {{"versao", "2.0.0"}, {"e", "não há versão anterior guardada"}})},
        {"batimento certo", registro("abc", "1.0.0", 5), {false, certo, {}}, true, {}, "", ""},
        {"batimento depois da troca",
         registro("abc"),
         {false, Batimento{"2.0.0", TROCA + 1}, {}},
         true,
         {},
         "",
         ""},
        {"batimento antes da troca",
         registro("abc"),
         {false, Batimento{"2.0.0", TROCA - 1}, {}},
         false,
         0u,
         "",
         ""},
        {"batimento de outra versao",
         registro("abc"),
         {false, Batimento{"1.0.0", TROCA}, {}},
         false,
         0u,
         "",
         ""},
        {"sem batimento nem sessao nova", registro("abc", "1.0.0", 1), {}, false, 1u, "", ""},
        {"primeira sessao", registro("abc"), {}, true, 1u, "", ""},
        {"segunda sessao avisa",
         registro("abc", "1.0.0", 1),
         {},
         true,
         2u,
         "sem_batimento",
         core::traduzir_com(
             "A versão {versao} foi instalada, mas o painel ainda não abriu. Se ele aparece vazio no "
             "Premiere, use Voltar versão.",
             {{"versao", "2.0.0"}})},
        {"terceira sessao ja avisada", registro("abc", "1.0.0", 2, true), {}, true, 3u, "", ""},
    };
    for (const auto& c : casos) {
        std::vector<std::string> voltados;
        auto d = avaliar_conferencias({c.registro}, c.nova_sessao, sondas_de(c.sinais, &voltados));
        if (c.sessoes) {
            ASSERT_EQ(d.mantidas.size(), 1u) << c.nome;
            EXPECT_EQ(d.mantidas[0].sessoes_sem_batimento, *c.sessoes) << c.nome;
            // The mark, once set, stays; it becomes set in the same pass that produces the
            // "sem_batimento" notice.
            EXPECT_EQ(d.mantidas[0].avisado, c.registro.avisado || c.tipo == "sem_batimento") << c.nome;
        } else {
            EXPECT_TRUE(d.mantidas.empty()) << c.nome;
        }
        // A refusal asks for exactly one roll back, even for the record without an earlier
        // version, where only the text of the notice differs. With no refusal the roll back must
        // not be called at all.
        EXPECT_EQ(voltados, c.sinais.recusa ? std::vector<std::string>{"com.quintaver.abc"}
                                            : std::vector<std::string>{})
            << c.nome;
        if (c.tipo.empty()) {
            EXPECT_TRUE(d.avisos.empty()) << c.nome;
        } else {
            ASSERT_EQ(d.avisos.size(), 1u) << c.nome;
            EXPECT_EQ(d.avisos[0].slug, "abc");
            EXPECT_EQ(d.avisos[0].tipo, c.tipo) << c.nome;
            EXPECT_EQ(d.avisos[0].texto, c.texto) << c.nome;
        }
    }
}

// ---- The whole check --------------------------------------------------------------------------------

class Verificacao : public ::testing::Test {
  protected:
    // Members are initialised in the order they are declared: the folder first, then the paths
    // built from it, then the variables that point the environment at those paths. `estado` and
    // `emissor` come last, so they are built with the environment already redirected. Keep this
    // order.
    testes::PastaTemporaria raiz;
    const std::string local = (raiz.caminho() / "local").string();
    const std::string appdata = (raiz.caminho() / "appdata").string();
    const std::string tmp = (raiz.caminho() / "tmp").string();
    testes::VariavelTemporaria v_local{"LOCALAPPDATA", local};
    testes::VariavelTemporaria v_appdata{"APPDATA", appdata};
    testes::VariavelTemporaria v_tmp{"TMPDIR", tmp};
    site::Estado estado;
    testes::EmissorGravador emissor;

    void SetUp() override { fs::create_directories(tmp); }

    static void gravar_lista(const std::vector<Conferencia>& lista) {
        testes::gravar_arquivo(caminho_conferir(), serializar_conferencias(lista));
    }
    // The log is stamped with the current time, which is later than the swap time of the records
    // in these tests, so it counts as written after the swap.
    void log_recusando(const std::string& bundle) const {
        const fs::path log = fs::path(tmp) / "CEP_9-PPRO.log";
        testes::gravar_arquivo(log, "Signature verification failed for " + bundle + ".\n");
        ultima_escrita(log, core::agora_ms());
    }
    // The content is written as given, so a test can add a byte order mark or a time from before
    // the swap.
    void batimento(const std::string& slug, const std::string& conteudo) const {
        testes::gravar_arquivo(fs::path(appdata) / "Quintaver" / slug / "abriu.json", conteudo);
    }
    std::vector<std::string> tipos_avisos() {
        std::vector<std::string> tipos;
        for (const auto& a : estado.avisos.ler()) tipos.push_back(a.tipo);
        return tipos;
    }
};

TEST_F(Verificacao, SemArquivoGravaListaVaziaSemEvento) {
    conferir_atualizacoes(estado, emissor, false);
    EXPECT_EQ(testes::ler_arquivo(caminho_conferir()), "[]");
    EXPECT_TRUE(emissor.eventos.empty());
    EXPECT_TRUE(estado.avisos.ler().empty());

    // This file can be read but its record lacks trocadoEm, so the list counts as empty and is
    // replaced by "[]". A read that fails with an I/O error is treated differently: see
    // ListaIlegivelFicaComoEsta.
    testes::gravar_arquivo(caminho_conferir(), R"([{"slug":"a","bundle":"com.quintaver.a","versao":"1"}])");
    conferir_atualizacoes(estado, emissor, true);
    EXPECT_EQ(testes::ler_arquivo(caminho_conferir()), "[]");
}

TEST_F(Verificacao, TravaOcupadaNaoLeNemGravaNemEmite) {
    // The record has only four of the seven keys, so any rewrite by the check would add the others
    // and show up in the byte comparison. The closing bracket is added where the text is used.
    const std::string antes =
        R"([{"slug":"abc","bundle":"com.quintaver.abc","versao":"2.0.0","trocadoEm":1})";
    testes::gravar_arquivo(caminho_conferir(), antes + "]");
    log_recusando("com.quintaver.abc");
    int chamadas = 0;
    // Each probe counts its call before answering through the comma operator, so a single zero
    // proves that none of them ran.
    SondasConferencia sondas{
        .recusada = [&](const Conferencia&) { return ++chamadas, true; },
        .batimento = [&](std::string_view) { return ++chamadas, std::optional<Batimento>{}; },
        .voltar = [&](std::string_view) -> Resultado<void> { return ++chamadas, Resultado<void>{}; },
        .copia = {},
    };
    {
        // `posse` holds the lock until the end of this block. The check runs on the same thread,
        // so it has to give up at once: waiting for the lock would never end.
        auto posse = estado.trava_operacao.tentar();
        ASSERT_TRUE(posse);
        conferir_atualizacoes(estado, emissor, true, sondas);
    }
    EXPECT_EQ(chamadas, 0);
    EXPECT_EQ(testes::ler_arquivo(caminho_conferir()), antes + "]");
    EXPECT_TRUE(emissor.eventos.empty());
    EXPECT_TRUE(estado.avisos.ler().empty());
    // The lock is free again once the check that got it ends.
    conferir_atualizacoes(estado, emissor, false, sondas);
    // The previous check found the lock free and took it; getting it again here shows that it was
    // released.
    EXPECT_TRUE(estado.trava_operacao.tentar().has_value());
}

TEST_F(Verificacao, RegistroAntigoGanhaAsSeteChaves) {
    // The keys are out of order and three are missing. The rewrite puts them in the fixed order
    // and adds a null `anterior`, a count of 0 and `avisado` false. The session is not new, so the
    // count does not move.
    testes::gravar_arquivo(
        caminho_conferir(),
        R"([ {"trocadoEm":5,"versao":"2.0.0","bundle":"com.quintaver.abc","slug":"abc"} ])");
    conferir_atualizacoes(estado, emissor, false);
    EXPECT_EQ(testes::ler_arquivo(caminho_conferir()),
              R"([{"slug":"abc","bundle":"com.quintaver.abc","versao":"2.0.0","anterior":null,"trocadoEm":5,)"
              R"("sessoesSemBatimento":0,"avisado":false}])");
}

TEST_F(Verificacao, DuasRecusasUmEventoNaOrdemDoArquivo) {
    std::vector<std::string> voltados;
    // Only the roll back is replaced; refusals and heartbeats still go through the default probes
    // and the real files.
    SondasConferencia sondas = sondas_padrao();
    sondas.voltar = [&](std::string_view bundle) -> Resultado<void> {
        voltados.emplace_back(bundle);
        if (bundle == "com.quintaver.b") return falha("sem anterior");
        return {};
    };
    // The list has a, c, b while the log names b before a. The roll backs and the notices must
    // follow the list: a, then b.
    gravar_lista({registro("a"), registro("c"), registro("b")});
    // Real signs: refusals in the CEP log for a and b, the right heartbeat for c.
    testes::gravar_arquivo(fs::path(tmp) / "CEP_1.log",
                           "Signature verification failed: com.quintaver.b\n"
                           "Signature verification failed: com.quintaver.a.panel;\n");
    ultima_escrita(fs::path(tmp) / "CEP_1.log", TROCA + 10);
    // The time equals the swap time, the earliest that counts, so c leaves the list without a
    // notice.
    batimento("c", "\xEF\xBB\xBF{\"version\":\"2.0.0\",\"at\":" + std::to_string(TROCA) + "}");

    conferir_atualizacoes(estado, emissor, true, sondas);

    EXPECT_EQ(voltados, (std::vector<std::string>{"com.quintaver.a", "com.quintaver.b"}));
    EXPECT_EQ(tipos_avisos(), (std::vector<std::string>{"voltou", "falhou_voltar"}));
    EXPECT_EQ(estado.avisos.ler()[1].slug, "b");
    // Two notices, yet one event, and it carries no data: a listener has to read the notices from
    // `estado`.
    ASSERT_EQ(emissor.eventos.size(), 1u);
    EXPECT_EQ(emissor.eventos[0].first, "avisos");
    EXPECT_TRUE(emissor.eventos[0].second.is_null());
    // The record of b goes too, although its roll back failed; the notice is what remains of it.
    EXPECT_EQ(testes::ler_arquivo(caminho_conferir()), "[]");
}

TEST_F(Verificacao, BundleQueNaoEUmNomeDePastaNaoVolta) {
    std::vector<std::string> voltados;
    SondasConferencia sondas = sondas_padrao();
    sondas.voltar = [&](std::string_view bundle) -> Resultado<void> {
        voltados.emplace_back(bundle);
        return {};
    };
    Conferencia estranho = registro("abc");
    // The log names this same text, so the refusal is written there in full. The roll back must
    // still not be called, since the bundle would lead out of the extensions folder, and the
    // record stays in the list.
    estranho.bundle = "com.quintaver.abc/../../fora";
    gravar_lista({estranho});
    testes::gravar_arquivo(fs::path(tmp) / "CEP_1.log",
                           "Signature verification failed: " + estranho.bundle + "\n");

    conferir_atualizacoes(estado, emissor, false, sondas);

    EXPECT_TRUE(voltados.empty());
    EXPECT_EQ(ler_conferencias().size(), 1u);
}

TEST_F(Verificacao, SessoesSemBatimentoAvisamUmaVez) {
    gravar_lista({registro("abc"), registro("xyz")});
    batimento("xyz", R"({"version":"2.0.0","at":1})");  // before the swap: no end of watch
    // Three new sessions take both counts from 0 to 3, with a notice for each record at the
    // second. The fourth check is not a new session and leaves them at 3.
    for (int i = 0; i < 3; ++i) conferir_atualizacoes(estado, emissor, true);
    conferir_atualizacoes(estado, emissor, false);

    const auto lista = ler_conferencias();
    ASSERT_EQ(lista.size(), 2u);
    EXPECT_EQ(lista[0].sessoes_sem_batimento, 3u);
    EXPECT_TRUE(lista[0].avisado);
    EXPECT_EQ(tipos_avisos(), (std::vector<std::string>{"sem_batimento", "sem_batimento"}));
    EXPECT_EQ(emissor.eventos.size(), 1u);  // only the second session made notices
}

// The default probes end to end: a refusal found in the temporary folder rolls the extension back to
// the copy kept in `anterior`; without a kept copy the roll back fails and says why.
TEST_F(Verificacao, VoltaDeVerdadeParaACopiaGuardada) {
    const fs::path usuario = *pasta_extensoes_usuario() / "com.quintaver.abc";
    const fs::path guardada = core::pasta_dados() / "anterior" / "com.quintaver.abc";
    // Both copies get the same layout and differ only in version, in the manifest as well as in
    // versao.txt, so the expectations below can tell which copy ended up where.
    for (const auto& [copia, versao] : {std::pair{usuario, "2.0.0"}, std::pair{guardada, "1.0.0"}}) {
        testes::gravar_arquivo(copia / "versao.txt", versao);
        testes::gravar_arquivo(copia / "CSXS" / "manifest.xml",
                               std::string("<ExtensionManifest ExtensionBundleId=\"com.quintaver.abc\" "
                                           "ExtensionBundleVersion=\"") +
                                   versao + "\"/>");
    }
    // Both records name 1.0.0 as the earlier version, but only com.quintaver.abc has a kept folder
    // on disk. For the other, the roll back has nothing to put back.
    gravar_lista({registro("abc"), registro("semcopia")});
    // No time is set on this log: it was written just now, which is later than TROCA.
    testes::gravar_arquivo(fs::path(tmp) / "CEP_2.log",
                           "Signature verification failed: com.quintaver.abc\n"
                           "Signature verification failed: com.quintaver.semcopia\n");

    conferir_atualizacoes(estado, emissor, false);

    EXPECT_EQ(testes::ler_arquivo(usuario / "versao.txt"), "1.0.0");
    // The roll back exchanges the two folders instead of discarding one: the refused 2.0.0 is now
    // the kept copy.
    EXPECT_EQ(testes::ler_arquivo(guardada / "versao.txt"), "2.0.0");
    ASSERT_EQ(tipos_avisos(), (std::vector<std::string>{"voltou", "falhou_voltar"}));
    const std::string texto = estado.avisos.ler()[1].texto;
    EXPECT_NE(texto.find(core::traduzir("não há versão anterior guardada")), std::string::npos) << texto;
    EXPECT_EQ(testes::ler_arquivo(caminho_conferir()), "[]");
}

// A watch list that is there but cannot be read (an I/O error): the check does nothing, not even a roll
// back, and neither it nor a new record rewrites the file: every record in it stays.
TEST_F(Verificacao, ListaIlegivelFicaComoEsta) {
    gravar_lista({registro("abc"), registro("xyz")});
    const std::string antes = testes::ler_arquivo(caminho_conferir());
    log_recusando("com.quintaver.abc");
    int voltas = 0;
    SondasConferencia sondas = sondas_padrao();
    sondas.voltar = [&](std::string_view) -> Resultado<void> { return ++voltas, Resultado<void>{}; };
    const std::error_code eio = std::make_error_code(std::errc::io_error);
    // Only reading the watch list fails; an empty error code lets every other file step go ahead.
    // The refusal in the log therefore stays readable, and the zero roll backs below come from the
    // list alone.
    plataforma::definir_gancho_arquivo([&](plataforma::OperacaoArquivo operacao, const fs::path& caminho) {
        return operacao == plataforma::OperacaoArquivo::ler && caminho == caminho_conferir()
                   ? eio
                   : std::error_code();
    });
    conferir_atualizacoes(estado, emissor, true, sondas);
    auto registrado = registrar_conferencia(registro("novo"));
    auto lida = ler_conferencias_para_alterar();
    // The hook is removed before the expectations, so that the file can be read back and no later
    // test meets the error.
    plataforma::definir_gancho_arquivo({});

    EXPECT_EQ(voltas, 0);
    EXPECT_TRUE(estado.avisos.ler().empty());
    EXPECT_TRUE(emissor.eventos.empty());
    ASSERT_FALSE(registrado);
    // The caller gets the system's own message, not just the fact that the record could not be
    // added.
    EXPECT_NE(registrado.error().texto.find(eio.message()), std::string::npos) << registrado.error().texto;
    EXPECT_FALSE(lida);
    EXPECT_EQ(testes::ler_arquivo(caminho_conferir()), antes);
}

// A path exists only for a slug that is a plain folder name and while APPDATA is set; otherwise
// there is no path at all, rather than one built from what is left.
TEST(SwapJob, Caminho) {
    testes::PastaTemporaria raiz;
    testes::VariavelTemporaria appdata("APPDATA", raiz.caminho().string());
    EXPECT_EQ(caminho_swap_job("cortes"),
              raiz.caminho() / "Quintaver" / "cortes" / "updates" / "swap-job.json");
    EXPECT_EQ(caminho_swap_job("../x"), std::nullopt);
    testes::gravar_arquivo(*caminho_swap_job("cortes"), "{}");
    apagar_swap_job("cortes");
    apagar_swap_job("cortes");  // already gone: nothing happens
    EXPECT_FALSE(fs::exists(*caminho_swap_job("cortes")));
    // Declared after `appdata`, so it is destroyed first and the two changes to the same variable
    // are undone in reverse order.
    testes::VariavelTemporaria sem("APPDATA", nullptr);
    EXPECT_EQ(caminho_swap_job("cortes"), std::nullopt);
}

}  // namespace
}  // namespace quintaver::extensions
