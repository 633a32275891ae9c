/*
 * Judges each recently swapped extension by the traces it left on disk and decides whether to go
 * on watching, end the watch or roll back. The outer function takes the operation lock, loads the
 * watch list and hands it to the evaluation, which reaches the machine only through the probe
 * functions, so tests can replace them. A record the evaluation does not put in `mantidas`
 * disappears when the list is rewritten. A refusal in the logs is weighed before a heartbeat, and
 * notices are published only after the rewrite was attempted.
 */
#include "extensions/conferencia.h"

#include <chrono>
#include <limits>
#include <system_error>

#include "base/json_estrito.h"
#include "base/texto.h"
#include "core/i18n.h"
#include "extensions/local.h"
#include "extensions/pastas.h"
#include "extensions/regras.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
// Searched for as an exact, case-sensitive part of the line.
constexpr std::string_view FRASE_RECUSA = "Signature verification failed";

// The last word of a line, words separated by any Unicode white space; empty when there is none.
std::string_view ultima_palavra(std::string_view linha) {
    // With the end trimmed, the last character belongs to a word, so the result is empty only for
    // a blank line.
    linha = base::aparar_unicode(linha);
    std::size_t inicio = 0;
    for (std::size_t i = 0; i < linha.size();) {
        // The length is cut to what is left, so a sequence broken off at the end of the line
        // cannot carry the index past it.
        const std::size_t n =
            std::min(base::tamanho_sequencia_utf8(static_cast<unsigned char>(linha[i])), linha.size() - i);
        // A character that trims away to nothing is white space, and the word can start only after
        // it. In "ab cd" the space at index 2 moves the start to 3, which leaves "cd".
        if (base::aparar_unicode(linha.substr(i, n)).empty()) inicio = i + n;
        i += n;
    }
    return linha.substr(inicio);
}

std::int64_t milissegundos_arquivo(fs::file_time_type instante) {
    const auto sistema = std::chrono::file_clock::to_sys(instante);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sistema.time_since_epoch()).count();
    // Times before 1970 become 0, so the result is comparable with the Unix milliseconds of the
    // records.
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Read line by line, so a log of any size is looked at whole with little memory. A file that is not
// UTF-8 from end to end shows no refusal, even past a refusal line.
bool arquivo_recusa(const fs::path& caminho, std::string_view bundle) {
    bool recusa = false;
    const bool lido = plataforma::percorrer_linhas_utf8(caminho, [&](std::string_view linha) {
        // Once set, the flag stays set; the remaining lines are still walked because `lido`
        // depends on the whole file.
        if (!recusa) recusa = linha_recusa(linha, bundle);
    });
    return lido && recusa;
}

site::Aviso aviso(const Conferencia& c, std::string texto, std::string_view tipo) {
    return site::Aviso{c.slug, std::move(texto), std::string(tipo)};
}

}  // namespace

// ---- Heartbeat --------------------------------------------------------------------------------------

std::optional<Batimento> ler_texto_batimento(std::string_view texto) {
    // Checked over the whole text before any mark is stripped, so invalid bytes anywhere refuse
    // the heartbeat.
    if (!base::utf8_valido(texto)) return std::nullopt;
    while (texto.starts_with(BOM)) texto.remove_prefix(BOM.size());
    auto batimento = base::ler_registro(texto, [](base::Campos& campos) {
        Batimento b;
        b.version = campos.texto("version");
        b.at = campos.com_sinal("at");
        return b;
    });
    if (!batimento) return std::nullopt;
    return *batimento;
}

std::optional<fs::path> caminho_batimento(std::string_view slug) {
    // The slug comes from our own file, but it still names a folder: keep it to the slug rule.
    if (!slug_valido(slug)) return std::nullopt;
    auto appdata = plataforma::variavel("APPDATA");
    if (!appdata) return std::nullopt;
    return fs::path(*appdata) / "Quintaver" / std::string(slug) / "abriu.json";
}

std::optional<Batimento> ler_batimento(std::string_view slug) {
    auto caminho = caminho_batimento(slug);
    if (!caminho) return std::nullopt;
    auto texto = plataforma::ler_arquivo(*caminho);
    if (!texto) return std::nullopt;
    return ler_texto_batimento(*texto);
}

// ---- CEP logs ---------------------------------------------------------------------------------------

