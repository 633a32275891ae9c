#include "core/dados.h"

#include <atomic>
#include <charconv>
#include <set>
#include <string>
#include <system_error>

#include "core/i18n.h"
#include "plataforma/plataforma.h"

namespace quintaver::core {

namespace fs = std::filesystem;

fs::path pasta_dados() {
    const auto local = plataforma::variavel("LOCALAPPDATA");
    const fs::path base = local ? fs::path(*local) : plataforma::pasta_temporaria();
    return base / "Quintaver" / "App";
}

fs::path caminho_presenca() {
    return pasta_dados() / "presenca.json";
}

fs::path caminho_pedido_mostrar() {
    return pasta_dados() / "mostrar.pedido";
}

fs::path caminho_temporario(const fs::path& destino, std::uint32_t pid, std::uint64_t serie) {
    fs::path temporario = destino;
    temporario.replace_extension("tmp-" + std::to_string(pid) + "-" + std::to_string(serie));
    return temporario;
}

Resultado<void> gravar_atomico(const fs::path& destino, std::string_view bytes) {
    static std::atomic<std::uint64_t> proxima_serie{0};
    if (destino.has_parent_path())
        if (auto ec = plataforma::criar_pastas(destino.parent_path())) return falha(ec.message());
    const fs::path temporario = caminho_temporario(destino, plataforma::id_processo(), proxima_serie++);
    auto criado = plataforma::criar_arquivo_gravado(temporario, bytes);
    if (!criado) {
        const auto tipo = plataforma::examinar_caminho(temporario);
        if (tipo && *tipo != plataforma::TipoCaminho::ausente) {
            // Only an ended process that had this process's id can have left this name: no live writer
            // uses it.
            (void)plataforma::remover_arquivo(temporario);
            criado = plataforma::criar_arquivo_gravado(temporario, bytes);
        }
    }
    if (!criado) return criado;
    if (auto ec = plataforma::renomear(temporario, destino)) {
        (void)plataforma::remover_arquivo(temporario);
        return falha(ec.message());
    }
    // The rename is the write: until the folder reaches the disk, a power cut brings the old file back
    // and leaves the new one under its temporary name. A write that may not survive is no success.
    const fs::path pasta = destino.has_parent_path() ? destino.parent_path() : fs::path(".");
    if (auto ec = plataforma::sincronizar_pasta(pasta)) return falha(ec.message());
    return {};
}

std::optional<std::uint32_t> processo_do_temporario(std::string_view nome, const fs::path& destino) {
    const std::string inicio = caminho_temporario(destino.filename(), 0, 0).string();
    const std::string_view prefixo = std::string_view(inicio).substr(0, inicio.size() - 3);  // "0-0"
    if (!nome.starts_with(prefixo)) return std::nullopt;
    const std::string_view numeros = nome.substr(prefixo.size());
    std::uint32_t pid = 0;
    std::uint64_t serie = 0;
    const char* fim = numeros.data() + numeros.size();
    const auto [depois_pid, erro_pid] = std::from_chars(numeros.data(), fim, pid);
    if (erro_pid != std::errc{} || depois_pid == fim || *depois_pid != '-') return std::nullopt;
    const auto [depois_serie, erro_serie] = std::from_chars(depois_pid + 1, fim, serie);
    if (erro_serie != std::errc{} || depois_serie != fim) return std::nullopt;
    // Only the exact name this scheme gives (no leading zeros, say): nothing else there is ours to remove.
    if (caminho_temporario(destino.filename(), pid, serie).string() != nome) return std::nullopt;
    return pid;
}

void remover_temporarios_largados(std::span<const fs::path> arquivos) {
    std::set<fs::path> pastas;
    for (const auto& arquivo : arquivos) pastas.insert(arquivo.parent_path());
    for (const auto& pasta : pastas) {
        auto entradas = plataforma::listar_pasta(pasta);
        if (!entradas) continue;
        for (const auto& entrada : *entradas) {
            if (entrada.pasta) continue;
            for (const auto& arquivo : arquivos) {
                if (arquivo.parent_path() != pasta) continue;
                const auto pid = processo_do_temporario(entrada.nome, arquivo);
                // A live writer (another instance handing over a request, say) still renames its own.
                if (pid && !plataforma::processo_vivo(*pid))
                    (void)plataforma::remover_arquivo(pasta / entrada.nome);
            }
        }
    }
}

Resultado<std::optional<std::string>> ler_para_alterar(const fs::path& caminho) {
    auto conteudo = plataforma::ler_arquivo_dados(caminho);
    if (!conteudo)
        return falha(
            traduzir_com("ler {pasta}: {e}", {{"pasta", caminho.string()}, {"e", conteudo.error().texto}}));
    return conteudo;
}

std::int64_t milissegundos_unix(std::chrono::system_clock::time_point instante) {
    using namespace std::chrono;
    return floor<milliseconds>(instante.time_since_epoch()).count();
}

std::int64_t agora_ms() {
    return milissegundos_unix(std::chrono::system_clock::now());
}

}  // namespace quintaver::core
