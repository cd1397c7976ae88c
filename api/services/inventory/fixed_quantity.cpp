#include "api/services/inventory/fixed_quantity.h"

#include <cmath>
#include <cstdint>

#include "api/services/inventory/stock_movement.h"

namespace tolva::services {
namespace {

// Beyond any sum the bounded input reaches; keeps the conversion defined.
constexpr long double kLimit = 1e36L;

Fixed Scaled(long double v, long double scale) {
    const long double scaled = v * scale;
    if (!(std::fabs(scaled) < kLimit)) return 0;
    return static_cast<Fixed>(std::round(scaled));
}

// Exact while the count fits a double's mantissa; past that the whole part
// stays exact as far as a double can hold it.
double Unscaled(Fixed v, int64_t scale) {
    constexpr Fixed kExact = Fixed{1} << 53;
    if (v > -kExact && v < kExact) return static_cast<double>(v) / static_cast<double>(scale);
    return static_cast<double>(v / scale) + static_cast<double>(v % scale) / static_cast<double>(scale);
}

}  // namespace

Fixed ToMicro(double quantity) {
    // While the product fits a double's mantissa it is rounded as a double,
    // so 0.0000005 gives 1 as written; beyond that the double has lost whole
    // millionths and the wider product keeps them.
    const double scaled = quantity * kQuantityScale;
    if (std::fabs(scaled) < 0x1p53) return std::llround(scaled);
    return Scaled(quantity, kQuantityScale);
}
Fixed ToCents(double amount) {
    return Scaled(amount, 100);
}
double FromMicro(Fixed micro) {
    return Unscaled(micro, static_cast<int64_t>(kQuantityScale));
}
double FromCents(Fixed cents) {
    return Unscaled(cents, 100);
}

}  // namespace tolva::services
