#include "extensions/pastas.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>

#include "base/json_estrito.h"
#include "base/texto.h"
#include "base/xml.h"
#include "core/dados.h"
#include "core/i18n.h"
#include "extensions/conferir.h"
#include "extensions/local.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {

namespace fs = std::filesystem;

namespace {

// A lock is stale from this age on.
constexpr std::int64_t IDADE_TRAVA_VELHA_MS = 1'800'000;
constexpr std::string_view BOM = "\xEF\xBB\xBF";

Resultado<void> criar_pais(const fs::path& caminho) {
    if (auto ec = plataforma::criar_pastas(caminho.parent_path())) return falha(ec.message());
    return {};
}

std::optional<std::string> ler_texto(const fs::path& caminho) {
    return plataforma::ler_arquivo(caminho);
}

enum class Criacao { criada, existe, falhou };

// The lock files that operations of this process hold now. travar_pasta and soltar_trava change it and
// the files under its mutex, so no thread of this process takes another's fresh lock for a leftover.
std::mutex g_travas_mutex;
std::set<fs::path> g_travas_em_uso;

// A lock file that this process wrote and no operation of it holds: a release that failed left it. It
// is this process's own to take back; any other holder's lock stays under the stale test.
bool largada_por_este_processo(const fs::path& arquivo, const std::optional<DonoTrava>& dono) {
    return dono && dono->pid == plataforma::id_processo() && dono->by == "app" &&
           !g_travas_em_uso.contains(arquivo);
}

// Creates the lock file exclusively and writes this process's ownership into it.
std::pair<Criacao, std::string> criar_trava(const fs::path& arquivo) {
    const std::string conteudo = serializar_dono_trava({plataforma::id_processo(), core::agora_ms(), "app"});
    auto criada = plataforma::criar_arquivo(
        arquivo, [&](const plataforma::EscritorArquivo& escrever) { return escrever(conteudo); });
    if (criada) return {Criacao::criada, {}};
    const std::error_code erro = criada.error().sistema.value_or(std::make_error_code(std::errc::io_error));
    if (erro == std::errc::file_exists) return {Criacao::existe, {}};
    return {Criacao::falhou, erro.message()};
}

}  // namespace

CaminhosItem caminhos_item(const fs::path& pasta_dados, std::string_view nome, std::string_view versao) {
    std::string arquivo(nome);
    arquivo.append("-").append(versao).append(".zxp");
    return CaminhosItem{
        .download = pasta_dados / "downloads" / arquivo,
        .staging = pasta_dados / "staging" / std::string(nome),
        .anterior = pasta_dados / "anterior" / std::string(nome),
    };
}

// ---- Lock file -------------------------------------------------------------------------------------

std::string serializar_dono_trava(const DonoTrava& dono) {
    nlohmann::ordered_json j;
    j["pid"] = dono.pid;
    j["at"] = dono.at;
    j["by"] = dono.by;
    return base::json_compacto(j);
}

std::optional<DonoTrava> ler_dono_trava(std::string_view texto) {
    while (texto.starts_with(BOM)) texto.remove_prefix(BOM.size());
    auto dono = base::ler_registro(texto, [](base::Campos& c) {
        DonoTrava d;
        const std::uint64_t pid = c.sem_sinal("pid");
        if (pid > std::numeric_limits<std::uint32_t>::max()) c.marcar_erro("pid: out of range");
        d.pid = static_cast<std::uint32_t>(pid);
        d.at = c.com_sinal("at");
        d.by = c.texto("by");
        return d;
    });
    if (!dono) return std::nullopt;
    return *dono;
}

bool trava_velha(const std::optional<DonoTrava>& dono, std::int64_t agora) {
    if (!dono) return true;
    // A lock taken "in the future" is never stale by age; the subtraction must not overflow.
    if (dono->at < agora && static_cast<std::uint64_t>(agora) - static_cast<std::uint64_t>(dono->at) >=
                                static_cast<std::uint64_t>(IDADE_TRAVA_VELHA_MS))
        return true;
    return !plataforma::processo_vivo(dono->pid);
}

