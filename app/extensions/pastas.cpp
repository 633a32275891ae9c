#include "extensions/pastas.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

#include "base/json_estrito.h"
#include "core/dados.h"
#include "core/i18n.h"
#include "extensions/local.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {

namespace fs = std::filesystem;

namespace {

// A lock is stale from this age on.
constexpr std::int64_t IDADE_TRAVA_VELHA_MS = 1'800'000;
constexpr std::string_view BOM = "\xEF\xBB\xBF";

struct FecharArquivo {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using Arquivo = std::unique_ptr<std::FILE, FecharArquivo>;

std::string texto_errno(int erro) {
    return std::error_code(erro, std::generic_category()).message();
}

// Present as an entry of its own (a broken link counts).
bool existe(const fs::path& caminho) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(caminho, ec));
}

Resultado<void> remover_tudo(const fs::path& caminho) {
    std::error_code ec;
    fs::remove_all(caminho, ec);
    if (ec) return falha(ec.message());
    return {};
}

Resultado<void> criar_pais(const fs::path& caminho) {
    std::error_code ec;
    fs::create_directories(caminho.parent_path(), ec);
    if (ec) return falha(ec.message());
    return {};
}

std::optional<std::string> ler_texto(const fs::path& caminho) {
    return plataforma::ler_arquivo(caminho);
}

enum class Criacao { criada, existe, falhou };

// Creates the lock file exclusively and writes this process's ownership into it.
std::pair<Criacao, std::string> criar_trava(const fs::path& arquivo) {
    Arquivo f(std::fopen(arquivo.c_str(), "wbx"));
    if (!f) {
        const int erro = errno;
        if (erro == EEXIST) return {Criacao::existe, {}};
        return {Criacao::falhou, texto_errno(erro)};
    }
    const std::string conteudo = serializar_dono_trava({plataforma::id_processo(), core::agora_ms(), "app"});
    errno = 0;
    const bool escrito = std::fwrite(conteudo.data(), 1, conteudo.size(), f.get()) == conteudo.size();
    int erro = errno;
    const bool fechado = std::fclose(f.release()) == 0;
    if (!fechado && erro == 0) erro = errno;
    if (!escrito || !fechado) return {Criacao::falhou, texto_errno(erro != 0 ? erro : EIO)};
    return {Criacao::criada, {}};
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

fs::path caminho_parcial(const CaminhosItem& caminhos) {
    fs::path parcial = caminhos.download;
    parcial.replace_extension(".part");
    return parcial;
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
    const fs::path pasta = pasta_travas();
    std::error_code ec;
    fs::create_directories(pasta, ec);
    if (ec) return falha(ec.message());
    const fs::path arquivo = pasta / (std::string(nome) + ".lock");

    for (int tentativa = 0; tentativa < 2; ++tentativa) {
        auto [criacao, erro] = criar_trava(arquivo);
        if (criacao == Criacao::criada) return TravaPasta{arquivo};
        if (criacao == Criacao::falhou) return falha(erro);

        std::optional<DonoTrava> dono;
        if (auto texto = ler_texto(arquivo)) dono = ler_dono_trava(*texto);
        if (!trava_velha(dono, core::agora_ms()))
            return falha(
                core::traduzir("A atualização automática do painel está trocando esta extensão agora."));
        fs::remove(arquivo, ec);
    }
    return falha(core::traduzir("Não deu para travar a pasta da extensão."));
}

void soltar_trava(const TravaPasta& trava) {
    std::error_code ec;
    fs::remove(trava.arquivo, ec);
}

// ---- Swap and moves --------------------------------------------------------------------------------

Resultado<void> conferir_destino(const fs::path& pasta) {
    const std::string nome = pasta.filename().string();
    if (!nome.starts_with(PREFIXO_BUNDLE))
        return falha(core::traduzir_com("{nome} não é uma extensão Quintaver", {{"nome", nome}}));
    if (eh_link(pasta))
        return falha(core::traduzir_com(
            "{nome} é um link (instalação de desenvolvimento); o app não mexe nela", {{"nome", nome}}));
    return {};
}

Resultado<void> trocar_versao(const fs::path& nova, const fs::path& destino, const fs::path& anterior) {
    if (auto ok = conferir_destino(destino); !ok) return ok;
    if (auto ok = criar_pais(destino); !ok)
        return falha(core::traduzir_com("criar pasta de extensoes: {e}", {{"e", ok.error().texto}}));

    if (!existe(destino)) {
        if (auto ok = mover_pasta(nova, destino); !ok)
            return falha(core::traduzir_com("instalar a versão nova: {e}", {{"e", ok.error().texto}}));
        return {};
    }
    if (existe(anterior)) {
        if (auto ok = remover_tudo(anterior); !ok)
            return falha(core::traduzir_com("limpar copia anterior: {e}", {{"e", ok.error().texto}}));
    }
    if (auto ok = criar_pais(anterior); !ok) return ok;
    if (auto ok = mover_pasta(destino, anterior); !ok)
        return falha(core::traduzir_com("guardar a versão atual: {e}", {{"e", ok.error().texto}}));
    if (auto ok = mover_pasta(nova, destino); !ok) {
        (void)mover_pasta(anterior, destino);
        return falha(core::traduzir_com("instalar a versão nova: {e}", {{"e", ok.error().texto}}));
    }
    return {};
}

Resultado<void> mover_pasta(const fs::path& origem, const fs::path& destino) {
    std::error_code ec;
    fs::rename(origem, destino, ec);
    if (!ec) return {};
    if (auto ok = copiar_pasta(origem, destino); !ok) return ok;
    if (auto ok = remover_tudo(origem); !ok)
        return falha(
            core::traduzir_com("limpar {pasta}: {e}", {{"pasta", origem.string()}, {"e", ok.error().texto}}));
    return {};
}

Resultado<void> copiar_pasta(const fs::path& origem, const fs::path& destino) {
    std::error_code ec;
    fs::create_directories(destino, ec);
    if (ec)
        return falha(
            core::traduzir_com("criar {pasta}: {e}", {{"pasta", destino.string()}, {"e", ec.message()}}));
    fs::directory_iterator it(origem, ec);
    if (ec)
        return falha(
            core::traduzir_com("ler {pasta}: {e}", {{"pasta", origem.string()}, {"e", ec.message()}}));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return falha(ec.message());
        const fs::path entrada = it->path();
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return falha(ec.message());
        if (fs::is_directory(status)) {
            if (auto ok = copiar_pasta(entrada, destino / entrada.filename()); !ok) return ok;
        } else if (auto ok = plataforma::copiar_arquivo(entrada, destino / entrada.filename()); !ok) {
            return falha(core::traduzir_com("copiar: {e}", {{"e", ok.error().texto}}));
        }
    }
    if (ec) return falha(ec.message());
    return {};
}

