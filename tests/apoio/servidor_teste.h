#pragma once

// A real HTTPS server on a free loopback port, with the development certificate, for the site tests.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "site/cliente.h"

namespace quintaver::testes {

class ServidorTeste {
  public:
    ServidorTeste();
    ~ServidorTeste();
    ServidorTeste(const ServidorTeste&) = delete;
    ServidorTeste& operator=(const ServidorTeste&) = delete;

    // Register routes first, then start.
    httplib::Server& rotas() { return *servidor_; }
    void iniciar();
    std::string endereco() const { return "https://127.0.0.1:" + std::to_string(porta_); }
    // TCP connections that carried at least one request.
    std::size_t conexoes() const;

    // A site client (with or without redirects) bound to this server.
    std::shared_ptr<site::ClienteSite> cliente(std::shared_ptr<site::ArmazemCookies> cookies,
                                               bool seguir = true) const;

  private:
    std::unique_ptr<httplib::SSLServer> servidor_;
    int porta_ = 0;
    std::thread fio_;
    mutable std::mutex mutex_;
    std::set<int> portas_clientes_;
};

// An answer whose headers go out at once and whose body stops after its first byte until the test
// releases it. The server gives up waiting after 15 s and sends the rest, so a client that waits for the
// body does come back, but only after its end was sent. The bodies being sent share its state, so a
// late handler thread never reaches a destroyed object; declare it (and whatever a route reaches) before
// the server, so that no route runs after it is gone, and release it before the test ends, or the
// server's stop waits out the 15 s.
class CorpoGotejado {
  public:
    explicit CorpoGotejado(std::size_t tamanho = 1000) : tamanho_(tamanho) {}
    ~CorpoGotejado() { liberar(); }
    CorpoGotejado(const CorpoGotejado&) = delete;
    CorpoGotejado& operator=(const CorpoGotejado&) = delete;
    void liberar();
    // The end of the latest answer's body was sent.
    bool fim_enviado();
    void responder(httplib::Response& r, int status);

  private:
    struct Estado {
        std::mutex m;
        std::condition_variable cv;
        bool liberado = false;
        std::shared_ptr<std::atomic<bool>> ultimo;
    };
    std::size_t tamanho_;
    std::shared_ptr<Estado> estado_ = std::make_shared<Estado>();
};

// An answer whose body never ends: blocks of 64 KiB until the client goes away or, as a guard against a
// client that keeps reading, `teto` bytes went out. Counts the bytes handed to the connection (those the
// system still buffered for a client that left included).
class CorpoSemFim {
  public:
    explicit CorpoSemFim(std::uint64_t teto = 512ull * 1024 * 1024) : teto_(teto) {}
    // Status and body; the caller adds any other header (a Location for a redirect).
    void responder(httplib::Response& r, int status);
    std::uint64_t enviados() const { return *enviados_; }

  private:
    std::uint64_t teto_;
    std::shared_ptr<std::atomic<std::uint64_t>> enviados_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The development certificate authority (PEM).
std::string ca_desenvolvimento();

}  // namespace quintaver::testes
