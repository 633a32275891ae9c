// A real process that runs one folder operation of the extension swap, or one whole command, and kills
// itself with SIGKILL at its Nth file step (a removal of a folder stopped halfway first), so that tests
// can look at what a kill at that step leaves behind.
//
//   ajudante_troca N trocar <nova> <destino> <anterior>
//   ajudante_troca N voltar <bundle>
//   ajudante_troca N mover <origem> <destino>
//   ajudante_troca N instalar <slug> <site> <ca.pem> <cookie>
//   ajudante_troca N migrar <slug> <site> <ca.pem> <cookie>      (its elevated step in this process)
//   ajudante_troca N desinstalar <slug>
//   ajudante_troca N voltar_versao <slug>
//   ajudante_troca N conferir
//
// N = 0 never kills. The last line on stdout is "operacoes K": how many file steps the run made.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../falhas_arquivo.h"
#include "core/eventos.h"
#include "extensions/conferencia.h"
#include "extensions/instalar.h"
#include "extensions/modos_elevados.h"
#include "extensions/pastas.h"
#include "extensions/retirar.h"
#include "plataforma/plataforma.h"
#include "site/cliente.h"
#include "site/estado.h"

namespace {

using namespace quintaver;

class SemEventos : public core::Emissor {
  public:
    Resultado<void> emitir(std::string_view, const nlohmann::ordered_json&) override { return {}; }
};

Resultado<void> comando(const core::RespostaComando& resposta) {
    if (!resposta) return falha(resposta.error().mensagem);
    return {};
}

// The command's site clients against the stand-in at `site`, signed in with `cookie`.
bool ligar_ao_site(site::Estado& estado, const std::string& site, const char* ca, const std::string& cookie) {
    auto pem = plataforma::ler_arquivo(ca);
    if (!pem) return false;
    estado.cookies = std::make_shared<site::ArmazemCookies>();
    auto com = site::criar_cliente_site(estado.cookies, true, site, *pem);
    auto sem = site::criar_cliente_site(estado.cookies, false, site, *pem);
    if (!com || !sem) return false;
    estado.cliente_site = *com;
    estado.cliente_site_sem_redirecionar = *sem;
    estado.cookies->guardar("localhost", "/", true, cookie);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const unsigned long morrer_em = std::strtoul(argv[1], nullptr, 10);
    const std::string operacao = argv[2];
    site::Estado estado;
    SemEventos emissor;
    if ((operacao == "instalar" || operacao == "migrar") &&
        (argc != 7 || !ligar_ao_site(estado, argv[4], argv[5], argv[6])))
        return 2;

    testes::PassosArquivo passos(morrer_em, testes::Falta::matar);
    Resultado<void> r = falha("operação desconhecida");
    if (operacao == "trocar" && argc == 6)
        r = extensions::trocar_versao(argv[3], argv[4], argv[5]);
    else if (operacao == "voltar" && argc == 4)
        r = extensions::voltar_anterior(argv[3]);
    else if (operacao == "mover" && argc == 5)
        r = extensions::mover_pasta(argv[3], argv[4]);
    else if (operacao == "instalar")
        r = comando(extensions::instalar(estado, emissor, argv[3]));
    else if (operacao == "migrar")
        r = comando(
            extensions::migrar(estado, emissor, argv[3], [](const std::vector<std::string>& argumentos) {
                std::vector<std::string> todos{"quintaver"};
                todos.insert(todos.end(), argumentos.begin(), argumentos.end());
                return Resultado<std::uint32_t>(
                    static_cast<std::uint32_t>(extensions::executar_modo_extensao_retirar_comum(todos)));
            }));
    else if (operacao == "desinstalar" && argc == 4)
        r = comando(extensions::desinstalar(estado, emissor, argv[3]));
    else if (operacao == "voltar_versao" && argc == 4)
        r = comando(extensions::voltar_versao(estado, emissor, argv[3]));
    else if (operacao == "conferir" && argc == 3) {
        extensions::conferir_atualizacoes(estado, emissor, false);
        r = Resultado<void>{};
    }
    std::printf("operacoes %lu\n", passos.contados());
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().texto.c_str());
        return 1;
    }
    return 0;
}