Resultado<void> guardar_em_anterior(const fs::path& origem, const fs::path& anterior) {
    if (auto ok = conferir_destino(origem); !ok) return ok;
    if (!existe(origem)) return falha(core::traduzir("a extensão não está instalada nesta pasta"));
    if (existe(anterior)) {
        if (auto ok = remover_tudo(anterior); !ok)
            return falha(core::traduzir_com("limpar copia anterior: {e}", {{"e", ok.error().texto}}));
    }
    if (auto ok = criar_pais(anterior); !ok) return ok;
    return mover_pasta(origem, anterior);
}

std::vector<std::string> retirar_antigas(const fs::path& pasta, std::span<const std::string> nomes) {
    std::vector<std::string> falhas;
    const fs::path pasta_anterior = core::pasta_dados() / "anterior";
    for (const auto& nome : nomes) {
        const fs::path caminho = pasta / nome;
        if (!existe(caminho) || eh_link(caminho)) continue;
        if (auto ok = guardar_em_anterior(caminho, pasta_anterior / nome); !ok)
            falhas.push_back(nome + ": " + ok.error().texto);
    }
    return falhas;
}

Resultado<void> voltar_anterior(std::string_view bundle) {
    const auto pasta = pasta_extensoes_usuario();
    if (!pasta) return falha(core::traduzir("pasta de extensões não encontrada"));
    // The id becomes a path component and a lock file name: only a well-formed one may.
    if (!validar_bundle(bundle))
        return falha(core::traduzir_com("{nome} não é uma extensão Quintaver", {{"nome", bundle}}));
    const fs::path alvo = *pasta / std::string(bundle);
    const CaminhosItem caminhos = caminhos_item(core::pasta_dados(), bundle, "");
    if (!existe(caminhos.anterior)) return falha(core::traduzir("não há versão anterior guardada"));

    auto trava = travar_pasta(bundle);
    if (!trava) return tl::unexpected(trava.error());
    auto resultado = [&]() -> Resultado<void> {
        if (existe(caminhos.staging)) {
            if (auto ok = remover_tudo(caminhos.staging); !ok)
                return falha(core::traduzir_com("limpar staging: {e}", {{"e", ok.error().texto}}));
        }
        if (auto ok = criar_pais(caminhos.staging); !ok) return ok;
        std::error_code ec;
        fs::rename(caminhos.anterior, caminhos.staging, ec);
        if (ec) return falha(core::traduzir_com("preparar a anterior: {e}", {{"e", ec.message()}}));
        return trocar_versao(caminhos.staging, alvo, caminhos.anterior);
    }();
    soltar_trava(*trava);
    return resultado;
}

}  // namespace quintaver::extensions