bool linha_recusa(std::string_view linha, std::string_view bundle) {
    if (linha.find(FRASE_RECUSA) == std::string_view::npos) return false;
    std::string_view palavra = ultima_palavra(linha);
    // Closing punctuation is taken off first, as it would otherwise spoil the comparison:
    // "com.quintaver.foo." must equal "com.quintaver.foo".
    while (!palavra.empty() && (palavra.back() == '.' || palavra.back() == ',' || palavra.back() == ';'))
        palavra.remove_suffix(1);
    if (palavra == bundle) return true;
    // The dot has to follow the bundle id directly. For com.quintaver.foo,
    // com.quintaver.foo.painel counts as one of its parts, while com.quintaver.foobar has a 'b'
    // there and belongs to another bundle.
    return palavra.size() > bundle.size() && palavra.starts_with(bundle) && palavra[bundle.size()] == '.';
}

bool recusa_nos_logs(const fs::path& pasta, std::string_view bundle, std::int64_t desde) {
    const auto entradas = plataforma::listar_pasta(pasta);
    if (!entradas) return false;
    for (const auto& entrada : *entradas) {
        // This text form serves the name tests only. The path below is built from the original
        // name, since a replaced character would point at a different file.
        const std::string nome = base::utf8_com_substituicao(entrada.nome);
        if (!nome.starts_with("CEP") || !nome.ends_with(".log")) continue;
        const fs::path caminho = pasta / entrada.nome;
        const auto instante = plataforma::modificado_em(caminho);
        // A log last written before the swap cannot speak of the new copy. Equal times count as
        // after it, and a file whose time cannot be read is passed over.
        if (!instante || milissegundos_arquivo(*instante) < desde) continue;
        if (arquivo_recusa(caminho, bundle)) return true;
    }
    return false;
}

// ---- The check --------------------------------------------------------------------------------------

SondasConferencia sondas_padrao() {
    return SondasConferencia{
        .recusada =
            [](const Conferencia& c) {
                // The roll back builds folder paths from the bundle id: it must stay one own folder name.
                if (!c.bundle.starts_with(PREFIXO_BUNDLE) ||
                    c.bundle.find_first_of("/\\:") != std::string::npos)
                    return false;
                return recusa_nos_logs(plataforma::pasta_temporaria(), c.bundle, c.trocado_em);
            },
        .batimento = [](std::string_view slug) { return ler_batimento(slug); },
        .voltar = [](std::string_view bundle) { return voltar_anterior(bundle); },
        .copia = [](std::string_view bundle) -> std::optional<CopiaInstalada> {
            const auto pasta = pasta_extensoes_usuario();
            // The id is validated before it is joined to the folder, so it cannot name a path
            // elsewhere.
            if (!pasta || !validar_bundle(bundle)) return std::nullopt;
            auto copia = ler_extensao_instalada(*pasta / std::string(bundle), LOCAL_USUARIO);
            if (!copia) return std::nullopt;
            // A copy with an unknown version is still a copy: it comes back with an empty
            // `versao`, which the evaluation treats differently from no copy at all.
            return CopiaInstalada{copia->versao};
        },
    };
}