fs::path pasta_travas() {
    const auto local = plataforma::variavel("LOCALAPPDATA");
    const fs::path base = local ? fs::path(*local) : plataforma::pasta_temporaria();
    return base / "Quintaver" / "updates";
}

fs::path caminho_trava(std::string_view nome) {
    return pasta_travas() / (std::string(nome) + ".lock");
}

Resultado<TravaPasta> travar_pasta(std::string_view nome) {
    const fs::path arquivo = caminho_trava(nome);
    if (auto ec = plataforma::criar_pastas(arquivo.parent_path())) return falha(ec.message());

    std::lock_guard posse(g_travas_mutex);
    for (int tentativa = 0; tentativa < 2; ++tentativa) {
        auto [criacao, erro] = criar_trava(arquivo);
        if (criacao == Criacao::criada) {
            g_travas_em_uso.insert(arquivo);
            return TravaPasta{arquivo};
        }
        if (criacao == Criacao::falhou) return falha(erro);

        std::optional<DonoTrava> dono;
        if (auto texto = ler_texto(arquivo)) dono = ler_dono_trava(*texto);
        if (!trava_velha(dono, core::agora_ms()) && !largada_por_este_processo(arquivo, dono))
            return falha(
                core::traduzir("A atualização automática do painel está trocando esta extensão agora."));
        (void)plataforma::remover_tudo(arquivo);
    }
    return falha(core::traduzir("Não deu para travar a pasta da extensão."));
}

void soltar_trava(const TravaPasta& trava) {
    std::lock_guard posse(g_travas_mutex);
    g_travas_em_uso.erase(trava.arquivo);
    // A lock file left behind keeps the panel's updater out for half an hour; this process takes it back
    // at its next travar_pasta when even the retries fail.
    constexpr int TENTATIVAS = 3;
    for (int tentativa = 0; tentativa < TENTATIVAS; ++tentativa)
        if (!plataforma::remover_tudo(trava.arquivo)) return;
}

// ---- Swap and moves --------------------------------------------------------------------------------
//
// A copy reaches a folder that the hosts load only whole. Work in progress waits in a folder of our own
// beside its target, ".quintaver-temp": it holds no manifest, so no host loads it or what is inside it,
// and the extension list passes it over. Its entries say what they are:
//   <name>.copiando-<pid>-<n>  a copy on its way, never whole: always removed
//   <name>.apagando-<pid>-<n>  a source on its way out: always removed
//   <name>.nova                beside the target: the new copy, copied whole from another volume
//   <name>.atual               beside the target: the replaced copy, from the swap's first rename until
//                              the kept place holds it
//   <name>.guardada            beside anterior: a whole copy of the replaced copy, from another volume
//   <name>.velha               beside anterior: the older kept copy, while the newer takes its place
//   <name>.voltando            beside anterior: the kept copy on its way back in (voltar_anterior)
// A swap commits with one rename onto the target. After a kill, recuperar_troca reads these names and
// undoes a swap that had not committed or finishes one that had.
//
// Only a whole copy ever carries one of these names (or the target's or anterior's): a copy is made under
// .copiando- and renamed once whole, and a copy to be deleted is first renamed to .apagando- (apagar).
// So recovery can trust what it finds under them, and a deletion that fails or is killed halfway leaves
// its remains only where nothing reads them.

