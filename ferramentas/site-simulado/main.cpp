// site-simulado: the vendor's site on loopback, for development and tests.
//   site-simulado [--porta N] [--dados arquivo.json] [--chaves pasta]
// --porta 0 picks a free port. The first line on stdout is always "porta N"; nothing else goes to stdout.

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cripto.h"
#include "dados.h"
#include "site.h"

namespace {

namespace fs = std::filesystem;
namespace ss = quintaver::site_simulado;

struct Opcoes {
    int porta = 8443;
    fs::path dados = fs::path(QV_SITE_SIMULADO_DADOS) / "dados.json";
    fs::path chaves = fs::path(QV_SITE_SIMULADO_DADOS) / "chaves-desenvolvimento";
};

// Options come strictly in pairs, so a name without a value, or an unknown name, returns false. A
// repeated option keeps its last value.
bool ler_opcoes(int argc, char** argv, Opcoes& o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (i + 1 >= argc) return false;
        std::string valor = argv[++i];
        if (a == "--porta") {
            char* fim = nullptr;
            long p = std::strtol(valor.c_str(), &fim, 10);
            // Text left after the number, as in "84a", is refused. A number too large for long is
            // clamped by strtol and then fails the range test.
            if (*fim != '\0' || p < 0 || p > 65535) return false;
            o.porta = static_cast<int>(p);
        } else if (a == "--dados") {
            o.dados = valor;
        } else if (a == "--chaves") {
            o.chaves = valor;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Opcoes o;
    if (!ler_opcoes(argc, argv, o)) {
        std::cerr << "uso: site-simulado [--porta N] [--dados arquivo.json] [--chaves pasta]\n";
        return 2;
    }
    std::string erro;
    auto dados = ss::carregar_dados(o.dados, erro);
    // Each load runs only if the one before it worked, so erro holds the text of the first failure
    // and testing the last result covers all three.
    auto manifesto =
        dados ? ss::AssinadorRsa::carregar(o.chaves / "manifesto-privada.pem", erro) : std::nullopt;
    auto atualizador =
        manifesto ? ss::AssinadorMinisign::carregar(o.chaves / "atualizador.key", erro) : std::nullopt;
    if (!atualizador) {
        std::cerr << "site-simulado: " << erro << "\n";
        return 1;
    }
    // Declared before the servers so that it is destroyed after them: their handlers keep a
    // pointer to this object.
    ss::Site site(std::move(*dados), std::move(*manifesto), std::move(*atualizador));

    std::string certificado = (o.chaves / "servidor.pem").string(),
                chave = (o.chaves / "servidor-privada.pem").string();
    auto v4 = std::make_unique<httplib::SSLServer>(certificado.c_str(), chave.c_str());
    if (!v4->is_valid()) {
        std::cerr << "site-simulado: certificado ou chave do servidor ilegível em " << o.chaves << "\n";
        return 1;
    }
    site.configurar(*v4);
    int porta = o.porta;
    // Port 0 lets the system choose. Both branches report failure as -1, so one test below serves
    // them.
    if (porta == 0) {
        porta = v4->bind_to_any_port("127.0.0.1");
        if (porta <= 0) porta = -1;
    } else if (!v4->bind_to_port("127.0.0.1", porta)) {
        porta = -1;
    }
    if (porta < 0) {
        std::cerr << "site-simulado: não deu para abrir a porta " << o.porta << " em 127.0.0.1\n";
        return 1;
    }
    // ::1 on the same port when it is free, so "localhost" answers on either family.
    auto v6 = std::make_unique<httplib::SSLServer>(certificado.c_str(), chave.c_str());
    site.configurar(*v6);
    // Failure here is tolerated, for instance on a machine without IPv6. It uses the port really
    // obtained, not the one asked for.
    bool com_v6 = v6->bind_to_port("::1", porta);

    std::printf("porta %d\n", porta);
    // Stdout is buffered when it goes to a pipe, and a parent process waiting for the port line
    // would not see it without the flush.
    std::fflush(stdout);
    std::cerr << "site-simulado: https://localhost:" << porta
              << (com_v6 ? " (127.0.0.1 e ::1)" : " (127.0.0.1)") << "\n";

    std::thread t6;
    // Each listen call blocks, so the IPv6 server needs its own thread while the IPv4 one holds
    // the main thread.
    if (com_v6) t6 = std::thread([&] { v6->listen_after_bind(); });
    bool ok = v4->listen_after_bind();
    if (t6.joinable()) {
        // Without the stop the join would wait forever, and leaving main with the thread still
        // joinable would end the process through std::terminate.
        v6->stop();
        t6.join();
    }
    return ok ? 0 : 1;
}
