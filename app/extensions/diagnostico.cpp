/*
 * Builds a plain-text support report in three steps: collect, write, mask. Small probes read the
 * registry, the Adobe program folder, temporary logs and the profile folder, and turn what they
 * cannot read into an absent value or a shorter list instead of an error. The collected struct is
 * then formatted without going back to the machine. Masking runs last, over the finished text, so
 * that it also covers log lines and folder names. The command asks the site first and then runs
 * the collection on the blocking pool.
 */
#include "extensions/diagnostico.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <map>
#include <system_error>

#include "base/ascii.h"
#include "base/tarefas.h"
#include "base/texto.h"
#include "core/configuracao.h"
#include "extensions/local.h"
#include "plataforma/plataforma.h"
#include "site/api.h"

namespace quintaver::extensions {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view CHAVE_VERSAO_WINDOWS = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::string_view PREFIXO_PREMIERE = "Adobe Premiere Pro";
constexpr std::string_view PREFIXO_AFTER_EFFECTS = "Adobe After Effects";
constexpr std::string_view EXE_PREMIERE = "Adobe Premiere Pro.exe";
constexpr std::string_view CEP_PREMIERE = "CEPHtmlEngine\\CEPHtmlEngine.exe";
// Both After Effects paths start one level deeper than the Premiere ones, under Support Files; all
// four are relative to the product's own folder.
constexpr std::string_view EXE_AFTER_EFFECTS = "Support Files\\AfterFX.exe";
constexpr std::string_view CEP_AFTER_EFFECTS = "Support Files\\CEPHtmlEngine\\CEPHtmlEngine.exe";
constexpr std::array<std::uint32_t, 6> NUMEROS_CSXS = {9, 10, 11, 12, 13, 14};
constexpr std::string_view MARCA_RECUSA = "Signature verification failed";
constexpr std::size_t RECUSAS_MAXIMAS = 20;
constexpr std::array<std::string_view, 2> PASTAS_MOTOR = {".quintaver-cut-vanta", ".quintaver-vantadrop"};
constexpr std::string_view TRAVESSAO = "\u2014";
constexpr std::string_view PONTO_MEDIO = "\u00B7";

// Uses the same conversion as the profile and user name in the command, so bytes that are not
// UTF-8 come out alike on both sides and masking can still match them.
std::string texto_de(const fs::path& caminho) {
    return base::utf8_com_substituicao(caminho.string());
}

// The names of a folder's entries in listing order; an unlistable folder gives none.
std::vector<std::string> nomes_na_pasta(const fs::path& pasta) {
    std::vector<std::string> nomes;
    if (const auto entradas = plataforma::listar_pasta(pasta))
        for (const auto& entrada : *entradas) nomes.push_back(texto_de(entrada.nome));
    return nomes;
}

std::string data_hora_local() {
    const std::time_t agora = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&agora, &local) == nullptr) return {};
    std::array<char, 32> saida{};
    const std::size_t n = std::strftime(saida.data(), saida.size(), "%Y-%m-%d %H:%M", &local);
    return std::string(saida.data(), n);
}

std::string versao_windows() {
    const auto chave =
        plataforma::ChaveRegistro::abrir(plataforma::RaizRegistro::maquina_local, CHAVE_VERSAO_WINDOWS);
    // An absent key, value or text gives an empty piece, and the line keeps its fixed punctuation:
    // with only build 19045 found, the result is two spaces followed by (build 19045).
    auto ler = [&](std::string_view nome) -> std::string {
        if (!chave) return {};
        const auto valor = chave->ler(nome);
        if (!valor) return {};
        // Registry strings may be stored with their terminating zero, which would otherwise land
        // in the middle of the report line.
        auto texto = valor->como_texto();
        if (!texto) return {};
        while (!texto->empty() && texto->back() == '\0') texto->pop_back();
        return *texto;
    };
    return ler("ProductName") + " " + ler("DisplayVersion") + " (build " + ler("CurrentBuild") + ")";
}

// Something is there; a check that fails counts as nothing found, as everywhere in the probes.
bool existe(const fs::path& caminho) {
    const auto tipo = plataforma::examinar_caminho(caminho);
    return tipo && *tipo != plataforma::TipoCaminho::ausente;
}