namespace {

constexpr std::string_view PASTA_TEMP = ".quintaver-temp";
constexpr std::string_view COPIANDO = ".copiando-";
constexpr std::string_view APAGANDO = ".apagando-";
constexpr std::string_view NOVA = ".nova";
constexpr std::string_view ATUAL = ".atual";
constexpr std::string_view GUARDADA = ".guardada";
constexpr std::string_view VELHA = ".velha";
constexpr std::string_view VOLTANDO = ".voltando";

fs::path pasta_temp(const fs::path& alvo) {
    // What is already in a temporary folder keeps its own work there too.
    if (alvo.parent_path().filename() == PASTA_TEMP) return alvo.parent_path();
    return alvo.parent_path() / PASTA_TEMP;
}

fs::path ao_lado(const fs::path& alvo, std::string_view sufixo) {
    return pasta_temp(alvo) / (alvo.filename().string() + std::string(sufixo));
}

// A name that no other run shares.
fs::path unico(const fs::path& alvo, std::string_view tipo) {
    static std::atomic<std::uint64_t> contador{0};
    return ao_lado(alvo, std::string(tipo) + std::to_string(plataforma::id_processo()) + "-" +
                             std::to_string(++contador));
}

Resultado<void> como_falha(const std::error_code& ec) {
    return falha(ec.message());
}

// After renames that a later step or the answer relies on: the folders whose entries they changed reach
// the disk, so that a power cut after this keeps them.
std::error_code fixar(std::initializer_list<fs::path> caminhos) {
    std::vector<fs::path> feitas;
    for (const fs::path& caminho : caminhos) {
        const fs::path pasta = caminho.parent_path();
        if (std::find(feitas.begin(), feitas.end(), pasta) != feitas.end()) continue;
        if (auto ec = plataforma::sincronizar_pasta(pasta)) return ec;
        feitas.push_back(pasta);
    }
    return {};
}

// A copy is whole when its manifest reads: what a power cut left with empty or missing files is not,
// and is never worth keeping or putting back.
bool manifesto_legivel(const fs::path& copia) {
    const auto texto = plataforma::ler_arquivo(copia / "CSXS" / "manifest.xml");
    return texto && !texto->empty() && base::utf8_valido(*texto) && base::atributos_da_raiz_xml(*texto);
}

// Removes the temporary folder beside `alvo` once nothing is left in it.
void soltar_pasta_temp(const fs::path& alvo) {
    (void)plataforma::remover_pasta_vazia(pasta_temp(alvo));
}

// Removes what a killed copy or deletion left in the temporary folder beside `alvo`.
void limpar_parciais(const fs::path& alvo) {
    const fs::path pasta = pasta_temp(alvo);
    auto entradas = plataforma::listar_pasta(pasta);
    if (!entradas) return;
    for (const auto& entrada : *entradas)
        if (entrada.nome.find(COPIANDO) != std::string::npos ||
            entrada.nome.find(APAGANDO) != std::string::npos)
            (void)plataforma::remover_tudo(pasta / entrada.nome);
}

// Copies `origem` to `destino`, which must not exist, through a temporary folder beside it that is renamed
// into place once whole, its files on the disk first (a rename carries no file data).
Resultado<void> copiar_inteira(const fs::path& origem, const fs::path& destino) {
    const fs::path temp = unico(destino, COPIANDO);
    auto ok = copiar_pasta(origem, temp);
    if (ok)
        if (auto ec = plataforma::sincronizar_arvore(temp)) ok = como_falha(ec);
    if (ok) {
        if (auto ec = plataforma::renomear(temp, destino)) {
            ok = como_falha(ec);
        } else if (auto ec_fixar = fixar({temp, destino})) {
            // A copy that may not survive a cut is no success: it goes back out, as if never made.
            ok = como_falha(ec_fixar);
            (void)plataforma::renomear(destino, temp);
        }
    }
    if (!ok) (void)plataforma::remover_tudo(temp);
    soltar_pasta_temp(destino);
    return ok;
}

// Deletes a copy: takes it out from under its name in one rename, then removes it, so that no part of it
// stays where anything would trust it. A missing copy is no failure, and neither is a removal that fails
// once the copy is out from under its name: the next recovery of that folder (at the latest the next
// start) removes what is left.
Resultado<void> apagar(const fs::path& copia) {
    const auto ha = existe_entrada(copia);
    if (!ha) return tl::unexpected(ha.error());
    if (!*ha) return {};
    const fs::path temp = unico(copia, APAGANDO);
    if (auto ec = plataforma::criar_pastas(temp.parent_path())) return como_falha(ec);
    if (auto ec = plataforma::renomear(copia, temp)) {
        soltar_pasta_temp(copia);
        return como_falha(ec);
    }
    (void)plataforma::remover_tudo(temp);
    soltar_pasta_temp(copia);
    return {};
}

// The end of guardar_substituida: what the swap left aside goes.
Resultado<void> apagar_restos(const fs::path& destino, const fs::path& anterior) {
    for (const fs::path& resto :
         {ao_lado(destino, ATUAL), ao_lado(anterior, GUARDADA), ao_lado(anterior, VELHA)})
        if (auto ok = apagar(resto); !ok) return ok;
    soltar_pasta_temp(destino);
    soltar_pasta_temp(anterior);
    return {};
}

// After the commit: the replaced copy (.atual) takes the kept place, and only then does the older kept
// copy go. A replaced copy that is not whole is never kept: it goes instead, and the older kept copy
// stays. What fails here stays for recuperar_troca; the new copy is already in place.
Resultado<void> guardar_substituida(const fs::path& destino, const fs::path& anterior) {
    const fs::path atual = ao_lado(destino, ATUAL), guardada = ao_lado(anterior, GUARDADA),
                   velha = ao_lado(anterior, VELHA);
    // With .velha present the older copy is already aside, and anterior (if any) is the newer one.
    const auto ha_anterior = existe_entrada(anterior), ha_velha = existe_entrada(velha);
    if (!ha_anterior) return tl::unexpected(ha_anterior.error());
    if (!ha_velha) return tl::unexpected(ha_velha.error());
    if (!manifesto_legivel(atual)) {
        // The replaced copy is not whole: it goes, and the older kept copy stays (back from its place
        // aside, over a copy of the replaced one).
        if (*ha_velha) {
            if (*ha_anterior)
                if (auto ok = apagar(anterior); !ok) return ok;
            if (auto ec = plataforma::renomear(velha, anterior)) return como_falha(ec);
            if (auto ec = fixar({velha, anterior})) return como_falha(ec);
        }
        return apagar_restos(destino, anterior);
    }
    if (*ha_anterior && !*ha_velha) {
        if (auto ec = plataforma::criar_pastas(velha.parent_path())) return como_falha(ec);
        if (auto ec = plataforma::renomear(anterior, velha)) return como_falha(ec);
    }
    const auto ainda_anterior = existe_entrada(anterior), ha_guardada = existe_entrada(guardada);
    if (!ainda_anterior) return tl::unexpected(ainda_anterior.error());
    if (!ha_guardada) return tl::unexpected(ha_guardada.error());
    if (!*ainda_anterior) {
        // The older kept copy goes next: the newer one is on the disk in its place first.
        if (*ha_guardada) {
            if (auto ec = plataforma::renomear(guardada, anterior)) return como_falha(ec);
            if (auto ec = fixar({guardada, anterior})) return como_falha(ec);
        } else if (auto ok = mover_pasta(atual, anterior); !ok) {
            return ok;
        }
    }
    return apagar_restos(destino, anterior);
}

Resultado<void> erro_instalar(std::string_view e) {
    return falha(core::traduzir_com("instalar a versão nova: {e}", {{"e", e}}));
}
Resultado<void> erro_guardar(std::string_view e) {
    return falha(core::traduzir_com("guardar a versão atual: {e}", {{"e", e}}));
}

// The swap over an existing current copy, after recovery. `copiar_nova`: the new copy must cross a volume.
Resultado<void> trocar_sobre_atual(const fs::path& nova, const fs::path& destino, const fs::path& anterior,
                                   bool copiar_nova) {
    const fs::path nova_ao_lado = ao_lado(destino, NOVA), atual = ao_lado(destino, ATUAL),
                   guardada = ao_lado(anterior, GUARDADA);
    auto desfazer = [&] {
        (void)apagar(nova_ao_lado);
        (void)apagar(guardada);
        soltar_pasta_temp(destino);
        soltar_pasta_temp(anterior);
    };
    // Whatever crosses a volume is copied whole before the current copy moves at all.
    fs::path pronta = nova;
    if (copiar_nova) {
        if (auto ok = copiar_inteira(nova, nova_ao_lado); !ok) {
            desfazer();
            return erro_instalar(ok.error().texto);
        }
        pronta = nova_ao_lado;
    }
    if (auto ok = criar_pais(anterior); !ok) {
        desfazer();
        return ok;
    }
    if (!plataforma::mesmo_volume(destino, anterior)) {
        if (auto ok = copiar_inteira(destino, guardada); !ok) {
            desfazer();
            return erro_guardar(ok.error().texto);
        }
    }
    if (auto ec = plataforma::criar_pastas(atual.parent_path())) {
        desfazer();
        return erro_guardar(ec.message());
    }
    if (auto ec = plataforma::renomear(destino, atual)) {
        desfazer();
        return erro_guardar(ec.message());
    }
    if (auto ec = plataforma::renomear(pronta, destino)) {
        // One rename back gives the current copy exactly as it was.
        (void)plataforma::renomear(atual, destino);
        desfazer();
        // Another mount of the same file system: copy after all.
        if (ec == std::errc::cross_device_link && !copiar_nova)
            return trocar_sobre_atual(nova, destino, anterior, true);
        return erro_instalar(ec.message());
    }
    // The answer and the moves below rely on the commit. One that cannot be forced to the disk is undone
    // like a commit that failed.
    if (auto ec = fixar({destino, pronta, atual})) {
        if (!plataforma::renomear(destino, pronta)) (void)plataforma::renomear(atual, destino);
        desfazer();
        return erro_instalar(ec.message());
    }
    (void)guardar_substituida(destino, anterior);
    if (copiar_nova) (void)apagar(nova);
    return {};
}

// The swap itself, after recovery.
Resultado<void> trocar(const fs::path& nova, const fs::path& destino, const fs::path& anterior) {
    const auto ha_destino = existe_entrada(destino);
    if (!ha_destino) return erro_instalar(ha_destino.error().texto);
    if (!*ha_destino) {
        // An older kept copy stays as it is. Once the copy is in place, the source is no concern of ours.
        if (!plataforma::renomear(nova, destino)) {
            if (auto ec = fixar({destino, nova})) {
                (void)plataforma::renomear(destino, nova);
                return erro_instalar(ec.message());
            }
            return {};
        }
        if (auto ok = copiar_inteira(nova, destino); !ok) return erro_instalar(ok.error().texto);
        (void)apagar(nova);
        return {};
    }
    return trocar_sobre_atual(nova, destino, anterior, !plataforma::mesmo_volume(nova, destino));
}

}  // namespace

