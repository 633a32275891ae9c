#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/cookies.h"
#include "base/protegido.h"
#include "base/tarefas.h"

// Estado only holds the site's objects; the site subsystem, above this layer, completes their types.
namespace quintaver::site {
class ClienteSite;
struct PedidoLogin;
struct AtualizacaoApp;
}  // namespace quintaver::site

namespace quintaver::core {

// A notice for the user; tipo is "voltou", "falhou_voltar" or "sem_batimento".
struct Aviso {
    std::string slug;
    std::string texto;
    std::string tipo;
};

// The one application state, built once at start-up and shared by every command and the background loop.
struct Estado {
    std::shared_ptr<site::ClienteSite> cliente_site;
    std::shared_ptr<site::ClienteSite> cliente_site_sem_redirecionar;
    std::shared_ptr<base::ArmazemCookies> cookies;
    std::filesystem::path caminho_sessao;
    base::TravaOperacao trava_operacao;

    base::Protegido<std::shared_ptr<const site::PedidoLogin>> login_pendente;
    base::Protegido<std::shared_ptr<site::AtualizacaoApp>> atualizacao_pendente;
    base::Protegido<std::vector<Aviso>> avisos;
};

}  // namespace quintaver::core
