#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/cookies.h"
#include "base/protegido.h"
#include "base/tarefas.h"
#include "site/api.h"
#include "site/atualizador.h"
#include "site/cliente.h"

// Beside the site's types because it holds them: the clients, the pending login and the pending update.
namespace quintaver::site {

// A notice for the user; tipo is "voltou", "falhou_voltar" or "sem_batimento".
struct Aviso {
    std::string slug;
    std::string texto;
    std::string tipo;
};

// The one application state, built once at start-up and shared by every command and the background loop.
struct Estado {
    std::shared_ptr<ClienteSite> cliente_site;
    std::shared_ptr<ClienteSite> cliente_site_sem_redirecionar;
    std::shared_ptr<base::ArmazemCookies> cookies;
    std::filesystem::path caminho_sessao;
    base::TravaOperacao trava_operacao;

    base::Protegido<std::shared_ptr<const PedidoLogin>> login_pendente;
    base::Protegido<std::shared_ptr<AtualizacaoApp>> atualizacao_pendente;
    base::Protegido<std::vector<Aviso>> avisos;
};

}  // namespace quintaver::site