Resultado<bool> existe_entrada(const fs::path& caminho) {
    const auto tipo = plataforma::examinar_caminho(caminho);
    if (!tipo) return falha(tipo.error().message());
    return *tipo != plataforma::TipoCaminho::ausente;
}

Resultado<void> conferir_destino(const fs::path& pasta) {
    const std::string nome = pasta.filename().string();
    if (!nome.starts_with(PREFIXO_BUNDLE))
        return falha(core::traduzir_com("{nome} não é uma extensão Quintaver", {{"nome", nome}}));
    if (eh_link(pasta))
        return falha(core::traduzir_com(
            "{nome} é um link (instalação de desenvolvimento); o app não mexe nela", {{"nome", nome}}));
    return {};
}

Resultado<Recuperacao> recuperar_troca(const fs::path& destino, const fs::path& anterior) {
    if (eh_link(destino) || !destino.filename().string().starts_with(PREFIXO_BUNDLE))
        return Recuperacao::nada;
    limpar_parciais(destino);
    limpar_parciais(anterior);
    const fs::path atual = ao_lado(destino, ATUAL), voltando = ao_lado(anterior, VOLTANDO);
    auto falhou = [](const std::error_code& ec) { return tl::unexpected(Falha{ec.message()}); };
    Recuperacao feito = Recuperacao::nada;
    const auto ha_atual = existe_entrada(atual), ha_destino = existe_entrada(destino);
    if (!ha_atual) return tl::unexpected(ha_atual.error());
    if (!ha_destino) return tl::unexpected(ha_destino.error());
    if (*ha_atual) {
        if (!*ha_destino) {
            // Killed between the swap's two renames: the replaced copy goes back.
            if (auto ec = plataforma::renomear(atual, destino)) return falhou(ec);
            if (auto ec = fixar({destino, atual})) return falhou(ec);
            feito = Recuperacao::desfeita;
        } else {
            if (auto ok = guardar_substituida(destino, anterior); !ok) return tl::unexpected(ok.error());
            feito = Recuperacao::concluida;
        }
    }
    // Without .atual these are leftovers of a swap that never committed or that has ended.
    for (const fs::path& resto :
         {ao_lado(destino, NOVA), ao_lado(anterior, GUARDADA), ao_lado(anterior, VELHA)})
        if (auto ok = apagar(resto); !ok) return tl::unexpected(ok.error());
    const auto ha_voltando = existe_entrada(voltando), ha_anterior = existe_entrada(anterior);
    if (!ha_voltando) return tl::unexpected(ha_voltando.error());
    if (!ha_anterior) return tl::unexpected(ha_anterior.error());
    if (*ha_voltando) {
        if (*ha_anterior) {
            if (auto ok = apagar(voltando); !ok) return tl::unexpected(ok.error());
        } else if (auto ec = plataforma::renomear(voltando, anterior)) {
            return falhou(ec);
        } else if (auto ec_fixar = fixar({voltando, anterior})) {
            return falhou(ec_fixar);
        }
    }
    soltar_pasta_temp(destino);
    soltar_pasta_temp(anterior);
    return feito;
}

