#pragma once

// The stand-in site's routes: every request that the program sends, the approval page, the packages
// and the control path that tests use to steer it.

#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cripto.h"
#include "dados.h"
#include "estado.h"

namespace quintaver::site_simulado {

class Site {
  public:
    Site(Dados dados, AssinadorRsa manifesto, AssinadorMinisign atualizador);

    // Registers every route and hook on `servidor`; several servers (one per address) may share one Site.
    void configurar(httplib::Server& servidor);

  private:
    void rotas_da_api(httplib::Server& s);
    void rotas_de_login(httplib::Server& s);
    void rotas_de_pacotes(httplib::Server& s);
    void rotas_de_controle(httplib::Server& s);

    httplib::Server::HandlerResponse antes_da_rota(const httplib::Request& req, httplib::Response& res);
    // Wraps a handler: no exception leaves it, and a cut set for the path applies to its body.
    httplib::Server::Handler rota(httplib::Server::Handler h);
    // POST routes take a body only when the request announces one, so a bare POST without
    // Content-Length is served instead of refused.
    void post(httplib::Server& s, const std::string& padrao, httplib::Server::Handler h);
    void aplicar_corte(const std::string& caminho, httplib::Response& res);

    const Produto* produto(const std::string& slug) const;
    std::string versao_atual(const Produto& p);
    // The package bytes, built once per product and version.
    std::optional<std::string> pacote(const Produto& p, const std::string& versao);
    std::optional<std::string> sessao(const httplib::Request& req);

    Dados dados_;
    AssinadorRsa manifesto_;
    AssinadorMinisign atualizador_;
    EstadoSite estado_;
    std::mutex pacotes_mutex_;
    std::map<std::string, std::string> pacotes_;
};

}  // namespace quintaver::site_simulado
