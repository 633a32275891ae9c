#pragma once

// HTTP client over libcurl. One client keeps one shared connection and DNS cache and a small pool of
// transfer handles, so sequential requests reuse the same connection. TLS sessions are not shared:
// libcurl 7.88 with OpenSSL 3 copies a shared session outside the share lock while another thread frees
// it. Redirects are followed by our own loop so that every hop stores and sends cookies of our own store.
// Every request is bounded in time (a total limit that covers every hop) and, where a limit is set, in
// bytes; the body of a redirect hop is never read. Safe to use from several threads at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cookies.h"
#include "base/resultado.h"

namespace quintaver::base {

using Cabecalhos = std::vector<std::pair<std::string, std::string>>;

// Why an exchange gave no usable answer, or why an answer's body broke off.
enum class MotivoFalhaHttp {
    conexao,           // the name did not resolve, or nobody accepted the connection
    seguranca,         // the TLS handshake or the certificate
    tempo,             // nothing arrived within the connect or the read time
    prazo,             // the request's total time limit ran out
    interrompida,      // the connection broke off
    grande,            // the answer is over its byte limit
    redirecionamento,  // a redirect refused (not https, unreadable address) or one too many
    resposta,          // not a readable HTTP answer
    parada,            // the caller's ao_receber stopped it
    outra,
};

struct FalhaHttp {
    MotivoFalhaHttp motivo = MotivoFalhaHttp::outra;
    std::string detalhe;  // one line in the library's words: for a log, never for the user
};

struct ConfigClienteHttp {
    std::string agente_usuario;
    std::chrono::milliseconds tempo_conexao{15000};
    std::chrono::milliseconds tempo_total{30000};       // whole exchange, every hop included
    std::optional<std::chrono::seconds> tempo_leitura;  // longest wait without receiving a byte
    bool seguir_redirecionamentos = true;
    int max_redirecionamentos = 10;           // one more is a transport failure
    std::shared_ptr<ArmazemCookies> cookies;  // none: no cookies sent or kept
    std::string ca_extra;                     // PEM trusted besides the system's store
    // Most bytes of one answer's body, kept or streamed; a longer body is refused (erro_corpo names the
    // limit) and one announced longer is refused before it is read. None: no limit.
    std::optional<std::uint64_t> limite_corpo;
};

struct RespostaHttp {
    int status = 0;
    Cabecalhos cabecalhos;  // of the final answer, in arrival order
    std::string corpo;      // empty when the request streamed it to ao_receber
    std::string url;        // address of the final answer
    // The answer's headers arrived but its body broke off or was too long.
    std::optional<FalhaHttp> erro_corpo;
    // The request decided the answer on its status line and headers: its body was not read.
    bool corpo_ignorado = false;

    // The first header of that name (ASCII case ignored).
    std::optional<std::string> cabecalho(std::string_view nome) const;
    // Content-Length, when announced and readable.
    std::optional<std::uint64_t> tamanho_anunciado() const;
};

struct PedidoHttp {
    std::string metodo = "GET";
    std::string url;
    Cabecalhos consulta;  // appended to the address, form-encoded, in order
    Cabecalhos cabecalhos;
    std::optional<std::string> corpo;
    std::optional<std::chrono::milliseconds> tempo_total;  // replaces the client's
    std::optional<std::uint64_t> limite_corpo;             // replaces the client's
    // Called once the final answer's headers are in: true leaves its body unread, and the transfer
    // ends there without waiting for it (the connection is dropped unless the body is announced empty).
    std::function<bool(const RespostaHttp& resposta)> sem_corpo;
    // Receives the final answer's body chunk by chunk instead of keeping it; the answer passed carries
    // status and headers. Returning false stops the transfer (the answer then carries erro_corpo).
    std::function<bool(std::string_view pedaco, const RespostaHttp& resposta)> ao_receber;
};

class ClienteHttp {
  public:
    // Only https addresses are ever requested. Failure text is the library's.
    static Resultado<std::shared_ptr<ClienteHttp>> criar(ConfigClienteHttp config);
    ~ClienteHttp();
    ClienteHttp(const ClienteHttp&) = delete;
    ClienteHttp& operator=(const ClienteHttp&) = delete;

    // Failure: no usable answer (connection, name, TLS, time limit, refused or excessive redirect).
    Resultado<RespostaHttp, FalhaHttp> enviar(const PedidoHttp& pedido);

  private:
    struct Impl;
    explicit ClienteHttp(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quintaver::base
