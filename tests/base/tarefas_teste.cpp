#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/tarefas.h"

namespace quintaver::base {
namespace {

TEST(Tarefas, BloqueanteDevolveValoresEFalhas) {
    auto& t = Tarefas::global();
    EXPECT_EQ(t.bloqueante([] { return 42; }).value(), 42);
    EXPECT_EQ(t.bloqueante([] { return std::string("texto"); }).value(), "texto");
    int x = 0;
    EXPECT_TRUE(t.bloqueante([&] { x = 7; }));
    EXPECT_EQ(x, 7);
    auto r = t.bloqueante([]() -> int { throw std::runtime_error("deu errado"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto, "deu errado");
    EXPECT_FALSE(t.bloqueante([] { throw 5; }));
}

TEST(Tarefas, MuitasEsperasAninhadasNaoTravam) {
    auto& t = Tarefas::global();
    // Many more tasks than workers, each waiting on a blocking job that waits on another one.
    constexpr int TAREFAS = 200;
    std::latch fim(TAREFAS);
    std::atomic<int> soma{0};
    for (int i = 0; i < TAREFAS; ++i) {
        t.gerar([&, i] {
            auto r = t.bloqueante([i] { return Tarefas::global().bloqueante([i] { return i; }).value(); });
            soma += r.value_or(-1000);
            fim.count_down();
        });
    }
    fim.wait();
    EXPECT_EQ(soma.load(), TAREFAS * (TAREFAS - 1) / 2);
}

TEST(Tarefas, PoolBloqueanteCresce) {
    // Every blocking job waits until all of them run at once: only a pool that grows finishes.
    constexpr int JOBS = 40;
    std::latch todos(JOBS);
    std::vector<std::thread> chamadores;
    std::atomic<int> ok{0};
    for (int i = 0; i < JOBS; ++i) {
        chamadores.emplace_back([&] {
            auto r = Tarefas::global().bloqueante([&] {
                todos.arrive_and_wait();
                return true;
            });
            if (r && *r) ++ok;
        });
    }
    for (auto& c : chamadores) c.join();
    EXPECT_EQ(ok.load(), JOBS);
}

TEST(Tarefas, GerarSobreviveAExcecao) {
    auto& t = Tarefas::global();
    // More throwing tasks than any pool has workers: a worker that died with its task would leave
    // the later tasks unrun, and the wait below would never end (the test's time limit fails it).
    const int lancadoras = 4 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<int> lancadas{0};
    for (int i = 0; i < lancadoras; ++i) {
        t.gerar([&] {
            ++lancadas;
            throw std::runtime_error("x");
        });
    }
    std::latch feito(1);
    t.gerar([&] { feito.count_down(); });
    feito.wait();
    // Every throwing task ran before or alongside the last one.
    while (lancadas.load() < lancadoras) std::this_thread::yield();
    EXPECT_EQ(lancadas.load(), lancadoras);
}

TEST(TravaOperacao, SoTentada) {
    TravaOperacao trava;
    auto primeira = trava.tentar();
    ASSERT_TRUE(primeira);
    EXPECT_FALSE(trava.tentar());
    // Another thread sees it held too.
    EXPECT_FALSE(Tarefas::global().bloqueante([&] { return trava.tentar().has_value(); }).value());
    auto movida = std::move(*primeira);
    primeira.reset();
    EXPECT_FALSE(trava.tentar());
    { auto descartar = std::move(movida); }
    auto segunda = trava.tentar();
    EXPECT_TRUE(segunda);
}

}  // namespace
}  // namespace quintaver::base
