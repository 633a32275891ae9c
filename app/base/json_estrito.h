#pragma once

// Strict reading of JSON records: one value with only JSON white space around it, a key given twice
// anywhere is an error, keys matched exactly, unknown keys ignored, required / optional / default fields,
// null accepted only for optional fields, exact integer kinds, nesting bounded. Writing keeps the
// caller's key order.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"

namespace quintaver::base {

// The deepest value read: the program's records nest at most 6 levels (the registry stand-in's values;
// the site's catalog 4), and the rest leaves room for keys that a site adds. A deeper text is refused
// when its first level too many opens, before anything is allocated for it.
inline constexpr std::size_t PROFUNDIDADE_MAXIMA_JSON = 8;

// Parses `texto` strictly (see above). Never throws; a failure carries a short technical text.
Resultado<nlohmann::json> ler_json_estrito(std::string_view texto);

// Reads the fields of one JSON object. Every accessor records the first error and then answers a
// neutral value, so a record is read in one pass and checked once with ok().
class Campos {
  public:
    explicit Campos(const nlohmann::json& valor);  // not an object: error

    std::string texto(std::string_view chave);                          // required
    std::optional<std::string> texto_opcional(std::string_view chave);  // absent or null: empty

    std::uint64_t sem_sinal(std::string_view chave);  // non-negative integer that fits 64 bits
    std::optional<std::uint64_t> sem_sinal_opcional(std::string_view chave);
    std::int64_t com_sinal(std::string_view chave);  // integer that fits signed 64 bits
    std::optional<std::int64_t> com_sinal_opcional(std::string_view chave);

    bool booleano_ou(std::string_view chave, bool padrao);

    std::vector<std::string> textos(std::string_view chave);  // required list of texts
    std::vector<std::string> textos_ou(std::string_view chave, std::vector<std::string> padrao);

    // Lists of records: `ler` receives a Campos for each element; its error becomes this one's.
    template <class F>
    auto lista(std::string_view chave, F&& ler) {
        return ler_lista(chave, std::forward<F>(ler), true);
    }
    template <class F>
    auto lista_ou_vazia(std::string_view chave, F&& ler) {
        return ler_lista(chave, std::forward<F>(ler), false);
    }

    bool ok() const { return erro_.empty(); }
    const std::string& erro() const { return erro_; }
    void marcar_erro(std::string texto);

  private:
    template <class F>
    auto ler_lista(std::string_view chave, F&& ler, bool exigida) {
        using Item = decltype(ler(std::declval<Campos&>()));
        std::vector<Item> itens;
        const nlohmann::json* v = valor_de(chave, exigida);
        if (v == nullptr) return itens;
        if (!v->is_array()) {
            marcar_erro(std::string(chave) + ": not an array");
            return itens;
        }
        for (const auto& elemento : *v) {
            Campos filho(elemento);
            Item item = ler(filho);
            if (!filho.ok()) {
                marcar_erro(std::string(chave) + ": " + filho.erro());
                return std::vector<Item>{};
            }
            itens.push_back(std::move(item));
        }
        return itens;
    }
    // The value under `chave`; nullptr when absent (an error when `exigida`) or when an error is recorded.
    // A present null is an error: callers of optional fields handle null before asking.
    const nlohmann::json* valor_de(std::string_view chave, bool exigida);
    const nlohmann::json* bruto(std::string_view chave) const;

    const nlohmann::json* objeto_ = nullptr;
    std::string erro_;
};

// Parses `texto` strictly and reads it with `ler`; any error gives a failure.
template <class F>
auto ler_registro(std::string_view texto, F&& ler) -> Resultado<decltype(ler(std::declval<Campos&>()))> {
    auto valor = ler_json_estrito(texto);
    if (!valor) return tl::unexpected(valor.error());
    Campos campos(*valor);
    auto registro = ler(campos);
    if (!campos.ok()) return falha(campos.erro());
    return registro;
}

// Compact text (no spaces), keys in the object's own order; invalid UTF-8 is replaced, never thrown.
std::string json_compacto(const nlohmann::ordered_json& valor);
std::string json_compacto(const nlohmann::json& valor);
// Indented with two spaces.
std::string json_indentado(const nlohmann::ordered_json& valor);

}  // namespace quintaver::base
