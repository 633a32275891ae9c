// Installs one extension from a running site stand-in, as the command does, for bench/instalar_extensao.sh.
//   bench_instalar_extensao <site address> <CA file> <session cookie value> <slug>
// The environment (APPDATA, LOCALAPPDATA, TMPDIR) says where it installs. Prints the seconds from the
// command to its answer on stdout; a failure goes to stderr with exit status 1.

#include <chrono>
#include <cstdio>
#include <string>

#include "extensions/instalar.h"
#include "plataforma/plataforma.h"
#include "site/api.h"
#include "site/cliente.h"
#include "site/estado.h"

namespace {

class SemEventos : public quintaver::core::Emissor {
  public:
    quintaver::Resultado<void> emitir(std::string_view, const nlohmann::ordered_json&) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace quintaver;
    if (argc != 5) {
        std::fprintf(stderr, "uso: bench_instalar_extensao <site> <ca.pem> <cookie> <slug>\n");
        return 2;
    }
    const std::string base = argv[1];
    auto ca = plataforma::ler_arquivo(argv[2]);
    if (!ca) return 2;
    site::Estado estado;
    estado.cookies = std::make_shared<site::ArmazemCookies>();
    auto segue = site::criar_cliente_site(estado.cookies, true, base, *ca);
    auto nao_segue = site::criar_cliente_site(estado.cookies, false, base, *ca);
    if (!segue || !nao_segue) return 2;
    estado.cliente_site = *segue;
    estado.cliente_site_sem_redirecionar = *nao_segue;
    estado.cookies->guardar("localhost", "/", true, std::string("qv_sessao=") + argv[3]);

    SemEventos emissor;
    const auto inicio = std::chrono::steady_clock::now();
    auto resposta = extensions::instalar(estado, emissor, argv[4]);
    const std::chrono::duration<double> decorrido = std::chrono::steady_clock::now() - inicio;
    if (!resposta) {
        std::fprintf(stderr, "%s\n", resposta.error().mensagem.c_str());
        return 1;
    }
    std::printf("%.3f\n", decorrido.count());
    return 0;
}
