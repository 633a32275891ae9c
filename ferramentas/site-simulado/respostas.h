#pragma once

// Small helpers shared by the routes: JSON answers, the site's error body, cookies.

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quintaver::site_simulado {

inline constexpr std::string_view NOME_COOKIE = "qv_sessao";
inline constexpr int DURACAO_SESSAO_S = 30 * 24 * 3600;

void enviar_json(httplib::Response& res, int status, const nlohmann::ordered_json& corpo);
// The site's failure body: {"code": ..., "error": ...}.
void erro_json(httplib::Response& res, int status, std::string_view codigo, std::string_view texto);
std::optional<std::string> valor_cookie(const httplib::Request& req, std::string_view nome);
bool eh_loopback(const std::string& endereco);
bool mesmo_nome(std::string_view a, std::string_view b);  // ASCII case ignored
// 2 to 4 dotted parts of 1 to 6 digits.
bool versao_valida(const std::string& v);
std::string escapar_html(std::string_view s);

}  // namespace quintaver::site_simulado