Resultado<void> trocar_versao(const fs::path& nova, const fs::path& destino, const fs::path& anterior) {
    if (auto ok = conferir_destino(destino); !ok) return ok;
    if (auto ok = criar_pais(destino); !ok)
        return falha(core::traduzir_com("criar pasta de extensoes: {e}", {{"e", ok.error().texto}}));
    if (auto ok = recuperar_troca(destino, anterior); !ok) return tl::unexpected(ok.error());
    return trocar(nova, destino, anterior);
}

Resultado<void> mover_pasta(const fs::path& origem, const fs::path& destino) {
    if (!plataforma::renomear(origem, destino)) {
        if (auto ec = fixar({origem, destino})) {
            (void)plataforma::renomear(destino, origem);
            return como_falha(ec);
        }
        return {};
    }
    if (auto ok = copiar_inteira(origem, destino); !ok) return ok;
    if (auto ok = apagar(origem); !ok)
        return falha(
            core::traduzir_com("limpar {pasta}: {e}", {{"pasta", origem.string()}, {"e", ok.error().texto}}));
    return {};
}

Resultado<void> copiar_pasta(const fs::path& origem, const fs::path& destino) {
    if (auto ec = plataforma::criar_pastas(destino))
        return falha(
            core::traduzir_com("criar {pasta}: {e}", {{"pasta", destino.string()}, {"e", ec.message()}}));
    auto entradas = plataforma::listar_pasta(origem);
    if (!entradas)
        return falha(core::traduzir_com("ler {pasta}: {e}",
                                        {{"pasta", origem.string()}, {"e", entradas.error().message()}}));
    for (const auto& entrada : *entradas) {
        const fs::path de = origem / entrada.nome, para = destino / entrada.nome;
        if (entrada.pasta) {
            if (auto ok = copiar_pasta(de, para); !ok) return ok;
        } else if (auto ok = plataforma::copiar_arquivo(de, para); !ok) {
            return falha(core::traduzir_com("copiar: {e}", {{"e", ok.error().texto}}));
        }
    }
    return {};
}

