#include "core/fila.h"

#include <algorithm>
#include <functional>
#include <system_error>

#include "base/json_estrito.h"
#include "base/texto.h"
#include "core/dados.h"
#include "core/i18n.h"
#include "core/identificadores.h"
#include "plataforma/plataforma.h"

namespace quintaver::core {

namespace fs = std::filesystem;

nlohmann::ordered_json serializar_estado_fila(const EstadoFila& estado) {
    nlohmann::ordered_json j;
    j["fila"] = estado.fila;
    j["hostsAbertos"] = estado.hosts_abertos;
    return j;
}

fs::path caminho_fila() {
    return pasta_dados() / "fila.json";
}

namespace {

// The slugs of a queue file's bytes; anything malformed is the empty queue.
std::vector<std::string> slugs_do_texto(std::string_view texto) {
    if (!base::utf8_valido(texto)) return {};
    const auto valor = base::ler_json_estrito(texto);
    if (!valor || !valor->is_array()) return {};
    std::vector<std::string> slugs;
    for (const auto& elemento : *valor) {
        if (!elemento.is_string()) return {};
        const auto& slug = elemento.get_ref<const std::string&>();
        if (slug_valido(slug)) slugs.push_back(slug);
    }
    return slugs;
}

}  // namespace

std::vector<std::string> ler_arquivo_fila(const fs::path& caminho) {
    const auto texto = plataforma::ler_arquivo(caminho);
    if (!texto) return {};
    return slugs_do_texto(*texto);
}

std::vector<std::string> ler_fila() {
    return ler_arquivo_fila(caminho_fila());
}

Resultado<void> gravar_fila(const fs::path& caminho, const std::vector<std::string>& slugs) {
    return gravar_atomico(caminho, base::json_compacto(nlohmann::json(slugs)));
}

namespace {

// Second starts, the background loop and commands all rewrite the queue; without one lock for the
// read and the write, the later writer drops what the earlier one added.
void alterar_fila(const std::function<void(std::vector<std::string>&)>& mudar) {
    try {
        const fs::path caminho = caminho_fila();
        (void)plataforma::criar_pastas(caminho.parent_path());
        // A lock that cannot be had (the folder cannot be made, a foreign file in its place) does not
        // stop the change: it runs unguarded, as the queue did before it had a lock.
        auto trava = plataforma::TravaExclusiva::travar(caminho_trava_fila());
        // A queue that is there but cannot be read stays as it is, every slug in it.
        const auto texto = ler_para_alterar(caminho);
        if (!texto) return;
        auto slugs = *texto ? slugs_do_texto(**texto) : std::vector<std::string>{};
        mudar(slugs);
        (void)gravar_fila(caminho, slugs);
    } catch (const std::exception&) {
        // A queue write is bookkeeping: its failure is dropped.
    }
}

}  // namespace

fs::path caminho_trava_fila() {
    return pasta_dados() / "fila.lock";
}

void enfileirar(std::string_view slug) {
    alterar_fila([slug](std::vector<std::string>& slugs) {
        if (std::find(slugs.begin(), slugs.end(), slug) == slugs.end()) slugs.emplace_back(slug);
    });
}

void tirar_da_fila(std::string_view slug) {
    alterar_fila([slug](std::vector<std::string>& slugs) { std::erase(slugs, slug); });
}

}  // namespace quintaver::core
