#pragma once

// The cookie store shared by the site clients: the storage model of RFC 6265 (host-only and domain
// cookies, path matching, Secure, expiry by Max-Age or Expires), kept under one plain mutex.
// Times are whole seconds since the Unix epoch (UTC).
//
// A site can set cookies, but must never be able to fill the store so that every later request is
// refused for its size, since signing out is only reachable while requests succeed: one cookie's size,
// the cookies per domain and in all, and the Cookie header sent are capped (RFC 6265 section 6.1's
// minimums), when a cookie is set and when a saved session is loaded.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintaver::base {

enum class TipoDominioCookie {
    so_host,  // no Domain attribute: that host only
    sufixo,   // the Domain attribute: that domain and its subdomains
    ausente,  // no domain known (only from a stored cookie; matches no request)
    vazio,    // an empty Domain attribute (only from a stored cookie; matches no request)
};

struct Cookie {
    std::string nome;
    std::string valor;

    // Attributes as the cookie carried them; written back by texto_set_cookie.
    bool http_only = false;
    bool secure = false;
    bool particionado = false;
    std::optional<std::string> same_site;  // "Strict", "Lax" or "None"
    std::optional<std::string> atributo_caminho;
    std::optional<std::string> atributo_dominio;  // without a leading dot
    std::optional<std::int64_t> max_age;          // seconds, never negative
    std::optional<std::int64_t> atributo_expires;

    // Where and until when it applies.
    TipoDominioCookie tipo_dominio = TipoDominioCookie::ausente;
    std::string dominio;  // lower-case host or domain; empty for ausente and vazio
    std::string caminho = "/";
    bool caminho_do_atributo = false;
    std::optional<std::int64_t> expira;  // none: ends with the session

    // "name=value; HttpOnly; SameSite=..; Partitioned; Secure; Path=..; Domain=..; Max-Age=..; Expires=..".
    std::string texto_set_cookie() const;
    bool expirado(std::int64_t agora) const { return expira && *expira <= agora; }
};

// Name, value and attributes of one Set-Cookie value (the storage fields are left unset).
// Nothing for a value without "=" or with an empty name.
std::optional<Cookie> analisar_set_cookie(std::string_view texto);

// A cookie date (RFC 6265 5.1.1, the grammar browsers follow); nothing for text it refuses.
std::optional<std::int64_t> ler_data_cookie(std::string_view texto);
// A control character other than tab (%x00-08 / %x0A-1F / %x7F).
bool tem_caractere_de_controle(std::string_view texto);

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string data_http(std::int64_t segundos);
// "1994-11-06T08:49:37Z" (the year is kept within 0000-9999).
std::string data_rfc3339(std::int64_t segundos);
// Any RFC 3339 date-time (offset or Z, optional fraction of a second, which is dropped).
std::optional<std::int64_t> ler_rfc3339(std::string_view texto);

std::int64_t agora_segundos();

// Name, value and attributes of one cookie, as texto_set_cookie writes them: a longer one is dropped.
inline constexpr std::size_t MAXIMO_BYTES_COOKIE = 4096;
// Past either count the oldest cookie (of that domain, or of all) makes room for the new one.
inline constexpr std::size_t MAXIMO_COOKIES_POR_DOMINIO = 50;
inline constexpr std::size_t MAXIMO_COOKIES = 150;
// The Cookie header value sent: a matching cookie that would take it past this is left out. Common
// servers refuse a header line of 8 KiB, and the site's own cookies need a small part of this.
inline constexpr std::size_t MAXIMO_CABECALHO_COOKIE = 4096;

class ArmazemCookies {
  public:
    ArmazemCookies() = default;
    ArmazemCookies(const ArmazemCookies&) = delete;
    ArmazemCookies& operator=(const ArmazemCookies&) = delete;
    virtual ~ArmazemCookies() = default;

    // Stores one Set-Cookie value received in an answer from `host` for the request path `caminho_url`.
    // Values that RFC 6265 says to ignore are ignored, and so are values with a control character
    // other than tab and cookies over MAXIMO_BYTES_COOKIE; an expired cookie removes its match.
    void guardar(std::string_view host, std::string_view caminho_url, bool seguro,
                 std::string_view set_cookie, std::int64_t agora);
    void guardar(std::string_view host, std::string_view caminho_url, bool seguro,
                 std::string_view set_cookie) {
        guardar(host, caminho_url, seguro, set_cookie, agora_segundos());
    }

    // The Cookie header value for a request (empty when no cookie matches): longer paths first, then
    // older cookies first, at most MAXIMO_CABECALHO_COOKIE bytes.
    std::string cabecalho(std::string_view host, std::string_view caminho_url, bool seguro,
                          std::int64_t agora) const;
    std::string cabecalho(std::string_view host, std::string_view caminho_url, bool seguro) const {
        return cabecalho(host, caminho_url, seguro, agora_segundos());
    }

    // Adds stored cookies in order, as if set in that order (so the caps drop the earlier ones); a later
    // one with the same domain text, path and name replaces an earlier one. A cookie with a control
    // character, or over MAXIMO_BYTES_COOKIE, is dropped.
    void preencher(std::vector<Cookie> cookies);
    // Every cookie held, expired ones included, grouped by domain text, path and name.
    std::vector<Cookie> listar() const;
    // Replaces the content by an empty store.
    void esvaziar();

  private:
    struct Guardado {
        Cookie cookie;
        std::uint64_t ordem = 0;  // creation order, kept when a cookie is replaced
    };
    using PorCaminho = std::map<std::string, std::map<std::string, Guardado>>;  // path -> name

    // With mutex_ held.
    void inserir(Cookie cookie);
    void remover(const std::string& dominio, const std::string& caminho, const std::string& nome);
    // The oldest cookie of one domain text, or of all when `dominio` is null; the store is not empty.
    void remover_mais_antigo(const std::string* dominio);
    std::size_t contar(const std::string& dominio) const;

    mutable std::mutex mutex_;
    std::map<std::string, PorCaminho> cookies_;  // domain text -> path -> name
    std::size_t total_ = 0;
    std::uint64_t proxima_ordem_ = 0;
};

}  // namespace quintaver::base