Resultado<void> guardar_em_anterior(const fs::path& origem, const fs::path& anterior) {
    if (auto ok = conferir_destino(origem); !ok) return ok;
    const auto ha = existe_entrada(origem);
    if (!ha) return tl::unexpected(ha.error());
    if (!*ha) return falha(core::traduzir("a extensão não está instalada nesta pasta"));
    if (auto ok = apagar(anterior); !ok)
        return falha(core::traduzir_com("limpar copia anterior: {e}", {{"e", ok.error().texto}}));
    if (auto ok = criar_pais(anterior); !ok) return ok;
    return mover_pasta(origem, anterior);
}

std::vector<std::string> retirar_antigas(const fs::path& pasta, std::span<const std::string> nomes) {
    std::vector<std::string> falhas;
    const fs::path pasta_anterior = core::pasta_dados() / "anterior";
    for (const auto& nome : nomes) {
        const fs::path caminho = pasta / nome;
        const auto ha = existe_entrada(caminho);
        if (!ha) {
            falhas.push_back(nome + ": " + ha.error().texto);
            continue;
        }
        if (!*ha || eh_link(caminho)) continue;
        if (auto ok = guardar_em_anterior(caminho, pasta_anterior / nome); !ok)
            falhas.push_back(nome + ": " + ok.error().texto);
    }
    return falhas;
}

