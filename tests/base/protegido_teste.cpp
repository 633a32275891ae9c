/*
 * Checks that changes made through Protegido from several threads at once are all kept: four
 * threads append 1,000 numbers each to one list, and 4,000 must be there after they are joined.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/protegido.h"

namespace quintaver::base {
namespace {

TEST(Protegido, MudancasDeVariasThreadsNaoSePerdem) {
    Protegido<std::vector<int>> lista;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) lista.com([&](std::vector<int>& v) { v.push_back(t); });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(lista.ler().size(), 4000u);
    // trocar hands back the old content and leaves the new one, here empty, in its place.
    EXPECT_EQ(lista.trocar({}).size(), 4000u);
    EXPECT_TRUE(lista.ler().empty());
}

}  // namespace
}  // namespace quintaver::base
