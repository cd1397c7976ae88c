// Money: floating-point amounts rounded half away from zero to cents,
// R(a) = round(a * 100) / 100, at each step. Every row total given here
// balances at cents: net + VAT = gross. Rates and discount percentages are
// percentages (12 means 12 %).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tolva::helpers {

// Every money amount and quantity taken from outside is finite and at most
// this in absolute value, so that sums and totals of them stay finite.
inline constexpr double kAmountLimit = 1e12;

// The validation of one such value: "<field> must be a number between
// -1000000000000 and 1000000000000" when it is not finite or beyond the limit.
std::expected<void, std::string> CheckAmount(std::string_view field, double value);

double RoundTwoDecimal(double amount);
double RoundNearestTwoDecimal(double amount);

// Whole cents. Amounts posted, stored or summed go through integer cents, so
// that a sum of cent amounts is itself a cent amount (0.1 + 0.2 gives 0.3, not
// 0.30000000000000004); running sums use helpers::Cents (cents.h). ToCents rounds as R does;
// FromCents(ToCents(a)) equals RoundTwoDecimal(a). For amounts within a few times kAmountLimit.
int64_t ToCents(double amount);
double FromCents(int64_t cents);
// R(a) + R(b), exact.
double AddCents(double a, double b);

// The cents of an amount's decimal value, rounded half away from zero: the
// decimal is the shortest one that reads back as the same double (100.5 *
// 0.01 is 1.005, whose cents are 101, where R gives the 100 of the binary
// 1.00499999...). 0 for an amount that is not finite or beyond 1e15.
int64_t DecimalCents(double amount);
// ratePercent % of an amount of cents, to the cent, rounded half away from
// zero in integers (the rate taken to 1/10000 of a percent). The one rule of
// every percentage tax of a row: VAT (GetPriceData) and expanded withholding.
int64_t PercentOfCents(int64_t cents, double ratePercent);

struct PriceData {
    double vat = 0;
    double gross = 0;
};

struct Totals {
    double net = 0;
    double vat = 0;
    double gross = 0;
};

struct DiscountTotals {
    double net = 0;
    double vat = 0;
    double discount = 0;
    double gross = 0;
};

// VAT = PercentOfCents of the price's decimal cents, gross = those cents +
// VAT; VAT 0 at a zero rate.
PriceData GetPriceData(double price, double vatrate);
Totals CalculateTotalsWithoutDiscount(double price, double quantity, double vatrate);
// The discount is an amount taken off the gross, VAT included.
Totals CalculateTotalsWithDiscount(double price, double quantity, double vatrate, double discount);
// The gross is divided by (1 + percentage): 10 % off a gross of 110 leaves 100.
DiscountTotals CalculateTotalsWithDiscountWithPercantege(double price, double quantity, double vatrate,
                                                         double discountPercentage);

}  // namespace tolva::helpers