Resultado<void> recuperar_extensao(std::string_view bundle) {
    const auto pasta = pasta_extensoes_usuario();
    if (!pasta || !validar_bundle(bundle)) return {};
    auto trava = travar_pasta(bundle);
    // The panel's updater holds the folder: whatever asked for it will meet the same lock.
    if (!trava) return {};
    const fs::path alvo = *pasta / std::string(bundle);
    const CaminhosItem caminhos = caminhos_item(core::pasta_dados(), bundle, "");
    auto feito = recuperar_troca(alvo, caminhos.anterior);
    soltar_trava(*trava);
    if (!feito) return tl::unexpected(feito.error());
    // The watch record describes what is on disk now: the copy a finished swap put in place, and the kept
    // copy by the version it really holds (none when there is none). Bookkeeping: a failure is dropped.
    // A record whose copy is gone or is another version than it watches (a command killed before it
    // could drop it) goes: a missing record costs a warning, a wrong one acts on the wrong copy.
    const auto guardada = ler_extensao_instalada(caminhos.anterior, LOCAL_USUARIO);
    const std::optional<std::string> versao_guardada = guardada ? guardada->versao : std::nullopt;
    const auto instalada = ler_extensao_instalada(alvo, LOCAL_USUARIO);
    (void)alterar_conferencias([&](std::vector<Conferencia>& lista) {
        bool mudou = false;
        for (auto& c : lista) {
            if (c.bundle != bundle) continue;
            if (*feito == Recuperacao::concluida) {
                c.versao = instalada && instalada->versao ? *instalada->versao : c.versao;
                c.trocado_em = core::agora_ms();
                c.sessoes_sem_batimento = 0;
                c.avisado = false;
                mudou = true;
            }
            if (c.anterior != versao_guardada) {
                c.anterior = versao_guardada;
                mudou = true;
            }
        }
        const auto sem_copia = [&](const Conferencia& c) {
            return c.bundle == bundle &&
                   (!instalada || (instalada->versao && *instalada->versao != c.versao));
        };
        return std::erase_if(lista, sem_copia) > 0 || mudou;
    });
    return {};
}

namespace {

// The folder names that an interrupted change left work for in the temporary folder of `pasta`.
void nomes_pendentes(const fs::path& pasta, std::set<std::string>& nomes) {
    auto entradas = plataforma::listar_pasta(pasta / PASTA_TEMP);
    if (!entradas) return;
    for (const auto& entrada : *entradas) {
        std::string nome = entrada.nome;
        for (const std::string_view parcial : {COPIANDO, APAGANDO})
            if (const auto p = nome.find(parcial); p != std::string::npos) nome.resize(p);
        for (const std::string_view sufixo : {NOVA, ATUAL, GUARDADA, VELHA, VOLTANDO})
            if (nome.ends_with(sufixo)) nome.resize(nome.size() - sufixo.size());
        if (validar_bundle(nome)) nomes.insert(std::move(nome));
    }
}

}  // namespace

void recuperar_extensoes() {
    const auto pasta = pasta_extensoes_usuario();
    if (!pasta) return;
    const fs::path dados = core::pasta_dados();
    std::set<std::string> nomes;
    nomes_pendentes(*pasta, nomes);
    nomes_pendentes(dados / "anterior", nomes);
    // A lock file that a killed run left is taken over and released on the way.
    if (auto travas = plataforma::listar_pasta(pasta_travas()))
        for (const auto& trava : *travas)
            if (const fs::path nome = trava.nome;
                nome.extension() == ".lock" && validar_bundle(nome.stem().string()))
                nomes.insert(nome.stem().string());
    for (const auto& nome : nomes) (void)recuperar_extensao(nome);
    // A temporary folder whose last entry went without it (its removal failed) names no bundle.
    for (const fs::path& pasta_com_temp : {*pasta, dados / "anterior"})
        (void)plataforma::remover_pasta_vazia(pasta_com_temp / PASTA_TEMP);

    // No install runs yet: what an interrupted one left in the data folder is of no use.
    (void)plataforma::remover_tudo(dados / "staging");
    const fs::path downloads = dados / "downloads";
    if (auto entradas = plataforma::listar_pasta(downloads))
        for (const auto& entrada : *entradas)
            if (!entrada.pasta && entrada.nome.starts_with(PREFIXO_BUNDLE) &&
                (entrada.nome.ends_with(".zxp") || entrada.nome.ends_with(".part")))
                (void)plataforma::remover_tudo(downloads / entrada.nome);
}

