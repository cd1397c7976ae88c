// Quantities to exact millionths and back: as written in decimals while a
// double holds the millionths, exact past 64 bits.
#include "api/services/inventory/fixed_quantity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tolva::test {
namespace {

using services::Fixed;

std::string Text(Fixed v) {
    const bool negative = v < 0;
    std::string s;
    do {
        const int digit = static_cast<int>(v % 10);
        s.insert(s.begin(), static_cast<char>('0' + (negative ? -digit : digit)));
        v /= 10;
    } while (v != 0);
    return negative ? "-" + s : s;
}

TEST(FixedQuantity, MillionthsBothWays) {
    struct Case {
        double quantity;
        std::string micro;
    };
    const Case cases[] = {
        {0.1 + 0.2, "300000"},
        {0.0000005, "1"},  // the double is a hair below; the decimal rounds up
        {-0.0000005, "-1"},
        {1e12 + 0.5, "1000000000000500000"},  // a double product would lose 32
        {1.05e13, "10500000000000000000"},    // past 64 bits
        {-3e15, "-3000000000000000000000"},
        {NAN, "0"},
    };
    for (const auto& c : cases) {
        const Fixed m = services::ToMicro(c.quantity);
        EXPECT_EQ(Text(m), c.micro) << c.quantity;
        if (std::isfinite(c.quantity) && std::fabs(c.quantity) >= 1) {
            EXPECT_EQ(services::FromMicro(m), c.quantity) << c.micro;
        }
    }
}

}  // namespace
}  // namespace tolva::test