// Recognises a product by the start of its folder name, because the release follows it, as in
// Adobe Premiere Pro 2024. Several releases side by side each give an entry.
std::vector<ProgramaAdobe> programas_adobe() {
    std::vector<ProgramaAdobe> programas;
    const auto base = plataforma::variavel("ProgramFiles");
    if (!base) return programas;
    const fs::path pasta = fs::path(*base) / "Adobe";
    for (const auto& nome : nomes_na_pasta(pasta)) {
        std::string_view exe;
        std::string_view cep;
        if (nome.starts_with(PREFIXO_PREMIERE)) {
            exe = EXE_PREMIERE;
            cep = CEP_PREMIERE;
        } else if (nome.starts_with(PREFIXO_AFTER_EFFECTS)) {
            exe = EXE_AFTER_EFFECTS;
            cep = CEP_AFTER_EFFECTS;
        } else {
            continue;
        }
        const fs::path programa = pasta / fs::path(nome);
        const fs::path executavel = plataforma::juntar_windows(programa, exe);
        // A folder without its main executable, such as one left behind by an uninstall, does not
        // count as an installation. The CEP engine is not required: the program is listed even
        // when that file is absent.
        if (!existe(executavel)) continue;
        programas.push_back(ProgramaAdobe{nome, versao_do_executavel(executavel),
                                          versao_do_executavel(plataforma::juntar_windows(programa, cep))});
    }
    // Listing order depends on the file system; sorting by the bytes of the name gives the same
    // order on each run.
    std::stable_sort(programas.begin(), programas.end(),
                     [](const ProgramaAdobe& a, const ProgramaAdobe& b) { return a.nome < b.nome; });
    return programas;
}

// The last RECUSAS_MAXIMAS distinct lines seen, in the order of their last occurrence: what walking all
// lines backwards and taking each text once would give, without holding all of them.
class UltimasDistintas {
  public:
    // A repeated line moves to the end instead of being added again: A, B, A leaves B, A. When a
    // twenty-first line arrives, the front one goes, which is the line whose last occurrence is
    // oldest. The linear search and the erase at the front stay cheap because the list is this
    // short.
    void ver(std::string linha) {
        if (auto it = std::find(linhas_.begin(), linhas_.end(), linha); it != linhas_.end())
            linhas_.erase(it);
        linhas_.push_back(std::move(linha));
        if (linhas_.size() > RECUSAS_MAXIMAS) linhas_.erase(linhas_.begin());
    }
    std::vector<std::string>& linhas() { return linhas_; }

  private:
    std::vector<std::string> linhas_;
};

// Logs are taken in listing order and lines in file order, without looking at timestamps, so the
// last lines are the last ones read, not necessarily the newest.
std::vector<std::string> recusas_de_assinatura() {
    const fs::path pasta = plataforma::pasta_temporaria();
    UltimasDistintas ultimas;
    for (const auto& nome : nomes_na_pasta(pasta)) {
        if (!nome.starts_with("CEP") || !nome.ends_with(".log")) continue;
        // A file that turns out unreadable or not UTF-8 part way counts for nothing.
        auto antes = ultimas.linhas();
        const bool lido =
            plataforma::percorrer_linhas_utf8(pasta / fs::path(nome), [&](std::string_view linha) {
                // Both texts must stand on the same line: a refusal alone may concern some other
                // vendor's extension.
                if (linha.find(MARCA_RECUSA) == std::string_view::npos ||
                    linha.find(PREFIXO_BUNDLE) == std::string_view::npos)
                    return;
                // The log's name is part of the compared text, so the same message in two logs
                // counts as two distinct lines.
                ultimas.ver(nome + ": " + std::string(base::aparar_unicode(linha)));
            });
        // The whole earlier list is put back, not just this file's lines removed, because adding
        // them may have pushed out or reordered lines from earlier logs.
        if (!lido) ultimas.linhas() = std::move(antes);
    }
    return std::move(ultimas.linhas());
}

