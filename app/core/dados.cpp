#include "core/dados.h"

#include <atomic>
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
    return {};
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
