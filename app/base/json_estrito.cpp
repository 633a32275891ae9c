#include "base/json_estrito.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <vector>

namespace quintaver::base {

namespace {

using json = nlohmann::json;

std::string descrever_tipo(const json& v) {
    return v.type_name();
}

}  // namespace

namespace {

// Builds the value from the parser's events, so that a repeated key and a nesting deeper than
// PROFUNDIDADE_MAXIMA_JSON stop the parse on the spot, before anything is allocated for them. The
// library's own callback parser can do neither, and scans the parent array after every closed object.
class Leitor : public json::json_sax_t {
  public:
    json raiz;
    std::string erro;

    bool null() override { return valor(nullptr); }
    bool boolean(bool v) override { return valor(v); }
    bool number_integer(number_integer_t v) override { return valor(v); }
    bool number_unsigned(number_unsigned_t v) override { return valor(v); }
    bool number_float(number_float_t v, const string_t&) override { return valor(v); }
    bool string(string_t& v) override { return valor(std::move(v)); }
    bool binary(binary_t&) override { return parar("binary value"); }
    bool start_object(std::size_t) override { return abrir(json::object()); }
    bool start_array(std::size_t) override { return abrir(json::array()); }
    bool end_object() override { return fechar(); }
    bool end_array() override { return fechar(); }
    bool key(string_t& chave) override {
        json& objeto = *abertos_.back();
        // The library keeps the last of two equal keys.
        if (objeto.contains(chave)) return parar("duplicate key \"" + chave + "\"");
        destino_ = &objeto[std::move(chave)];
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const json::exception& e) override {
        return parar(e.what());
    }

  private:
    bool parar(std::string texto) {
        if (erro.empty()) erro = std::move(texto);
        return false;
    }
    // Where the next value goes: the root, the end of the open array, or the open object's last key.
    json* colocar(json&& v) {
        if (abertos_.empty()) {
            raiz = std::move(v);
            return &raiz;
        }
        json& aberto = *abertos_.back();
        if (aberto.is_array()) {
            aberto.push_back(std::move(v));
            return &aberto.back();
        }
        *destino_ = std::move(v);
        return destino_;
    }
    bool valor(json&& v) {
        colocar(std::move(v));
        return true;
    }
    bool abrir(json&& vazio) {
        if (abertos_.size() >= PROFUNDIDADE_MAXIMA_JSON)
            return parar("nested deeper than " + std::to_string(PROFUNDIDADE_MAXIMA_JSON) + " levels");
        // Only the innermost open value grows, so the pointers to the outer ones stay valid.
        abertos_.push_back(colocar(std::move(vazio)));
        return true;
    }
    bool fechar() {
        abertos_.pop_back();
        return true;
    }

