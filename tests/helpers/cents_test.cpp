/*
 * Checks that an amount given as a double is held as whole cents, and that sums, differences and
 * products of such amounts stay exact where doubles would drift.
 */
#include "api/helpers/cents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolva::test::cents {
namespace {

using helpers::Cents;

TEST(Cents, EachAmountCountsAsItsWholeCents) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double amount, value;
    } cases[] = {
        {0.1 + 0.2, 0.3},  {20.16 * 3, 60.48}, {1737.1200000000001, 1737.12},
        {0.125, 0.13},     {-0.125, -0.13},    {1.005, 1},  // 100.49999999999999 cents
        {0.004, 0},        {1e12, 1e12},       {-1e15, -1e15},
        {1.0000001e15, 0}, {-inf, 0},          {std::nan(""), 0},  // beyond the limit: not counted
    };
    for (const auto& c : cases) EXPECT_EQ(Cents::Of(c.amount).value(), c.value) << c.amount;
    EXPECT_FALSE(std::signbit(Cents::Of(-0.004).value()));  // no "-0" in answers
}

TEST(Cents, SumsAreExactAndNeverWrap) {
    Cents tenth;
    for (int i = 0; i < 10; ++i) tenth.add(0.1);
    EXPECT_EQ(tenth.value(), 1);
    EXPECT_EQ((tenth - Cents::Of(0.7) - Cents::Of(0.3)).value(), 0);

    // A thousand amounts at the counted limit pass the range of 64-bit cents.
    Cents huge;
    // Each 1e15 is 1e17 cents, so the sum reaches 1e20 cents, while a signed 64-bit integer ends
    // near 9.22e18.
    for (int i = 0; i < 1000; ++i) huge.add(1e15);
    EXPECT_EQ(huge.value(), 1e18);
    EXPECT_TRUE(huge.positive());
    // Works on 1667 cents: times 72 is 120024, and negated first, then times 3, is -5001.
    EXPECT_EQ((Cents::Of(16.67) * 72).value(), 1200.24);
    EXPECT_EQ((-Cents::Of(16.67) * 3).value(), -50.01);
}

}  // namespace
}  // namespace tolva::test::cents
