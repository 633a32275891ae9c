/*
 * Runs an HTTPS server on a loopback port in a thread of its own and builds two kinds of
 * controlled response bodies for its routes. The constructor binds the port, so the address is
 * known before iniciar() starts listening; routes are registered between those two steps.
 * Connection threads record client ports under the mutex that conexoes() also takes. The body
 * classes give httplib providers that hold shared state by value, because a provider runs after
 * responder() has returned.
 */
#include "apoio/servidor_teste.h"

#include <gtest/gtest.h>

#include "apoio/ambiente.h"

namespace quintaver::testes {

namespace {
std::filesystem::path chaves() {
    return std::filesystem::path(QV_RAIZ_FONTES) / "ferramentas/site-simulado/chaves-desenvolvimento";
}
}  // namespace

std::string ca_desenvolvimento() {
    return ler_arquivo(chaves() / "ca.pem");
}

ServidorTeste::ServidorTeste() {
    servidor_ = std::make_unique<httplib::SSLServer>((chaves() / "servidor.pem").c_str(),
                                                     (chaves() / "servidor-privada.pem").c_str());
    EXPECT_TRUE(servidor_->is_valid());
    servidor_->set_keep_alive_max_count(1000);
    servidor_->set_tcp_nodelay(true);
    // Runs before routing, and Unhandled lets the request go on to its route. The set counts a
    // kept-alive connection once: three requests from port 50000 leave one entry.
    servidor_->set_pre_routing_handler([this](const httplib::Request& r, httplib::Response&) {
        std::lock_guard t(mutex_);
        portas_clientes_.insert(r.remote_port);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    porta_ = servidor_->bind_to_any_port("127.0.0.1");
    EXPECT_GT(porta_, 0);
}

void ServidorTeste::iniciar() {
    fio_ = std::thread([this] { servidor_->listen_after_bind(); });
    // Waits at most 500 x 2 ms, about one second, and returns either way.
    for (int i = 0; i < 500 && !servidor_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

ServidorTeste::~ServidorTeste() {
    // Stopping first makes listen_after_bind() return, without which the join would block. The
    // thread is not joinable when iniciar() was never called.
    servidor_->stop();
    if (fio_.joinable()) fio_.join();
}

std::size_t ServidorTeste::conexoes() const {
    std::lock_guard t(mutex_);
    return portas_clientes_.size();
}

std::shared_ptr<site::ClienteSite> ServidorTeste::cliente(std::shared_ptr<site::ArmazemCookies> cookies,
                                                          bool seguir) const {
    auto c = site::criar_cliente_site(std::move(cookies), seguir, endereco(), ca_desenvolvimento());
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().texto);
    return c ? *c : nullptr;
}

void CorpoGotejado::liberar() {
    std::lock_guard t(estado_->m);
    estado_->liberado = true;
    estado_->cv.notify_all();
}

bool CorpoGotejado::fim_enviado() {
    std::lock_guard t(estado_->m);
    return estado_->ultimo && *estado_->ultimo;
}

void CorpoGotejado::responder(httplib::Response& r, int status) {
    // Each answer has its own flag, so an earlier body that ends late cannot mark the latest one
    // as finished.
    auto fim = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard t(estado_->m);
        estado_->ultimo = fim;
    }
    r.status = status;
    r.set_content_provider(
        tamanho_, "application/json",
        [estado = estado_, tamanho = tamanho_, fim](std::size_t desde, std::size_t, httplib::DataSink& sink) {
            // httplib calls the provider again with the offset advanced until the declared length
            // is written. For 1000 bytes, the first call writes 1 and the second writes 998 spaces
            // plus the closing brace.
            if (desde == 0) return sink.write("{", 1);
            {
                std::unique_lock t(estado->m);
                estado->cv.wait_for(t, std::chrono::seconds(15), [&] { return estado->liberado; });
            }
            const std::string resto(tamanho - 2, ' ');
            *fim = true;
            return sink.write(resto.data(), resto.size()) && sink.write("}", 1);
        });
}

void CorpoSemFim::responder(httplib::Response& r, int status) {
    r.status = status;
    r.set_chunked_content_provider(
        "text/html", [enviados = enviados_, teto = teto_](std::size_t, httplib::DataSink& sink) {
            // Checked before a block is written, so the total can pass the ceiling by less than
            // one block: 100000 lets out two blocks, 131072 bytes. The counter belongs to the
            // object, so its answers share the ceiling.
            if (*enviados >= teto) {
                sink.done();
                return true;
            }
            static const std::string bloco(64 * 1024, 'x');
            if (!sink.write(bloco.data(), bloco.size())) return false;
            *enviados += bloco.size();
            return true;
        });
}

}  // namespace quintaver::testes
