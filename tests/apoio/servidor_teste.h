#pragma once

// A real HTTPS server on a free loopback port, with the development certificate, for the site tests.

#include <httplib.h>

#include <atomic>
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

// The development certificate authority (PEM).
std::string ca_desenvolvimento();

}  // namespace quintaver::testes