Resultado<void> voltar_anterior(std::string_view bundle) {
    const auto pasta = pasta_extensoes_usuario();
    if (!pasta) return falha(core::traduzir("pasta de extensões não encontrada"));
    // The id becomes a path component and a lock file name: only a well-formed one may.
    if (!validar_bundle(bundle))
        return falha(core::traduzir_com("{nome} não é uma extensão Quintaver", {{"nome", bundle}}));
    const fs::path alvo = *pasta / std::string(bundle);
    const CaminhosItem caminhos = caminhos_item(core::pasta_dados(), bundle, "");
    const fs::path voltando = ao_lado(caminhos.anterior, VOLTANDO);
    const auto sem_anterior = [] { return falha(core::traduzir("não há versão anterior guardada")); };
    // An interrupted change may hold the kept copy under a temporary name: only with none pending may the
    // answer come without the lock and the recovery.
    const auto ha_anterior = existe_entrada(caminhos.anterior),
               ha_pendente = existe_entrada(pasta_temp(alvo)),
               ha_pendente_anterior = existe_entrada(pasta_temp(caminhos.anterior));
    for (const auto* ha : {&ha_anterior, &ha_pendente, &ha_pendente_anterior})
        if (!*ha) return tl::unexpected(ha->error());
    if (!*ha_anterior && !*ha_pendente && !*ha_pendente_anterior) return sem_anterior();

    auto trava = travar_pasta(bundle);
    if (!trava) return tl::unexpected(trava.error());
    auto resultado = [&]() -> Resultado<void> {
        if (auto ok = conferir_destino(alvo); !ok) return ok;
        if (auto ok = recuperar_troca(alvo, caminhos.anterior); !ok) return tl::unexpected(ok.error());
        const auto ainda = existe_entrada(caminhos.anterior);
        if (!ainda) return tl::unexpected(ainda.error());
        if (!*ainda) return sem_anterior();
        if (!manifesto_legivel(caminhos.anterior))
            return falha(
                core::traduzir("A versão anterior guardada está incompleta (o manifesto dela não pode ser "
                               "lido); nada foi mudado."));
        // The watch ends with the roll back. Its record goes before the copies move: one left behind would
        // name the rolled-back version as the installed one and act on the wrong copy.
        if (auto ok = esquecer_conferencia(bundle); !ok) return ok;
        if (auto ec = plataforma::criar_pastas(voltando.parent_path())) return como_falha(ec);
        if (auto ec = plataforma::renomear(caminhos.anterior, voltando))
            return falha(core::traduzir_com("preparar a anterior: {e}", {{"e", ec.message()}}));
        if (auto ok = criar_pais(alvo); !ok) {
            (void)plataforma::renomear(voltando, caminhos.anterior);
            return falha(core::traduzir_com("criar pasta de extensoes: {e}", {{"e", ok.error().texto}}));
        }
        auto troca = trocar(voltando, alvo, caminhos.anterior);
        // Done: a copy of it may remain here. Failed: it is still the kept copy.
        // A failed check leaves the copy where it is: the next recovery finds it.
        if (const auto resta = existe_entrada(voltando); resta && *resta) {
            if (troca)
                (void)apagar(voltando);
            else
                (void)plataforma::renomear(voltando, caminhos.anterior);
        }
        soltar_pasta_temp(caminhos.anterior);
        return troca;
    }();
    soltar_trava(*trava);
    return resultado;
}

}  // namespace quintaver::extensions