std::vector<std::string> linhas_motor() {
    std::vector<std::string> linhas;
    const auto perfil = plataforma::variavel("USERPROFILE");
    if (!perfil) return linhas;
    for (const auto nome : PASTAS_MOTOR) {
        const fs::path pasta = fs::path(*perfil) / fs::path(std::string(nome));
        const bool runtime = existe(pasta / "runtime.json");
        const auto revisoes = nomes_na_pasta(pasta / "engine");
        // Either sign alone still gives a line: revisions without the file show as AUSENTE, and
        // the file without revisions shows empty brackets. Only a folder with neither is left out.
        if (!runtime && revisoes.empty()) continue;
        std::string juntas;
        for (const auto& r : revisoes) juntas += (juntas.empty() ? "" : ", ") + r;
        linhas.push_back(std::string(nome) + ": runtime.json " + (runtime ? "presente" : "AUSENTE") +
                         ", revisoes [" + juntas + "]");
    }
    return linhas;
}

std::string sim_nao(bool valor) {
    return valor ? "sim" : "nao";
}

std::string juntar(const std::vector<std::string>& partes, std::string_view separador) {
    std::string saida;
    for (std::size_t i = 0; i < partes.size(); ++i) {
        if (i > 0) saida += separador;
        saida += partes[i];
    }
    return saida;
}

// Windows paths and user names ignore letter case, and a path may be written with either slash.
char dobrar(char c) {
    return c == '\\' ? '/' : base::minuscula_ascii(c);
}

// Requires pos + de.size() <= texto.size(), which the loop in substituir_tudo ensures; nothing is
// checked here.
bool casa_em(std::string_view texto, std::size_t pos, std::string_view de) {
    for (std::size_t i = 0; i < de.size(); ++i)
        if (dobrar(texto[pos + i]) != dobrar(de[i])) return false;
    return true;
}

// Every occurrence of `de`, in any ASCII case and with / and \ alike, becomes `por`.
void substituir_tudo(std::string& texto, std::string_view de, std::string_view por) {
    // An empty pattern would match at every position and make the text grow without end.
    if (de.empty()) return;
    // The text's size is read again on each turn because a replacement can change it.
    for (std::size_t pos = 0; pos + de.size() <= texto.size();) {
        if (casa_em(texto, pos, de)) {
            texto.replace(pos, de.size(), por);
            // Stepping over the inserted text keeps a replacement that itself contains the pattern
            // from being replaced again in this pass.
            pos += por.size();
        } else {
            ++pos;
        }
    }
}

}  // namespace

// The two site answers arrive as arguments because the command obtains them before it enters the
// pool; everything else is gathered here, one probe after another.
ColetaDiagnostico coletar_diagnostico(bool site_alcancavel, bool conta_logada) {
    ColetaDiagnostico c;
    c.versao = std::string(core::IDENTIDADE.versao);
    c.data_hora = data_hora_local();
    c.sistema = versao_windows();
    c.programas = programas_adobe();
    c.hosts = hosts_abertos();
    // A number for which nothing is returned gets no entry, so this section may have fewer than
    // six lines.
    for (const auto n : NUMEROS_CSXS)
        if (auto chaves = ler_chaves_csxs(n)) c.chaves.push_back(std::move(*chaves));
    c.copias = extensoes_instaladas();
    c.recusas = recusas_de_assinatura();
    c.motor = linhas_motor();
    c.site_alcancavel = site_alcancavel;
    c.conta_logada = conta_logada;
    return c;
}

