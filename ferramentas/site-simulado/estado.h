#pragma once

// What the stand-in site remembers between requests: pending logins, sessions, the test's instructions
// given over the control path, and the counters. One mutex guards it all.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quintaver::site_simulado {

using Relogio = std::chrono::steady_clock;

struct Login {
    std::string request_id;
    std::string poll_secret;
    std::string user_code;
    Relogio::time_point expira;
    enum class Situacao { pendente, aprovado, expirado, entregue } situacao = Situacao::pendente;
    std::string email;  // set on approval
};

// A canned answer for one path (and method, when given); `vezes` < 0 means every time.
struct RespostaFixa {
    std::string metodo;
    int status = 200;
    std::string corpo;
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    int vezes = -1;
};

struct AtualizacaoApp {
    std::string versao;
    std::optional<std::string> notas;
    std::optional<std::string> pacote;  // installer bytes; stand-in bytes when absent
};

class EstadoSite {
  public:
    std::mutex mutex;

    // Everything below under `mutex`.
    std::map<std::string, Login> logins;         // by request_id
    std::map<std::string, std::string> sessoes;  // session cookie value -> e-mail
    std::map<std::string, std::string> versoes;  // slug -> latest version set over the control path
    std::map<std::string, RespostaFixa> respostas;
    // path -> how many requests are held until they have all arrived, and how many have arrived
    std::map<std::string, int> retencoes;
    std::map<std::string, int> chegadas;
    std::map<std::string, std::size_t> cortes;  // path -> bytes sent before the connection is cut
    std::optional<AtualizacaoApp> atualizacao_app;
    std::map<std::string, std::string> pacotes;    // "<slug>-<version>" -> package bytes served and signed
    std::map<std::string, std::uint64_t> pedidos;  // path -> requests
    std::set<std::string> clientes;                // "address|port" of the connections that carried them

    std::atomic<std::uint64_t> conexoes{0};
    std::condition_variable chegou;  // with `mutex`: a held path's count moved

    void reiniciar();
};

}  // namespace quintaver::site_simulado
