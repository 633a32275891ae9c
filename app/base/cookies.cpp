#include "base/cookies.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>

#include "base/ascii.h"
#include "base/texto.h"

namespace quintaver::base {

namespace {

// 9999-12-31T23:59:59Z: the last moment the stored form can write.
constexpr std::int64_t MAXIMO_SEGUNDOS = 253402300799;

std::string_view aparar(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::int64_t somar_saturado(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b)
        return std::numeric_limits<std::int64_t>::max();
    if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b)
        return std::numeric_limits<std::int64_t>::min();
    return a + b;
}

// An IPv6 literal, or an IPv4 address in the strict dotted form: four decimal parts of 0 to 255 without
// leading zeros.
bool eh_endereco_ip(std::string_view host) {
    if (host.find(':') != std::string_view::npos) return true;
    for (int parte = 0; parte < 4; ++parte) {
        if (parte > 0) {
            if (!host.starts_with('.')) return false;
            host.remove_prefix(1);
        }
        std::size_t n = 0;
        while (n < host.size() && n < 4 && host[n] >= '0' && host[n] <= '9') ++n;
        if (n == 0 || n > 3 || (n > 1 && host[0] == '0')) return false;
        int valor = 0;
        for (std::size_t i = 0; i < n; ++i) valor = valor * 10 + (host[i] - '0');
        if (valor > 255) return false;
        host.remove_prefix(n);
    }
    return host.empty();
}

// RFC 6265 5.1.3.
bool dominio_confere(std::string_view host, std::string_view dominio) {
    if (host == dominio) return true;
    if (dominio.empty() || eh_endereco_ip(host) || host.size() <= dominio.size()) return false;
    return host.ends_with(dominio) && host[host.size() - dominio.size() - 1] == '.';
}

// RFC 6265 5.1.4.
std::string caminho_padrao(std::string_view caminho_url) {
    if (caminho_url.empty() || caminho_url.front() != '/') return "/";
    auto ultima = caminho_url.rfind('/');
    if (ultima == 0) return "/";
    return std::string(caminho_url.substr(0, ultima));
}

bool caminho_confere(std::string_view pedido, std::string_view cookie) {
    if (pedido == cookie) return true;
    if (!pedido.starts_with(cookie)) return false;
    return cookie.ends_with('/') || pedido[cookie.size()] == '/';
}

std::optional<std::int64_t> ler_max_age(std::string_view v) {
    if (v.empty()) return std::nullopt;
    bool negativo = v.front() == '-';
    std::string_view digitos = negativo ? v.substr(1) : v;
    if (digitos.empty() ||
        !std::all_of(digitos.begin(), digitos.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (negativo) return 0;
    std::int64_t n = 0;
    auto [fim, erro] = std::from_chars(digitos.data(), digitos.data() + digitos.size(), n);
    if (erro == std::errc::result_out_of_range) return std::numeric_limits<std::int64_t>::max();
    if (erro != std::errc{} || fim != digitos.data() + digitos.size()) return std::nullopt;
    return n;
}

struct Civil {
    int ano;
    unsigned mes, dia, semana;  // semana: 0 = Sunday
    int hora, minuto, segundo;
};

Civil civil(std::int64_t segundos) {
    using namespace std::chrono;
    std::int64_t dias = segundos / 86400;
    std::int64_t resto = segundos % 86400;
    if (resto < 0) {
        resto += 86400;
        --dias;
    }
    sys_days d{days{dias}};
    year_month_day ymd{d};
    weekday wd{d};
    return Civil{static_cast<int>(ymd.year()),     static_cast<unsigned>(ymd.month()),
                 static_cast<unsigned>(ymd.day()), wd.c_encoding(),
                 static_cast<int>(resto / 3600),   static_cast<int>(resto % 3600 / 60),
                 static_cast<int>(resto % 60)};
}

std::optional<int> numero(std::string_view s, std::size_t pos, std::size_t n) {
    if (pos + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// RFC 6265 5.1.1: %x09 / %x20-2F / %x3B-40 / %x5B-60 / %x7B-7E.
bool delimitador_data(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

bool digito(char c) {
    return c >= '0' && c <= '9';
}

// min to max digits at the start of `t`, not followed by another digit; `t` moves past them.
std::optional<int> campo_data(std::string_view& t, std::size_t min, std::size_t max) {
    std::size_t n = 0;
    while (n < t.size() && digito(t[n])) ++n;
    if (n < min || n > max) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + (t[i] - '0');
    t.remove_prefix(n);
    return v;
}

struct Hora {
    int hora, minuto, segundo;
};

// hms-time = time-field ":" time-field ":" time-field, then anything that does not begin with a digit.
std::optional<Hora> hora_data(std::string_view t) {
    auto h = campo_data(t, 1, 2);
    if (!h || !t.starts_with(':')) return std::nullopt;
    t.remove_prefix(1);
    auto m = campo_data(t, 1, 2);
    if (!m || !t.starts_with(':')) return std::nullopt;
    t.remove_prefix(1);
    auto s = campo_data(t, 1, 2);
    if (!s) return std::nullopt;
    return Hora{*h, *m, *s};
}

std::optional<unsigned> mes_data(std::string_view t) {
    static constexpr std::string_view MESES[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
    if (t.size() < 3) return std::nullopt;
    std::string inicio = minusculas_ascii(t.substr(0, 3));
    for (unsigned i = 0; i < 12; ++i)
        if (inicio == MESES[i]) return i + 1;
    return std::nullopt;
}

}  // namespace

bool tem_caractere_de_controle(std::string_view texto) {
    return std::any_of(texto.begin(), texto.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

std::optional<std::int64_t> ler_data_cookie(std::string_view texto) {
    std::optional<Hora> hora;
    std::optional<int> dia, ano;
    std::optional<unsigned> mes;
    while (!texto.empty()) {
        std::size_t inicio = 0;
        while (inicio < texto.size() && delimitador_data(static_cast<unsigned char>(texto[inicio]))) ++inicio;
        std::size_t fim = inicio;
        while (fim < texto.size() && !delimitador_data(static_cast<unsigned char>(texto[fim]))) ++fim;
        std::string_view token = texto.substr(inicio, fim - inicio);
        texto.remove_prefix(fim);
        if (token.empty()) continue;
        std::string_view resto = token;
        if (!hora && (hora = hora_data(token))) continue;
        if (!dia && (dia = campo_data(resto = token, 1, 2))) continue;
        if (!mes && (mes = mes_data(token))) continue;
        if (!ano) ano = campo_data(resto = token, 2, 4);
    }
    if (!hora || !dia || !mes || !ano) return std::nullopt;
    if (*ano >= 70 && *ano <= 99) *ano += 1900;
    if (*ano >= 0 && *ano <= 69) *ano += 2000;
    if (*dia < 1 || *dia > 31 || *ano < 1601 || hora->hora > 23 || hora->minuto > 59 || hora->segundo > 59)
        return std::nullopt;
    using namespace std::chrono;
    year_month_day data{year{*ano}, month{*mes}, day{static_cast<unsigned>(*dia)}};
    if (!data.ok()) return std::nullopt;
    std::int64_t dias = sys_days{data}.time_since_epoch().count();
    return dias * 86400 + hora->hora * 3600 + hora->minuto * 60 + hora->segundo;
}

std::int64_t agora_segundos() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string data_http(std::int64_t segundos) {
    static constexpr const char* DIAS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* MESES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    Civil c = civil(std::clamp<std::int64_t>(segundos, 0, MAXIMO_SEGUNDOS));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", DIAS[c.semana], c.dia,
                  MESES[c.mes - 1], c.ano, c.hora, c.minuto, c.segundo);
    return buf;
}

std::string data_rfc3339(std::int64_t segundos) {
    constexpr std::int64_t MINIMO = -62167219200;  // 0000-01-01T00:00:00Z
    Civil c = civil(std::clamp<std::int64_t>(segundos, MINIMO, MAXIMO_SEGUNDOS));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", c.ano, c.mes, c.dia, c.hora, c.minuto,
                  c.segundo);
    return buf;
}

std::optional<std::int64_t> ler_rfc3339(std::string_view t) {
    using namespace std::chrono;
    auto ano = numero(t, 0, 4), mes = numero(t, 5, 2), dia = numero(t, 8, 2);
    auto hora = numero(t, 11, 2), minuto = numero(t, 14, 2), segundo = numero(t, 17, 2);
    if (!ano || !mes || !dia || !hora || !minuto || !segundo || t.size() < 20) return std::nullopt;
    if (t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    year_month_day ymd{year{*ano}, month{static_cast<unsigned>(*mes)}, day{static_cast<unsigned>(*dia)}};
    if (!ymd.ok() || *hora > 23 || *minuto > 59 || *segundo > 60) return std::nullopt;
    std::size_t pos = 19;
    if (t[pos] == '.') {
        std::size_t inicio = ++pos;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
        if (pos == inicio) return std::nullopt;
    }
    std::int64_t deslocamento = 0;
    if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z')) {
        ++pos;
    } else if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
        auto oh = numero(t, pos + 1, 2), om = numero(t, pos + 4, 2);
        if (!oh || !om || pos + 3 >= t.size() || t[pos + 3] != ':' || *oh > 23 || *om > 59)
            return std::nullopt;
        deslocamento = (t[pos] == '+' ? 1 : -1) * (*oh * 3600 + *om * 60);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != t.size()) return std::nullopt;
    std::int64_t dias = sys_days{ymd}.time_since_epoch().count();
    return dias * 86400 + *hora * 3600 + *minuto * 60 + *segundo - deslocamento;
}

std::optional<Cookie> analisar_set_cookie(std::string_view texto) {
    auto fim_par = texto.find(';');
    std::string_view par = texto.substr(0, fim_par);
    auto igual = par.find('=');
    if (igual == std::string_view::npos) return std::nullopt;
    Cookie c;
    c.nome = aparar(par.substr(0, igual));
    c.valor = aparar(par.substr(igual + 1));
    if (c.nome.empty()) return std::nullopt;

    std::string_view resto =
        fim_par == std::string_view::npos ? std::string_view{} : texto.substr(fim_par + 1);
    while (!resto.empty()) {
        auto fim = resto.find(';');
        std::string_view av = resto.substr(0, fim);
        resto = fim == std::string_view::npos ? std::string_view{} : resto.substr(fim + 1);
        auto eq = av.find('=');
        std::string nome = minusculas_ascii(aparar(av.substr(0, eq)));
        std::string_view valor =
            eq == std::string_view::npos ? std::string_view{} : aparar(av.substr(eq + 1));
        if (nome == "expires") {
            if (auto t = ler_data_cookie(valor)) c.atributo_expires = t;
        } else if (nome == "max-age") {
            if (auto n = ler_max_age(valor)) c.max_age = n;
        } else if (nome == "domain") {
            // An empty value is ignored: an earlier Domain stays.
            if (valor.empty()) continue;
            if (valor.starts_with('.')) valor.remove_prefix(1);
            c.atributo_dominio = minusculas_ascii(valor);
        } else if (nome == "path") {
            // The last one counts; an empty or relative one means the default path.
            c.atributo_caminho = std::string(valor);
        } else if (nome == "secure") {
            c.secure = true;
        } else if (nome == "httponly") {
            c.http_only = true;
        } else if (nome == "partitioned") {
            c.particionado = true;
        } else if (nome == "samesite") {
            if (iguais_ignorando_caixa_ascii(valor, "strict"))
                c.same_site = "Strict";
            else if (iguais_ignorando_caixa_ascii(valor, "lax"))
                c.same_site = "Lax";
            else if (iguais_ignorando_caixa_ascii(valor, "none"))
                c.same_site = "None";
        }
    }
    return c;
}

std::string Cookie::texto_set_cookie() const {
    std::string s = nome + "=" + valor;
    if (http_only) s += "; HttpOnly";
    if (same_site) s += "; SameSite=" + *same_site;
    if (particionado) s += "; Partitioned";
    if (secure || particionado || same_site == "None") s += "; Secure";
    if (atributo_caminho) s += "; Path=" + *atributo_caminho;
    if (atributo_dominio && !atributo_dominio->empty()) s += "; Domain=" + *atributo_dominio;
    if (max_age) s += "; Max-Age=" + std::to_string(*max_age);
    if (atributo_expires) s += "; Expires=" + data_http(*atributo_expires);
    return s;
}

void ArmazemCookies::guardar(std::string_view host_pedido, std::string_view caminho_url, bool seguro,
                             std::string_view set_cookie, std::int64_t agora) {
    // The session file is UTF-8 JSON: a cookie it could not hold is not kept at all. A control
    // character would be sent back verbatim, and a strict server refuses every request that carries it.
    if (!utf8_valido(set_cookie) || tem_caractere_de_controle(set_cookie)) return;
    auto lido = analisar_set_cookie(set_cookie);
    if (!lido || lido->texto_set_cookie().size() > MAXIMO_BYTES_COOKIE) return;
    Cookie c = std::move(*lido);
    if (c.secure && !seguro) return;
    std::string host = minusculas_ascii(host_pedido);

    if (c.atributo_dominio && !c.atributo_dominio->empty()) {
        const std::string& d = *c.atributo_dominio;
        if (!dominio_confere(host, d)) return;
        // A bare top-level name would hand the cookie to every site under it.
        if (d.find('.') == std::string::npos && d != host) return;
        c.tipo_dominio = TipoDominioCookie::sufixo;
        c.dominio = d;
    } else {
        c.tipo_dominio = TipoDominioCookie::so_host;
        c.dominio = host;
    }

    if (c.atributo_caminho && c.atributo_caminho->starts_with('/')) {
        c.caminho = *c.atributo_caminho;
        c.caminho_do_atributo = true;
    } else {
        c.caminho = caminho_padrao(caminho_url);
        c.caminho_do_atributo = false;
    }

    if (c.max_age)
        c.expira = somar_saturado(agora, *c.max_age);
    else if (c.atributo_expires)
        c.expira = *c.atributo_expires;
    if (c.expira) c.expira = std::min(*c.expira, MAXIMO_SEGUNDOS);

    std::lock_guard trava(mutex_);
    if (c.expirado(agora)) {
        remover(c.dominio, c.caminho, c.nome);
        return;
    }
    inserir(std::move(c));
}

void ArmazemCookies::inserir(Cookie cookie) {
    if (auto d = cookies_.find(cookie.dominio); d != cookies_.end()) {
        if (auto p = d->second.find(cookie.caminho); p != d->second.end()) {
            if (auto n = p->second.find(cookie.nome); n != p->second.end()) {
                n->second.cookie = std::move(cookie);  // replaced in place: it keeps its age
                return;
            }
        }
    }
    if (contar(cookie.dominio) >= MAXIMO_COOKIES_POR_DOMINIO) remover_mais_antigo(&cookie.dominio);
    if (total_ >= MAXIMO_COOKIES) remover_mais_antigo(nullptr);
    std::string nome = cookie.nome;
    cookies_[cookie.dominio][cookie.caminho].emplace(std::move(nome),
                                                     Guardado{std::move(cookie), proxima_ordem_++});
    ++total_;
}

void ArmazemCookies::remover(const std::string& dominio, const std::string& caminho,
                             const std::string& nome) {
    auto d = cookies_.find(dominio);
    if (d == cookies_.end()) return;
    auto p = d->second.find(caminho);
    if (p == d->second.end()) return;
    total_ -= p->second.erase(nome);
    if (p->second.empty()) d->second.erase(p);
    if (d->second.empty()) cookies_.erase(d);
}

void ArmazemCookies::remover_mais_antigo(const std::string* dominio) {
    const Guardado* antigo = nullptr;
    auto olhar = [&](const PorCaminho& caminhos) {
        for (const auto& [_, nomes] : caminhos)
            for (const auto& [__, g] : nomes)
                if (antigo == nullptr || g.ordem < antigo->ordem) antigo = &g;
    };
    if (dominio != nullptr) {
        if (auto d = cookies_.find(*dominio); d != cookies_.end()) olhar(d->second);
    } else {
        for (const auto& [_, caminhos] : cookies_) olhar(caminhos);
    }
    if (antigo == nullptr) return;
    const Cookie alvo = antigo->cookie;  // remover frees the one it points at
    remover(alvo.dominio, alvo.caminho, alvo.nome);
}

std::size_t ArmazemCookies::contar(const std::string& dominio) const {
    auto d = cookies_.find(dominio);
    if (d == cookies_.end()) return 0;
    std::size_t n = 0;
    for (const auto& [_, nomes] : d->second) n += nomes.size();
    return n;
}

std::string ArmazemCookies::cabecalho(std::string_view host_pedido, std::string_view caminho_url, bool seguro,
                                      std::int64_t agora) const {
    std::string host = minusculas_ascii(host_pedido);
    std::string_view caminho = caminho_url.empty() ? std::string_view("/") : caminho_url;
    std::vector<const Guardado*> escolhidos;
    std::lock_guard trava(mutex_);
    for (const auto& [dominio, caminhos] : cookies_) {
        for (const auto& [_, nomes] : caminhos) {
            for (const auto& [__, g] : nomes) {
                const Cookie& c = g.cookie;
                if (c.expirado(agora) || (c.secure && !seguro) || !caminho_confere(caminho, c.caminho))
                    continue;
                bool confere = c.tipo_dominio == TipoDominioCookie::so_host ? host == c.dominio
                               : c.tipo_dominio == TipoDominioCookie::sufixo
                                   ? dominio_confere(host, c.dominio)
                                   : false;
                if (confere) escolhidos.push_back(&g);
            }
        }
    }
    std::sort(escolhidos.begin(), escolhidos.end(), [](const Guardado* a, const Guardado* b) {
        if (a->cookie.caminho.size() != b->cookie.caminho.size())
            return a->cookie.caminho.size() > b->cookie.caminho.size();
        return a->ordem < b->ordem;
    });
    std::string s;
    for (const Guardado* g : escolhidos) {
        const std::size_t separador = s.empty() ? 0 : 2;
        if (s.size() + separador + g->cookie.nome.size() + 1 + g->cookie.valor.size() >
            MAXIMO_CABECALHO_COOKIE)
            continue;
        if (separador != 0) s += "; ";
        s += g->cookie.nome + "=" + g->cookie.valor;
    }
    return s;
}

void ArmazemCookies::preencher(std::vector<Cookie> cookies) {
    std::lock_guard trava(mutex_);
    for (auto& c : cookies) {
        // Saved before such cookies were refused, or written by hand.
        const std::string texto = c.texto_set_cookie();
        if (texto.size() > MAXIMO_BYTES_COOKIE || tem_caractere_de_controle(texto) ||
            tem_caractere_de_controle(c.dominio) || tem_caractere_de_controle(c.caminho))
            continue;
        inserir(std::move(c));
    }
}

std::vector<Cookie> ArmazemCookies::listar() const {
    std::vector<Cookie> lista;
    std::lock_guard trava(mutex_);
    for (const auto& [_, caminhos] : cookies_)
        for (const auto& [__, nomes] : caminhos)
            for (const auto& [___, g] : nomes) lista.push_back(g.cookie);
    return lista;
}

void ArmazemCookies::esvaziar() {
    decltype(cookies_) vazio;
    std::lock_guard trava(mutex_);
    cookies_.swap(vazio);
    total_ = 0;
}

}  // namespace quintaver::base
