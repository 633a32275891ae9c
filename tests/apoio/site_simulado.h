#pragma once

// The local stand-in of the vendor's site (build/site-simulado), started for one test or fixture on a free
// loopback port and ended with the object. It serves https://localhost:<porta> (also downloads.localhost and
// cdn.localhost) with the development certificate; trust ca() in the client.
//
// Create it on the test's main thread: the server is told to end when the thread that started it ends.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quintaver::testes {

struct RespostaHttp {
    long status = 0;  // 0: no answer (see erro)
    std::string corpo;
    std::vector<std::pair<std::string, std::string>> cabecalhos;  // in order, names as sent
    std::string erro;                                             // the HTTP client's text when it failed
    // The first header of that name (case ignored), or "".
    std::string cabecalho(std::string_view nome) const;
};

class SiteSimulado {
  public:
    // `argumentos` go to the server after "--porta 0" (e.g. {"--dados", other_file}, or {"--porta", "8443"}
    // for the development build's fixed address; that port is then shared by every test that asks for it).
    explicit SiteSimulado(std::vector<std::string> argumentos = {});
    ~SiteSimulado();
    SiteSimulado(const SiteSimulado&) = delete;
    SiteSimulado& operator=(const SiteSimulado&) = delete;

    // False when the server could not be started; erro_inicio() then says why.
    bool ativo() const { return porta_ > 0; }
    const std::string& erro_inicio() const { return erro_; }
    int porta() const { return porta_; }
    // "https://localhost:<porta>"
    std::string base() const;
    // base() with another host name (e.g. "downloads.localhost") followed by `caminho`.
    std::string endereco(std::string_view caminho, std::string_view host = "localhost") const;

    // The development CA (PEM file) and the folder of the development keys.
    static std::filesystem::path ca();
    static std::filesystem::path pasta_chaves();
    static constexpr std::string_view NOME_COOKIE = "qv_sessao";
    static constexpr std::string_view EMAIL_CONTA = "dev@quintaver.test";

    // Any request to the stand-in, trusting ca(), redirects not followed. `caminho` is a path or a whole
    // https address. `corpo` is sent as JSON when not empty (an empty POST goes without body or length);
    // `cookie` is the session cookie's value, when given.
    RespostaHttp pedir(std::string_view metodo, std::string_view caminho, std::string_view corpo = {},
                       std::string_view cookie = {}) const;

    // Control path; each returns true when the server took the instruction.
    // A canned answer for a path (query not included), for one method or all, `vezes` times or always (-1).
    bool responder(const std::string& caminho, int status, const std::string& corpo = "",
                   const std::map<std::string, std::string>& cabecalhos = {}, const std::string& metodo = "",
                   int vezes = -1);
    // Each request to `caminho` waits until `juntos` of them have arrived (after 60 s it is answered 503);
    // 0 removes it.
    bool reter(const std::string& caminho, int juntos);
    // The answer announces its whole length, sends `bytes` bytes and drops the connection.
    bool cortar(const std::string& caminho, std::size_t bytes);
    bool limpar(const std::string& caminho);  // drops the canned answer, hold and cut of a path
    bool definir_versao(const std::string& produto, const std::string& versao);
    // `pacote` is served and signed as the product's package of `versao`, until reiniciar.
    bool publicar_pacote(const std::string& produto, const std::string& versao, const std::string& pacote);
    // Without request id: every pending login.
    bool aprovar_login(const std::string& request_id = "", const std::string& email = "");
    bool expirar_login(const std::string& request_id = "");
    // {"logins": [{"requestId", "userCode", "situacao": "pendente"|"aprovado"|"expirado"|"entregue"}]}
    nlohmann::json logins() const;
    // A signed-in session without the login steps: the cookie's value, or "" on failure.
    std::string criar_sessao(const std::string& email = "");
    // The self-update feed offers `versao` (with `pacote` as installer bytes when given) until retirar.
    bool oferecer_atualizacao_app(const std::string& versao, const std::string& notas = "",
                                  const std::string& pacote = "");
    bool retirar_atualizacao_app();
    // Forgets every instruction, login, session and counter.
    bool reiniciar();
    // {"aceitas": accepted connections (control calls included), "conexoes": distinct connections that
    //  carried site requests, "pedidos": {path: count}} since the start or the last reiniciar.
    nlohmann::json contadores() const;
    std::uint64_t pedidos(const std::string& caminho) const;

  private:
    bool controle(const std::string& caminho, const nlohmann::json& corpo);

    pid_t pid_ = -1;
    int saida_ = -1;  // read end of the server's stdout
    int porta_ = 0;
    std::string erro_;
};

}  // namespace quintaver::testes
