// Rounding of the payroll figures: half away from zero, never a negative
// zero, and 0 for a value that is not finite, so that no NaN or infinity can
// reach a line.
#pragma once

#include <cmath>

namespace tolva::payroll {

inline double RoundTo(double a, double scale) {
    if (!std::isfinite(a)) return 0;
    const double r = std::round(a * scale) / scale;
    return std::isfinite(r) && r != 0 ? r : 0.0;
}

// To cents.
inline double Round2(double a) {
    return RoundTo(a, 100);
}

// To one decimal (hours of absence and tardiness).
inline double Round1(double a) {
    return RoundTo(a, 10);
}

// a / b, or 0 when b is 0 (or the quotient is not finite).
inline double DivideOrZero(double a, double b) {
    if (b == 0) return 0;
    const double q = a / b;
    return std::isfinite(q) ? q : 0;
}

}  // namespace tolva::payroll