DesfechoConferencias avaliar_conferencias(const std::vector<Conferencia>& lista, bool nova_sessao,
                                          const SondasConferencia& sondas) {
    // `copia` is tested before use and may be unset. The other three probes are called without a
    // test, and an empty std::function would throw, so they must be set.
    DesfechoConferencias desfecho;
    for (const auto& registro : lista) {
        const bool recusada = sondas.recusada(registro);
        const auto batimento = sondas.batimento(registro.slug);
        if (recusada && sondas.copia) {
            // Uninstalled, or replaced by another version since: the refused copy is not there to undo.
            const auto copia = sondas.copia(registro.bundle);
            // Leaves the record out of `mantidas` with no notice. With 1.2.0 on record and 1.3.0
            // installed, the refusal concerns a copy already gone; a copy that tells no version
            // gives no such proof and goes on to the roll back.
            if (!copia || (copia->versao && *copia->versao != registro.versao)) continue;
        }
        if (recusada) {
            auto volta = sondas.voltar(registro.bundle);
            // Tell the version actually put back, when it can be known.
            std::optional<std::string> restaurada = registro.anterior;
            if (volta && sondas.copia) {
                // Asked again because the roll back has just changed the folder; the answer
                // obtained before it described the refused copy.
                const auto copia = sondas.copia(registro.bundle);
                // An unknown version overrides the record's `anterior`, so the notice then names
                // no restored version instead of a possibly wrong one.
                restaurada = copia ? copia->versao : std::nullopt;
            }
            // A failed roll back is not retried by a later check: the record is dropped here too,
            // and the notice asks the user to reinstall.
            if (!volta) {
                desfecho.avisos.push_back(
                    aviso(registro,
                          core::traduzir_com(
                              "A versão {versao} não abriu nesta máquina, e não deu para voltar a anterior "
                              "({e}). Reinstale pelo app.",
                              {{"versao", registro.versao}, {"e", volta.error().texto}}),
                          "falhou_voltar"));
            } else if (restaurada) {
                desfecho.avisos.push_back(
                    aviso(registro,
                          core::traduzir_com(
                              "A versão {versao} não abriu nesta máquina (o Premiere recusou a assinatura). "
                              "Voltamos para a {anterior}.",
                              {{"versao", registro.versao}, {"anterior", *restaurada}}),
                          "voltou"));
            } else {
                desfecho.avisos.push_back(
                    aviso(registro,
                          core::traduzir_com("A versão {versao} não abriu nesta máquina.",
                                             {{"versao", registro.versao}}),
                          "voltou"));
            }
            continue;
        }
        // Both tests are needed. A heartbeat of another version says nothing of this one, and one
        // of the same version may predate the swap: with `trocado_em` 1000, an `at` of 999 keeps
        // the watch and 1000 ends it.
        if (batimento && batimento->version == registro.versao && batimento->at >= registro.trocado_em)
            continue;

        Conferencia mantida = registro;
        // Only a finished host session counts, not each check. The limit test stops the counter at
        // its maximum, where one more step would wrap it to 0.
        if (nova_sessao && mantida.sessoes_sem_batimento < std::numeric_limits<std::uint32_t>::max())
            ++mantida.sessoes_sem_batimento;
        // The count goes 0, 1, 2 and the notice comes at 2. `avisado` is saved with the record, so
        // later runs stay quiet, yet the record is kept: a refusal or a heartbeat can still settle
        // it.
        if (mantida.sessoes_sem_batimento >= 2 && !mantida.avisado) {
            mantida.avisado = true;
            desfecho.avisos.push_back(aviso(
                mantida,
                core::traduzir_com(
                    "A versão {versao} foi instalada, mas o painel ainda não abriu. Se ele aparece vazio "
                    "no Premiere, use Voltar versão.",
                    {{"versao", mantida.versao}}),
                "sem_batimento"));
        }
        desfecho.mantidas.push_back(std::move(mantida));
    }
    return desfecho;
}

void conferir_atualizacoes(site::Estado& estado, core::Emissor& emissor, bool nova_sessao) {
    conferir_atualizacoes(estado, emissor, nova_sessao, sondas_padrao());
}

void conferir_atualizacoes(site::Estado& estado, core::Emissor& emissor, bool nova_sessao,
                           const SondasConferencia& sondas) {
    // A running install, uninstall, migration or roll back owns the files: skip this check whole.
    auto posse = estado.trava_operacao.tentar();
    // `posse` lives until the function returns, so the lock covers reading, roll backs, rewriting
    // and publishing as one unit.
    if (!posse) return;

    // A watch list that is there but cannot be read waits, every record in it, for a later check.
    auto lista = ler_conferencias_para_alterar();
    if (!lista) return;
    auto desfecho = avaliar_conferencias(*lista, nova_sessao, sondas);
    (void)gravar_conferencias(desfecho.mantidas);
    // The list was rewritten even if there is nothing to tell, because session counts may have
    // changed.
    if (desfecho.avisos.empty()) return;
    // Appended to the notices already waiting, and before the event goes out: the event carries
    // only null, so whoever hears it must find the notices in `estado`.
    estado.avisos.com([&](std::vector<site::Aviso>& avisos) {
        for (auto& a : desfecho.avisos) avisos.push_back(std::move(a));
    });
    (void)emissor.emitir("avisos", nlohmann::ordered_json(nullptr));
}

}  // namespace quintaver::extensions