// Formats only what the struct holds. Unknown versions print as ? and unset CSXS values as -, so a
// gap stays visible in the line instead of shifting its columns.
std::string escrever_relatorio(const ColetaDiagnostico& c) {
    const std::string t = " " + std::string(TRAVESSAO) + " ";
    std::string r;
    auto linha = [&r](std::string_view texto) {
        r += texto;
        r += '\n';
    };
    linha("Quintaver App " + c.versao + t + "diagnostico de " + c.data_hora);
    linha("Sistema: " + c.sistema);
    linha("Site alcancavel: " + sim_nao(c.site_alcancavel) + " " + std::string(PONTO_MEDIO) +
          " Conta logada: " + sim_nao(c.conta_logada));

    linha("");
    linha("[Recusas de assinatura no log do CEP]");
    for (const auto& recusa : c.recusas) linha(recusa);
    // An explicit word tells an empty result from a section that was cut off when the text was
    // copied.
    if (c.recusas.empty()) linha("nenhuma");

    linha("");
    linha("[Programas Adobe]");
    for (const auto& p : c.programas)
        linha(p.nome + t + "versao " + p.versao.value_or("?") + t + "CEP " + p.versao_cep.value_or("?"));
    if (c.programas.empty()) linha("nenhum Premiere ou After Effects encontrado em Program Files\\Adobe");
    linha("Abertos agora: " + (c.hosts.empty() ? std::string("nenhum") : juntar(c.hosts, ", ")));

    linha("");
    linha("[Chaves CSXS]");
    for (const auto& k : c.chaves)
        linha("CSXS." + std::to_string(k.n) + t + "PlayerDebugMode=" + k.player_debug_mode.value_or("-") +
              " LogLevel=" + k.log_level.value_or("-"));

    linha("");
    linha("[Extensoes Quintaver]");
    std::map<std::string, std::vector<std::string>> locais;  // byte order of the bundle ids
    for (const auto& e : c.copias) {
        // Only copies in the user location are held to the app's own naming; a copy elsewhere is
        // not marked, whatever its folder is called.
        const bool fora = e.local == LOCAL_USUARIO && !eh_copia_do_app(e);
        linha(e.bundle + " " + e.versao.value_or("?") + t + "pasta " + e.local +
              (fora ? " (nome fora do padrao)" : "") + t + "assinada " + sim_nao(e.assinada) + t + "link " +
              sim_nao(e.link));
        // Gathers one location per copy under its bundle id, without removing repeats, so two
        // copies trigger the warning below even if both carry the same location name.
        locais[e.bundle].push_back(e.local);
    }
    for (const auto& [bundle, lista] : locais)
        if (lista.size() >= 2)
            linha("ATENCAO: " + bundle + " instalada em mais de uma pasta (" + juntar(lista, ", ") + ")");
    if (c.copias.empty()) linha("nenhuma");

    linha("");
    linha("[Motor de analise]");
    for (const auto& m : c.motor) linha(m);
    if (c.motor.empty()) linha("nenhum");
    return r;
}

std::string mascarar_relatorio(std::string relatorio, std::optional<std::string_view> perfil,
                               std::optional<std::string_view> usuario) {
    // The profile path goes first because it usually contains the user name. In the other order,
    // C:\Users\demo would already have become C:\Users\%USERNAME% and the full path would no
    // longer match.
    if (perfil && !perfil->empty()) substituir_tudo(relatorio, *perfil, "%USERPROFILE%");
    // A name of one or two bytes, such as ab, would also hit the inside of ordinary words, so it
    // is left as it is. The size counts bytes, not letters.
    if (usuario && usuario->size() >= 3) substituir_tudo(relatorio, *usuario, "%USERNAME%");
    return relatorio;
}

core::RespostaComando diagnostico(site::Estado& estado, core::Emissor&) {
    bool alcancavel = false;
    bool logada = false;
    // Without a site client both answers stay at no and the report is still produced.
    if (estado.cliente_site) {
        alcancavel = site::site_alcancavel(*estado.cliente_site);
        auto conta = site::buscar_conta(*estado.cliente_site);
        // A failed lookup and a reply without an account both read as not logged in; the report
        // does not tell them apart.
        logada = conta && conta->has_value();
    }
    auto coleta = base::Tarefas::global().bloqueante(
        [alcancavel, logada] { return coletar_diagnostico(alcancavel, logada); });
    if (!coleta) return tl::unexpected(core::erro_comando(coleta.error().texto));

    // An unset variable stays empty, which makes mascarar_relatorio skip that step.
    auto convertida = [](std::string_view nome) -> std::optional<std::string> {
        auto valor = plataforma::variavel(nome);
        if (!valor) return std::nullopt;
        return base::utf8_com_substituicao(*valor);
    };
    // These strings must live until masking returns, since it receives only views of them.
    const auto perfil = convertida("USERPROFILE");
    const auto usuario = convertida("USERNAME");
    return nlohmann::ordered_json(mascarar_relatorio(escrever_relatorio(*coleta), perfil, usuario));
}

}  // namespace quintaver::extensions
