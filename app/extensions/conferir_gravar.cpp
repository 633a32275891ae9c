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
    auto registros = nlohmann::ordered_json::array();
    for (const auto& c : lista) {
        nlohmann::ordered_json r;
        r["slug"] = c.slug;
        r["bundle"] = c.bundle;
        r["versao"] = c.versao;
        r["anterior"] = c.anterior ? nlohmann::ordered_json(*c.anterior) : nlohmann::ordered_json(nullptr);
        r["trocadoEm"] = c.trocadoEm;
        r["sessoesSemBatimento"] = c.sessoesSemBatimento;
        r["avisado"] = c.avisado;
        registros.push_back(std::move(r));
    }
    return base::json_compacto(registros);
}

void gravar_conferencias(const std::vector<Conferencia>& lista) {
    (void)core::gravar_atomico(caminho_conferir(), serializar_conferencias(lista));
}

void registrar_conferencia(const Conferencia& conferencia) {
    auto lista = ler_conferencias();
    std::erase_if(lista, [&](const Conferencia& c) { return c.bundle == conferencia.bundle; });
    lista.push_back(conferencia);
    gravar_conferencias(lista);
}

}  // namespace quintaver::extensions
