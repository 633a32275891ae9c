// The HTTP client from several threads at once, against a real HTTPS server on loopback. The sanitizer
// script runs this under ThreadSanitizer.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "apoio/ambiente.h"
#include "base/http.h"

namespace quintaver::base {
namespace {

namespace fs = std::filesystem;

fs::path chaves() {
    return fs::path(QV_RAIZ_FONTES) / "ferramentas/site-simulado/chaves-desenvolvimento";
}

TEST(HttpConcorrente, PedidosSimultaneosEmVariosFios) {
    httplib::SSLServer servidor((chaves() / "servidor.pem").c_str(),
                                (chaves() / "servidor-privada.pem").c_str());
    ASSERT_TRUE(servidor.is_valid());
    std::atomic<int> n{0};
    servidor.Get("/r", [&](const httplib::Request&, httplib::Response& r) {
        r.set_header("Set-Cookie", "c" + std::to_string(n++) + "=1");
        r.set_content("{}", "application/json");
    });
    int porta = servidor.bind_to_any_port("127.0.0.1");
    ASSERT_GT(porta, 0);
    std::thread fio([&] { servidor.listen_after_bind(); });
    while (!servidor.is_running()) std::this_thread::yield();

    ConfigClienteHttp config;
    config.ca_extra = testes::ler_arquivo(chaves() / "ca.pem");
    config.cookies = std::make_shared<ArmazemCookies>();
    config.limite_corpo = 1024;
    auto cliente = ClienteHttp::criar(config);
    ASSERT_TRUE(cliente) << cliente.error().texto;

    // New connections, each with its own TLS handshake, and reused ones, all at once.
    std::atomic<int> falhas{0};
    std::vector<std::thread> fios;
    for (int i = 0; i < 8; ++i)
        fios.emplace_back([&] {
            PedidoHttp pedido;
            pedido.url = "https://127.0.0.1:" + std::to_string(porta) + "/r";
            for (int k = 0; k < 5; ++k) {
                auto r = (*cliente)->enviar(pedido);
                if (!r || r->status != 200 || r->corpo != "{}") ++falhas;
            }
        });
    for (auto& f : fios) f.join();
    servidor.stop();
    fio.join();
    EXPECT_EQ(falhas, 0);
    EXPECT_EQ(config.cookies->listar().size(), 40u);
}

}  // namespace
}  // namespace quintaver::base
