/*
 * Tests how amounts are rounded to cents and how a row's net, VAT, discount and gross are derived
 * from price, quantity and rates. Worked examples fix single results, and a sweep over many
 * combinations checks that net and VAT add up to the gross. Two rounding rules appear side by
 * side: one rounds the binary product of amount and 100, the other rounds the amount as it reads
 * in decimal. They differ on half cents such as 1.005, so they cannot stand in for each other.
 */
#include "api/helpers/money.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "api/helpers/cents.h"

namespace tolva::helpers {
namespace {

// Turns an amount into whole cents, so that sums are compared as integers. Rounding removes the
// binary residue of the product. Within this namespace the plain name means this function; the
// class is written helpers::Cents.
int64_t Cents(double a) {
    return std::llround(a * 100);
}

// 1.005 * 100 is 100.49999999999999 in binary and rounds down to 1.00, while 2.675 * 100 comes out
// as 267.5 and rounds up to 2.68.
TEST(Rounding, HalvesAwayFromZeroOnTheFloatingPointProduct) {
    struct Case {
        double in, out;
    } cases[] = {
        {1.005, 1.00}, {2.675, 2.68}, {0.125, 0.13}, {-0.125, -0.13}, {0.004, 0},
        {-0.004, 0},   {1.234, 1.23}, {1.235, 1.24}, {100, 100},      {-2.675, -2.68},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoundTwoDecimal(c.in), c.out) << c.in;
        EXPECT_EQ(RoundNearestTwoDecimal(c.in), c.out) << c.in;
    }
    EXPECT_FALSE(std::signbit(RoundTwoDecimal(-0.004)));  // no "-0" in answers
}

TEST(Totals, WorkedExamples) {
    auto p = GetPriceData(100, 12);
    EXPECT_EQ(p.vat, 12);
    EXPECT_EQ(p.gross, 112);
    // The net is rounded first, to 1.00, and the VAT is taken from that: 0.12, which makes 1.12.
    p = GetPriceData(0.999, 12);
    EXPECT_EQ(p.gross, 1.12);
    EXPECT_EQ(p.vat, 0.12);

    auto t = CalculateTotalsWithoutDiscount(0.333, 3, 12);
    EXPECT_EQ(t.net, 1.00);
    EXPECT_EQ(t.vat, 0.12);
    EXPECT_EQ(t.gross, 1.12);

    // The discount comes off the amount with VAT: 200 * 1.12 - 24 = 200. That gross is then split:
    // 200 / 1.12 = 178.57 net, and the remaining 21.43 is VAT.
    t = CalculateTotalsWithDiscount(100, 2, 12, 24);
    EXPECT_EQ(t.gross, 200);
    EXPECT_EQ(t.net, 178.57);
    EXPECT_EQ(t.vat, 21.43);
    t = CalculateTotalsWithDiscount(100, 2, 12, 0);
    EXPECT_EQ(t.net, 200);
    EXPECT_EQ(t.vat, 24);
    EXPECT_EQ(t.gross, 224);

    // The percentage divides instead of being taken off: 110 with VAT / 1.10 = 100 gross, a
    // discount of 10. The gross then holds 100 / 1.10 = 90.91 net. Without VAT, 100 / 1.10 gives
    // 90.91 and a discount of 9.09.
    auto d = CalculateTotalsWithDiscountWithPercantege(100, 1, 10, 10);
    EXPECT_EQ(d.gross, 100);
    EXPECT_EQ(d.discount, 10);
    EXPECT_EQ(d.net, 90.91);
    EXPECT_EQ(d.vat, 9.09);
    d = CalculateTotalsWithDiscountWithPercantege(100, 1, 0, 10);
    EXPECT_EQ(d.gross, 90.91);
    EXPECT_EQ(d.discount, 9.09);
    EXPECT_EQ(d.net, 90.91);
    EXPECT_EQ(d.vat, 0);
    d = CalculateTotalsWithDiscountWithPercantege(100, 1, 12, 0);
    EXPECT_EQ(d.discount, 0);
    EXPECT_EQ(d.gross, 112);
}

TEST(Totals, NetPlusVatIsTheGrossWhereSeparateRoundingWouldMissACent) {
    // Net 0.125 rounds to 0.13 and its VAT to 0.02, while 0.125 + 0.02 rounds to 0.14.
    auto t = CalculateTotalsWithoutDiscount(0.125, 1, 12);
    EXPECT_EQ(t.net, 0.13);
    EXPECT_EQ(t.vat, 0.02);
    EXPECT_EQ(t.gross, 0.15);
    // Gross 0.14 after the discount splits into a net of 0.125 and VAT of 0.015.
    t = CalculateTotalsWithDiscount(1.02, 1, 12, 1);
    EXPECT_EQ(t.gross, 0.14);
    EXPECT_EQ(Cents(t.net) + Cents(t.vat), 14);
    auto d = CalculateTotalsWithDiscountWithPercantege(1.02, 1, 12, 700);  // 1.14 / 8 = 0.1425
    EXPECT_EQ(Cents(d.net) + Cents(d.vat), Cents(d.gross));
}

TEST(Totals, ZeroRateCarriesNoVat) {
    // A net on a half cent: rounding residue is not tax.
    auto p = GetPriceData(0.005, 0);
    // Gross 0.01 less the unrounded net 0.005 would leave half a cent, which could round up to a
    // cent of VAT.
    EXPECT_EQ(p.vat, 0);
    EXPECT_EQ(p.gross, 0.01);
    auto t = CalculateTotalsWithoutDiscount(0.01, 0.5, 0);
    EXPECT_EQ(t.vat, 0);
    EXPECT_EQ(t.net, t.gross);
}

TEST(Totals, QuantityZeroWithADiscountGivesZeros) {
    // Without the special case, the discount of 24 would be taken from nothing and leave a
    // negative gross.
    auto t = CalculateTotalsWithDiscount(100, 0, 12, 24);
    EXPECT_EQ(t.net, 0);
    EXPECT_EQ(t.vat, 0);
    EXPECT_EQ(t.gross, 0);
    auto d = CalculateTotalsWithDiscountWithPercantege(100, 0, 12, 10);
    EXPECT_EQ(d.net, 0);
    EXPECT_EQ(d.vat, 0);
    EXPECT_EQ(d.discount, 0);
    EXPECT_EQ(d.gross, 0);
}

// Percentages of a row (VAT, expanded withholding) on a half centavo round
// up in decimal, where the binary product lies just below it (1 % of 100.50
// is 1.005, stored as 1.00499999...).
TEST(Percent, HalfCentavosRoundAwayFromZeroInDecimal) {
    // DecimalCents gives 101 for 1.005, where RoundTwoDecimal gives 1.00. The product 3.33 * 1.5
    // counts as 4.995 and gives 500. NaN gives 0, and so does 1e300, whose cents no 64-bit integer
    // can hold.
    struct Amount {
        double in;
        int64_t cents;
    } amounts[] = {
        {1.005, 101},    {100.5 * 0.01, 101}, {2.675, 268},       {-2.675, -268},       {1.0049, 100},
        {0.125, 13},     {3.33 * 1.5, 500},   {0.1 + 0.2, 30},    {100, 10000},         {0.004, 0},
        {1e12, 100000000000000}, {-0.005, -1}, {std::nan(""), 0}, {1e300, 0},
    };
    for (const auto& a : amounts) EXPECT_EQ(DecimalCents(a.in), a.cents) << a.in;

    // The rate is in percent and the result in whole cents: 1 % of 10050 is 100.5 and gives 101, 1
    // % of 10049 is 100.49 and gives 100. Negative amounts mirror positive ones, and the rate may
    // have a fraction: 33.33 % of 333 is 110.99, so 111.
    struct Case {
        int64_t cents;
        double rate;
        int64_t percent;
    } cases[] = {
        {10050, 1, 101},   {10049, 1, 100},  {-10050, 1, -101}, {1850, 1, 19},        {725, 2, 15},
        {290, 5, 15},      {145, 10, 15},    {670, 15, 101},    {100, 0.5, 1},        {50, 9, 5},
        {125, 22, 28},     {10000, 12, 1200}, {0, 12, 0},       {12345, 0, 0},        {333, 33.33, 111},
        {100000000000000, 12, 12000000000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PercentOfCents(c.cents, c.rate), c.percent) << c.cents << " at " << c.rate << " %";

    // VAT takes the same rule: the net's cents, then its rate of them.
    struct Vat {
        // For 1.005 at 12 %, the net counts as 1.01, its VAT of 0.1212 as 0.12, and the gross is
        // their sum, 1.13.
        double price, rate, vat, gross;
    } vats[] = {
        {100.50, 1, 1.01, 101.51}, {18.50, 1, 0.19, 18.69}, {1.50, 9, 0.14, 1.64},
        {1.25, 22, 0.28, 1.53},    {1.005, 12, 0.12, 1.13}, {-100.50, 1, -1.01, -101.51},
    };
    for (const auto& v : vats) {
        const auto p = GetPriceData(v.price, v.rate);
        EXPECT_EQ(p.vat, v.vat) << v.price << " at " << v.rate << " %";
        EXPECT_EQ(p.gross, v.gross) << v.price << " at " << v.rate << " %";
    }
}

// Every row the helpers give balances at cents, whatever the inputs.
TEST(Totals, InvariantSweep) {
    const double prices[] = {0.01, 0.1,    0.333,  0.5,    0.995, 0.999,    1,        1.005,  2.675,
                             9.99, 12.345, 33.333, 99.995, 100,   1234.565, 99999.99, -12.345};
    const double quantities[] = {0, 0.001, 0.25, 0.333, 0.5, 1, 1.5, 2, 3, 3.333, 7, 12.75, 100, 1000};
    const double rates[] = {0, 3, 5, 9.5, 12, 20, 22, 24};
    // A discount of 5000 goes far beyond a row worth one cent, and one of the prices is negative,
    // so the balance is also tried outside ordinary sales.
    const double discounts[] = {0, 0.01, 0.5, 1, 5.55, 24, 100, 5000};
    const double percents[] = {0, 0.5, 1, 5, 10, 12.5, 33.33, 100};
    // The finite checks come first because llround has no defined result for NaN or infinity.
    auto balanced = [](double net, double vat, double gross) {
        return std::isfinite(net) && std::isfinite(vat) && std::isfinite(gross) &&
               Cents(net) + Cents(vat) == Cents(gross);
    };
    // Allows a tiny residue, since a * 100 need not be a whole number in binary even for an amount
    // on the cent.
    auto on_cents = [](double a) { return std::fabs(a * 100 - std::round(a * 100)) < 1e-6; };
    int checked = 0;
    for (double p : prices)
        for (double q : quantities)
            for (double r : rates) {
                // ASSERT ends the whole sweep at the first failure, so the message has to name the
                // inputs.
                std::string where =
                    "price " + std::to_string(p) + " qty " + std::to_string(q) + " rate " + std::to_string(r);
                auto t = CalculateTotalsWithoutDiscount(p, q, r);
                ASSERT_TRUE(balanced(t.net, t.vat, t.gross)) << where;
                ASSERT_TRUE(on_cents(t.net) && on_cents(t.vat) && on_cents(t.gross)) << where;
                // At rate zero the VAT must be exactly 0; the tolerance of on_cents is not enough
                // here.
                if (r == 0) {
                    ASSERT_EQ(t.vat, 0) << where;
                }
                for (double d : discounts) {
                    auto u = CalculateTotalsWithDiscount(p, q, r, d);
                    ASSERT_TRUE(balanced(u.net, u.vat, u.gross)) << where << " discount " << d;
                    ASSERT_TRUE(on_cents(u.net) && on_cents(u.vat) && on_cents(u.gross)) << where;
                    if (r == 0) {
                        ASSERT_EQ(u.vat, 0) << where << " discount " << d;
                    }
                    ++checked;
                }
                for (double pc : percents) {
                    auto u = CalculateTotalsWithDiscountWithPercantege(p, q, r, pc);
                    ASSERT_TRUE(balanced(u.net, u.vat, u.gross)) << where << " percent " << pc;
                    ASSERT_TRUE(std::isfinite(u.discount) && on_cents(u.discount)) << where;
                    if (r == 0) {
                        ASSERT_EQ(u.vat, 0) << where << " percent " << pc;
                    }
                    ++checked;
                }
            }
    // The grid gives 17 * 14 * 8 rows with 16 discounts or percentages each, 30464 in all; the
    // bound catches a list that was cut down or a loop that no longer runs.
    EXPECT_GT(checked, 10000);
}

// Sums of cent amounts stay cent amounts, where adding doubles drifts.
TEST(Cents, SumsAreExact) {
    const double rows[] = {20.16, 20.16, 20.16};
    double plain = 0;
    helpers::Cents sum;
    for (double r : rows) {
        plain += r;
        sum.add(r);
    }
    EXPECT_NE(plain, 60.48);  // the drift this guards against
    EXPECT_EQ(sum.value(), 60.48);
    EXPECT_EQ(sum, helpers::Cents::FromCents(6048));
    EXPECT_EQ(AddCents(0.1, 0.2), 0.3);
    sum.subtract(60.48);
    EXPECT_EQ(sum, helpers::Cents{});
    EXPECT_FALSE(std::signbit(sum.value()));
    // Going to cents and back follows the binary rule: 1.005 becomes 100 cents and then 1.00, not
    // the 101 cents of DecimalCents.
    for (double a : {1.005, 2.675, -2.675, 0.004, -0.004, 1e12, -99999.995})
        EXPECT_EQ(FromCents(ToCents(a)), RoundTwoDecimal(a)) << a;
}

}  // namespace
}  // namespace tolva::helpers
