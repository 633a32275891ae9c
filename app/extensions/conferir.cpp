/*
 * Stores the watch list as one JSON array and edits it by reading it whole, changing it in memory
 * and replacing the file. Plain reading turns a failure into an empty list, while reading for a
 * change passes a file error on, so that a list which could not be read is not overwritten. No
 * lock is taken here: callers must keep two changes from overlapping, or the later write would
 * undo the earlier one.
 */
#include "extensions/conferir.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json_estrito.h"
#include "base/texto.h"
#include "core/dados.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {

namespace {

std::optional<Conferencia> ler_registro_conferencia(const nlohmann::json& valor) {
    // A present null is accepted by the optional accessors; only `anterior` may be null here.
    if (valor.is_object()) {
        // These two may be absent and then take their defaults; the check only refuses them when
        // present as null.
        for (auto chave : {"sessoesSemBatimento", "avisado"}) {
            auto it = valor.find(chave);
            if (it != valor.end() && it->is_null()) return std::nullopt;
        }
    }
    base::Campos campos(valor);
    Conferencia c;
    c.slug = campos.texto("slug");
    c.bundle = campos.texto("bundle");
    c.versao = campos.texto("versao");
    c.anterior = campos.texto_opcional("anterior");
    c.trocado_em = campos.com_sinal("trocadoEm");
    const auto sessoes = campos.sem_sinal_opcional("sessoesSemBatimento").value_or(0);
    c.avisado = campos.booleano_ou("avisado", false);
    // The accessors are read in a row and `ok` is asked once at the end. The range test comes
    // before the cast, which would turn 4294967296 into 0.
    if (!campos.ok() || sessoes > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    c.sessoes_sem_batimento = static_cast<std::uint32_t>(sessoes);
    return c;
}

}  // namespace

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
        // The key is written even without an earlier version, as null, which the reader accepts
        // for this key.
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
    // A failed read returns before `mudar` is called, so neither the callback nor the file sees a
    // half-known list.
    if (!lista) return tl::unexpected(lista.error());
    // False from the callback means nothing changed: the file is left untouched and the result is
    // still a success.
    if (!mudar(*lista)) return {};
    return gravar_conferencias(*lista);
}

Resultado<void> registrar_conferencia(const Conferencia& conferencia) {
    return alterar_conferencias([&](std::vector<Conferencia>& lista) {
        // Registering a bundle again replaces its record and moves it to the end. The session
        // count and the `avisado` mark then come from the new record, so the watch starts over as
        // the caller set it.
        std::erase_if(lista, [&](const Conferencia& c) { return c.bundle == conferencia.bundle; });
        lista.push_back(conferencia);
        return true;
    });
}

Resultado<void> esquecer_conferencia(std::string_view bundle) {
    return alterar_conferencias([&](std::vector<Conferencia>& lista) {
        // Tells whether a record was removed; forgetting an unknown bundle therefore writes
        // nothing.
        return std::erase_if(lista, [&](const Conferencia& c) { return c.bundle == bundle; }) > 0;
    });
}

std::vector<Conferencia> ler_texto_conferencias(std::string_view texto) {
    if (!base::utf8_valido(texto)) return {};
    auto valor = base::ler_json_estrito(texto);
    if (!valor || !valor->is_array()) return {};
    std::vector<Conferencia> lista;
    lista.reserve(valor->size());
    for (const auto& elemento : *valor) {
        auto registro = ler_registro_conferencia(elemento);
        // One invalid record empties the whole result, including the valid ones before it.
        if (!registro) return {};
        lista.push_back(std::move(*registro));
    }
    return lista;
}

std::vector<Conferencia> ler_conferencias() {
    auto texto = plataforma::ler_arquivo(caminho_conferir());
    if (!texto) return {};
    return ler_texto_conferencias(*texto);
}

Resultado<std::vector<Conferencia>> ler_conferencias_para_alterar() {
    auto texto = core::ler_para_alterar(caminho_conferir());
    if (!texto) return tl::unexpected(texto.error());
    // The result has two layers: the outer one tells an error, handled above, and the inner one is
    // empty when there is no text, which counts as a list without records.
    if (!*texto) return std::vector<Conferencia>{};
    return ler_texto_conferencias(**texto);
}

}  // namespace quintaver::extensions