    std::vector<json*> abertos_;
    json* destino_ = nullptr;
};

}  // namespace

Resultado<nlohmann::json> ler_json_estrito(std::string_view texto) {
    // The library skips a byte-order mark, which is not JSON white space.
    if (texto.size() >= 3 && texto.substr(0, 3) == "\xEF\xBB\xBF") return falha("JSON: byte-order mark");
    // The library takes a NUL byte for the end of the input, so `{"a":1}\0{"b":2}` would read as the
    // first record alone. JSON allows no raw NUL anywhere, strings included.
    if (texto.find('\0') != std::string_view::npos) return falha("JSON: NUL byte");
    try {
        Leitor leitor;
        if (!json::sax_parse(texto.begin(), texto.end(), &leitor))
            return falha("JSON: " + (leitor.erro.empty() ? std::string("unreadable") : leitor.erro));
        return std::move(leitor.raiz);
    } catch (const std::exception& e) {
        return falha(std::string("JSON: ") + e.what());
    } catch (...) {
        return falha("JSON: unreadable");
    }
}

Campos::Campos(const nlohmann::json& valor) {
    if (valor.is_object()) {
        objeto_ = &valor;
    } else {
        marcar_erro("not an object");
    }
}

void Campos::marcar_erro(std::string texto) {
    if (erro_.empty()) erro_ = texto.empty() ? std::string("error") : std::move(texto);
}

const nlohmann::json* Campos::bruto(std::string_view chave) const {
    if (objeto_ == nullptr || !erro_.empty()) return nullptr;
    auto it = objeto_->find(std::string(chave));
    if (it == objeto_->end()) return nullptr;
    return &*it;
}

const nlohmann::json* Campos::valor_de(std::string_view chave, bool exigida) {
    if (objeto_ == nullptr || !erro_.empty()) return nullptr;
    const json* v = bruto(chave);
    if (v == nullptr) {
        if (exigida) marcar_erro(std::string(chave) + ": missing");
        return nullptr;
    }
    if (v->is_null()) {
        marcar_erro(std::string(chave) + ": null");
        return nullptr;
    }
    return v;
}

namespace {

bool como_texto(Campos& c, std::string_view chave, const json& v, std::string& saida) {
    if (!v.is_string()) {
        c.marcar_erro(std::string(chave) + ": expected a string, got " + descrever_tipo(v));
        return false;
    }
    saida = v.get_ref<const std::string&>();
    return true;
}

bool como_sem_sinal(Campos& c, std::string_view chave, const json& v, std::uint64_t& saida) {
    if (v.type() == json::value_t::number_unsigned) {
        saida = v.get<std::uint64_t>();
        return true;
    }
    if (v.type() == json::value_t::number_integer && v.get<std::int64_t>() >= 0) {
        saida = static_cast<std::uint64_t>(v.get<std::int64_t>());
        return true;
    }
    c.marcar_erro(std::string(chave) + ": expected a non-negative integer");
    return false;
}

bool como_com_sinal(Campos& c, std::string_view chave, const json& v, std::int64_t& saida) {
    if (v.type() == json::value_t::number_integer) {
        saida = v.get<std::int64_t>();
        return true;
    }
    if (v.type() == json::value_t::number_unsigned &&
        v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        saida = static_cast<std::int64_t>(v.get<std::uint64_t>());
        return true;
    }
    c.marcar_erro(std::string(chave) + ": expected a signed 64-bit integer");
    return false;
}

bool como_booleano(Campos& c, std::string_view chave, const json& v, bool& saida) {
    if (!v.is_boolean()) {
        c.marcar_erro(std::string(chave) + ": expected a boolean, got " + descrever_tipo(v));
        return false;
    }
    saida = v.get<bool>();
    return true;
}

bool como_textos(Campos& c, std::string_view chave, const json& v, std::vector<std::string>& saida) {
    if (!v.is_array()) {
        c.marcar_erro(std::string(chave) + ": expected an array, got " + descrever_tipo(v));
        return false;
    }
    std::vector<std::string> itens;
    itens.reserve(v.size());
    for (const auto& e : v) {
        if (!e.is_string()) {
            c.marcar_erro(std::string(chave) + ": expected an array of strings");
            return false;
        }
        itens.push_back(e.get_ref<const std::string&>());
    }
    saida = std::move(itens);
    return true;
}

}  // namespace

std::string Campos::texto(std::string_view chave) {
    std::string s;
    if (const json* v = valor_de(chave, true)) como_texto(*this, chave, *v, s);
    return ok() ? s : std::string();
}

std::optional<std::string> Campos::texto_opcional(std::string_view chave) {
    const json* v = bruto(chave);
    if (v == nullptr || v->is_null()) return std::nullopt;
    std::string s;
    if (!como_texto(*this, chave, *v, s)) return std::nullopt;
    return s;
}

std::uint64_t Campos::sem_sinal(std::string_view chave) {
    std::uint64_t n = 0;
    if (const json* v = valor_de(chave, true)) como_sem_sinal(*this, chave, *v, n);
    return ok() ? n : 0;
}

std::optional<std::uint64_t> Campos::sem_sinal_opcional(std::string_view chave) {
    const json* v = bruto(chave);
    if (v == nullptr || v->is_null()) return std::nullopt;
    std::uint64_t n = 0;
    if (!como_sem_sinal(*this, chave, *v, n)) return std::nullopt;
    return n;
}

std::int64_t Campos::com_sinal(std::string_view chave) {
    std::int64_t n = 0;
    if (const json* v = valor_de(chave, true)) como_com_sinal(*this, chave, *v, n);
    return ok() ? n : 0;
}

std::optional<std::int64_t> Campos::com_sinal_opcional(std::string_view chave) {
    const json* v = bruto(chave);
    if (v == nullptr || v->is_null()) return std::nullopt;
    std::int64_t n = 0;
    if (!como_com_sinal(*this, chave, *v, n)) return std::nullopt;
    return n;
}

bool Campos::booleano_ou(std::string_view chave, bool padrao) {
    if (!ok()) return false;
    if (bruto(chave) == nullptr) return padrao;
    bool b = false;
    if (const json* v = valor_de(chave, false)) como_booleano(*this, chave, *v, b);
    return ok() && b;
}

std::vector<std::string> Campos::textos(std::string_view chave) {
    std::vector<std::string> itens;
    if (const json* v = valor_de(chave, true)) como_textos(*this, chave, *v, itens);
    return ok() ? itens : std::vector<std::string>{};
}

std::vector<std::string> Campos::textos_ou(std::string_view chave, std::vector<std::string> padrao) {
    if (!ok()) return {};
    if (bruto(chave) == nullptr) return padrao;
    std::vector<std::string> itens;
    if (const json* v = valor_de(chave, false)) como_textos(*this, chave, *v, itens);
    return ok() ? itens : std::vector<std::string>{};
}

namespace {

template <class J>
std::string despejar(const J& valor, int recuo) {
    try {
        return valor.dump(recuo, ' ', false, J::error_handler_t::replace);
    } catch (...) {
        return "null";
    }
}

}  // namespace

std::string json_compacto(const nlohmann::ordered_json& valor) {
    return despejar(valor, -1);
}
std::string json_compacto(const nlohmann::json& valor) {
    return despejar(valor, -1);
}
std::string json_indentado(const nlohmann::ordered_json& valor) {
    return despejar(valor, 2);
}

}  // namespace quintaver::base
