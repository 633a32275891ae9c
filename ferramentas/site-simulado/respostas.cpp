/*
 * Stateless helpers for the routes: they write JSON answers, read a cookie, and check or convert
 * short texts such as addresses, header names, versions and HTML.
 */
#include "respostas.h"

#include <algorithm>

namespace quintaver::site_simulado {

void enviar_json(httplib::Response& res, int status, const nlohmann::ordered_json& corpo) {
    res.status = status;
    res.set_content(corpo.dump(), "application/json");
}

void erro_json(httplib::Response& res, int status, std::string_view codigo, std::string_view texto) {
    enviar_json(res, status, nlohmann::ordered_json{{"code", codigo}, {"error", texto}});
}

// Splits every Cookie header at semicolons and returns the first match. In "a=1; qv_sessao=x" the
// second pair loses its leading space and gives "x". An empty value comes back as an empty string,
// not as nullopt.
std::optional<std::string> valor_cookie(const httplib::Request& req, std::string_view nome) {
    for (std::size_t n = 0; n < req.get_header_value_count("Cookie"); ++n) {
        std::string cabecalho = req.get_header_value("Cookie", n);
        std::size_t i = 0;
        while (i < cabecalho.size()) {
            auto fim = cabecalho.find(';', i);
            if (fim == std::string::npos) fim = cabecalho.size();
            std::string par = cabecalho.substr(i, fim - i);
            auto ini = par.find_first_not_of(' ');
            if (ini != std::string::npos) par = par.substr(ini);
            // The equals sign must follow the name directly, so qv_sessao2=x does not pass for
            // qv_sessao.
            if (par.size() > nome.size() && par.compare(0, nome.size(), nome) == 0 && par[nome.size()] == '=')
                return par.substr(nome.size() + 1);
            i = fim + 1;
        }
    }
    return std::nullopt;
}

// The ::ffff: form is how an IPv4 client appears on an IPv6 socket that accepts both.
bool eh_loopback(const std::string& endereco) {
    return endereco == "::1" || endereco.starts_with("127.") || endereco.starts_with("::ffff:127.");
}

bool mesmo_nome(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Without the cast, a negative char would be undefined behaviour in tolower.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A dot closes a part, so "1..2" and "1." fail on an empty part, while "7" fails for having one
// part.
bool versao_valida(const std::string& v) {
    std::size_t partes = 0, digitos = 0;
    for (char c : v) {
        if (c == '.') {
            if (digitos == 0) return false;
            ++partes;
            digitos = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digitos > 6) return false;
        } else {
            return false;
        }
    }
    if (digitos == 0) return false;
    ++partes;
    return partes >= 2 && partes <= 4;
}

// Works in a single pass, so the ampersands of inserted entities are not escaped again.
std::string escapar_html(std::string_view s) {
    std::string r;
    for (char c : s) {
        switch (c) {
            case '&':
                r += "&amp;";
                break;
            case '<':
                r += "&lt;";
                break;
            case '>':
                r += "&gt;";
                break;
            case '"':
                r += "&quot;";
                break;
            case '\'':
                r += "&#39;";
                break;
            default:
                r += c;
        }
    }
    return r;
}

}  // namespace quintaver::site_simulado
