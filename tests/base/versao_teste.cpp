/*
 * Checks comparar_versoes against a table of version pairs, running each pair both ways round so
 * that the order has to be consistent as well as right.
 */
#include <gtest/gtest.h>

#include <compare>
#include <string>

#include "base/versao.h"

namespace quintaver::base {
namespace {

TEST(Versao, Comparacao) {
    using std::strong_ordering;
    const std::string vinte_e_cinco(25, '9');
    struct Caso {
        std::string a, b;
        strong_ordering esperado;
    };
    // Missing parts count as zero, and so does a part that does not read as a plain number or that
    // passes 64 bits: twenty-five nines drop to 0 and lose to "1.0".
    const Caso casos[] = {
        {"1.2", "1.2.0", strong_ordering::equal},
        {"1.10", "1.9", strong_ordering::greater},
        {"1.0.9", "1.0.10", strong_ordering::less},
        {"2.0-beta", "2.0", strong_ordering::equal},
        {"", "0", strong_ordering::equal},
        {"", "0.0.1", strong_ordering::less},
        {"+1", "1", strong_ordering::equal},
        {"++1", "0", strong_ordering::equal},
        {"-1", "0", strong_ordering::equal},
        {"+", "0", strong_ordering::equal},
        {"007", "7", strong_ordering::equal},
        {"1..2", "1.0.2", strong_ordering::equal},
        {"1. 2", "1.0", strong_ordering::equal},
        {vinte_e_cinco, "1.0", strong_ordering::less},
        {"18446744073709551615", "18446744073709551614", strong_ordering::greater},
        {"18446744073709551616", "0", strong_ordering::equal},  // past 64 bits
        {"2", "10", strong_ordering::less},
        {"1.0.0.1", "1", strong_ordering::greater},
    };
    for (const auto& c : casos) {
        EXPECT_TRUE(comparar_versoes(c.a, c.b) == c.esperado) << c.a << " vs " << c.b;
        // <=> binds tighter than ==, so the right side is the reversed expectation: less becomes
        // greater, equal stays.
        EXPECT_TRUE(comparar_versoes(c.b, c.a) == 0 <=> c.esperado) << c.b << " vs " << c.a;
    }
}

}  // namespace
}  // namespace quintaver::base
