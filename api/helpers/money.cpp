#include "api/helpers/money.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace tolva::helpers {
namespace {

double R(double a) {
    double r = std::round(a * 100) / 100;
    return r == 0 ? 0.0 : r;  // no negative zero in answers
}

// Whether an amount is held in whole cents (DecimalCents). One beyond is no
// amount the API accepts: it is kept as a double, so that the bounds
// validation refuses it instead of a 0 passing.
bool InCents(double amount) {
    return std::fabs(amount) <= 1e15;
}

// A balanced row of an undiscounted net0 and its VAT: the net at its decimal
// cents, the gross the sum of the two parts.
Totals Undiscounted(double net0, double vat0) {
    if (!InCents(net0)) return {R(net0), R(vat0), R(net0 + vat0)};
    const int64_t net = DecimalCents(net0);
    const int64_t vat = ToCents(vat0);
    return {FromCents(net), FromCents(vat), FromCents(net + vat)};
}

// Splits a discounted gross into VAT and net. The formula derives both net
// and VAT from the gross; rounded separately they can miss the rounded gross
// by a cent, so the net takes the remainder. Keeping the VAT as computed
// keeps a zero-rate row's VAT at exactly 0.
Totals SplitGross(double gross0, double quantity, double vatrate) {
    double net0 = quantity * ((gross0 / quantity) / (vatrate / 100 + 1));
    double gross = R(gross0);
    double vat = R(gross0 - net0);
    return {R(gross - vat), vat, gross};
}

}  // namespace

std::expected<void, std::string> CheckAmount(std::string_view field, double value) {
    if (std::isfinite(value) && std::fabs(value) <= kAmountLimit) return {};
    return std::unexpected(std::string(field) + " must be a number between -1000000000000 and 1000000000000");
}

double RoundTwoDecimal(double amount) {
    return R(amount);
}

double RoundNearestTwoDecimal(double amount) {
    return R(amount);
}

int64_t ToCents(double amount) {
    return std::llround(amount * 100);
}

double FromCents(int64_t cents) {
    return static_cast<double>(cents) / 100;
}

double AddCents(double a, double b) {
    return FromCents(ToCents(a) + ToCents(b));
}

int64_t DecimalCents(double amount) {
    if (!(std::fabs(amount) <= 1e15)) return 0;  // NaN too
    // Fixed notation, shortest round trip: at most 17 significant digits.
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, std::fabs(amount), std::chars_format::fixed);
    if (ec != std::errc{}) return ToCents(amount);
    int64_t cents = 0;
    int fraction = -1;  // digits read after the point
    bool up = false;
    for (const char* p = text; p != end; ++p) {
        if (*p == '.') {
            fraction = 0;
            continue;
        }
        if (fraction >= 2) {  // the first digit past the cents decides
            up = *p >= '5';
            break;
        }
        cents = cents * 10 + (*p - '0');
        if (fraction >= 0) ++fraction;
    }
    for (int i = std::max(fraction, 0); i < 2; ++i) cents *= 10;
    if (up) ++cents;
    return amount < 0 ? -cents : cents;
}

int64_t PercentOfCents(int64_t cents, double ratePercent) {
    if (!std::isfinite(ratePercent)) return 0;
    constexpr __int128 kRateUnits = 10000;  // a percent in units of 1/10000
    const double units = std::round(ratePercent * static_cast<double>(kRateUnits));
    if (!(std::fabs(units) <= 1e18)) return 0;
    const __int128 product = static_cast<__int128>(cents) * static_cast<__int128>(units);
    const __int128 whole = 100 * kRateUnits;
    const __int128 magnitude = product < 0 ? -product : product;
    __int128 result = (magnitude + whole / 2) / whole;
    if (product < 0) result = -result;
    constexpr auto kMax = std::numeric_limits<int64_t>::max();
    if (result > kMax || result < -kMax) return 0;
    return static_cast<int64_t>(result);
}

PriceData GetPriceData(double price, double vatrate) {
    if (!InCents(price) || !(std::fabs(vatrate) <= 1e6)) {
        const double gross = R((vatrate / 100 + 1) * price);
        return {vatrate == 0 ? 0 : R(gross - price), gross};
    }
    const int64_t net = DecimalCents(price);
    // At a zero rate there is no tax, only the price taken to the cent.
    if (vatrate == 0) return {0, FromCents(net)};
    const int64_t vat = PercentOfCents(net, vatrate);
    return {FromCents(vat), FromCents(net + vat)};
}

Totals CalculateTotalsWithoutDiscount(double price, double quantity, double vatrate) {
    double net0 = price * quantity;
    return Undiscounted(net0, GetPriceData(net0, vatrate).vat);
}

Totals CalculateTotalsWithDiscount(double price, double quantity, double vatrate, double discount) {
    double net0 = price * quantity;
    double vat0 = GetPriceData(net0, vatrate).vat;
    if (!(discount > 0)) return Undiscounted(net0, vat0);
    // No quantity, nothing to discount (the split divides by the quantity).
    if (quantity == 0) return {};
    return SplitGross(vat0 + net0 - discount, quantity, vatrate);
}

DiscountTotals CalculateTotalsWithDiscountWithPercantege(double price, double quantity, double vatrate,
                                                         double discountPercentage) {
    double net0 = price * quantity;
    double vat0 = GetPriceData(net0, vatrate).vat;
    double total0 = vat0 + net0;
    if (!(discountPercentage > 0)) {
        Totals t = Undiscounted(net0, vat0);
        return {t.net, t.vat, 0, t.gross};
    }
    if (quantity == 0) return {};
    double gross0 = total0 / (discountPercentage / 100 + 1);
    Totals t = SplitGross(gross0, quantity, vatrate);
    return {t.net, t.vat, R(total0 - gross0), t.gross};
}

}  // namespace tolva::helpers
