/*
 * Turns watch-list records into compact JSON, saves them through an atomic write, and wraps
 * changes in one read-modify-write. A change loads the whole list, edits it in memory and saves it
 * only if the edit reports a difference. A missing file starts such a change as an empty list.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json_estrito.h"
#include "core/dados.h"
#include "extensions/conferir.h"

namespace quintaver::extensions {

std::filesystem::path caminho_conferir() {
    return core::pasta_dados() / "conferir.json";
}

std::string serializar_conferencias(const std::vector<Conferencia>& lista) {
    // The ordered variant keeps keys as inserted; plain nlohmann::json would sort them by name.
    auto registros = nlohmann::ordered_json::array();
    for (const auto& c : lista) {
        nlohmann::ordered_json r;
        r["slug"] = c.slug;
        r["bundle"] = c.bundle;
        r["versao"] = c.versao;
        r["anterior"] = c.anterior ? nlohmann::ordered_json(*c.anterior) : nlohmann::ordered_json(nullptr);
        r["trocadoEm"] = c.trocado_em;
        r["sessoesSemBatimento"] = c.sessoes_sem_batimento;
        r["avisado"] = c.avisado;
        registros.push_back(std::move(r));
    }
    return base::json_compacto(registros);
}

Resultado<void> gravar_conferencias(const std::vector<Conferencia>& lista) {
    return core::gravar_atomico(caminho_conferir(), serializar_conferencias(lista));
}

Resultado<void> alterar_conferencias(const std::function<bool(std::vector<Conferencia>&)>& mudar) {
    auto lista = ler_conferencias_para_alterar();
    if (!lista) return tl::unexpected(lista.error());
    if (!mudar(*lista)) return {};
    return gravar_conferencias(*lista);
}

Resultado<void> registrar_conferencia(const Conferencia& conferencia) {
    return alterar_conferencias([&](std::vector<Conferencia>& lista) {
        // Erasing first clears duplicates too: registering B again in [A, B, C] gives [A, C, B].
        std::erase_if(lista, [&](const Conferencia& c) { return c.bundle == conferencia.bundle; });
        lista.push_back(conferencia);
        return true;
    });
}

// Clears the replaced version but keeps the record. Records without one are skipped, so a repeated
// call changes nothing and writes nothing.
Resultado<void> soltar_anterior(std::string_view bundle) {
    return alterar_conferencias([&](std::vector<Conferencia>& lista) {
        bool mudou = false;
        for (auto& c : lista) {
            if (c.bundle != bundle || !c.anterior) continue;
            c.anterior.reset();
            mudou = true;
        }
        return mudou;
    });
}

}  // namespace quintaver::extensions
