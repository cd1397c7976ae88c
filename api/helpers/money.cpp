#include "api/helpers/money.h"

#include <cmath>

namespace tolva::helpers {
namespace {

double R(double a) {
    double r = std::round(a * 100) / 100;
    return r == 0 ? 0.0 : r;  // no negative zero in answers
}

// Rounds net0 + vat0 to a balanced row. The gross is the sum of the two
// rounded parts: rounding net0 + vat0 on its own gives a cent more when net0
// lies on a half cent that its own rounding took down (1.005 rounds to 1.00
// while 1.005 + 0.12 rounds to 1.13).
Totals Undiscounted(double net0, double vat0) {
    double net = R(net0);
    double vat = R(vat0);
    return {net, vat, R(net + vat)};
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

PriceData GetPriceData(double price, double vatrate) {
    double gross = R((vatrate / 100 + 1) * price);
    // At a zero rate gross - price is only the rounding of a price on a half
    // cent, not tax.
    if (vatrate == 0) return {0, gross};
    return {R(gross - price), gross};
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
