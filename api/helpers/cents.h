// Sums of money in exact cents: each amount counts as its whole cents,
// rounded half away from zero, and the cents add up as integers, so that no
// answer shows 60.480000000000004 and an account whose debits equal its
// credits nets to exactly 0.
//
//     helpers::Cents total;
//     for (const auto& row : rows) total.add(row.Amount);
//     out.Total = total.value();
//
// An amount that is not finite or lies beyond 1e15 either way (the API takes
// none above 1e12; only a write behind its back stores one) counts as 0, so
// that no sum becomes infinite. The sum is held in 128 bits: it cannot wrap.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolva::helpers {

// The largest amount either way that a sum counts.
inline constexpr double kCountedAmountLimit = 1e15;

class Cents {
  public:
    Cents() = default;

    // One amount in whole cents, rounded as SQLite's round() does (half away
    // from zero, on the same product), so that sums in C++ and in SQL agree.
    static Cents Of(double amount) {
        Cents c;
        if (!(std::fabs(amount) <= kCountedAmountLimit)) return c;  // NaN too
        const double r = amount * 100;
        c.n_ = r < 0 ? -static_cast<int64_t>(-r + 0.5) : static_cast<int64_t>(r + 0.5);
        return c;
    }
    // A number of cents already counted (a sum read from SQL).
    static Cents FromCents(int64_t cents) {
        Cents c;
        c.n_ = cents;
        return c;
    }

    Cents& add(double amount) { return *this += Of(amount); }
    Cents& subtract(double amount) { return *this -= Of(amount); }

    // The sum as an amount: the double nearest to its decimal value.
    double value() const { return static_cast<double>(n_) / 100.0; }
    bool positive() const { return n_ > 0; }
    bool negative() const { return n_ < 0; }
    friend bool operator==(const Cents&, const Cents&) = default;
    friend auto operator<=>(const Cents& a, const Cents& b) { return a.n_ <=> b.n_; }

    Cents& operator+=(const Cents& o) {
        n_ += o.n_;
        return *this;
    }
    Cents& operator-=(const Cents& o) {
        n_ -= o.n_;
        return *this;
    }
    friend Cents operator+(Cents a, const Cents& b) { return a += b; }
    friend Cents operator-(Cents a, const Cents& b) { return a -= b; }
    Cents operator-() const { return Cents{} - *this; }
    // An amount taken a whole number of times (months of a monthly amount).
    friend Cents operator*(Cents a, int64_t times) {
        a.n_ *= times;
        return a;
    }

  private:
    __int128 n_ = 0;
};

// SQL text of a stored amount as the whole cents it counts for (an integer
// expression, 0 for NULL and beyond the limit), to be summed with sum(),
// which fails rather than wraps on an overflow.
std::string CentsSql(std::string_view amount);

}  // namespace tolva::helpers
