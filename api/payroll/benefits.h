// The one rule of how benefits stand for the income tax, read by the run
// (which taxes them), the certificates (2316), the monthly return (1601-C)
// and through the certificates the alphalist, so that each shows as taxable
// exactly what the run taxed.
//
// A de minimis benefit of a non-taxable group is exempt up to its own
// ceiling (the employee's allowance limit for the group, per month or per
// year as the group's type says); only its excess over that ceiling counts,
// with the thirteenth-month pay, among the other benefits against the
// yearly limitation (90,000), which is one per employee and year and so
// also holds what the previous employer left untaxed. De minimis of taxable
// groups are taxable whole.
//
//   auto now = payroll::ExcessOverCeiling(limit, given_before, given_now);
//   auto taxed = payroll::TaxedAboveLimitation(limit90k, counted_before, thirteenth + excess);
//   auto b = payroll::BenefitsOf(l.AdditionalPay, l.Deminimis, l.TaxableOtherIncome, l.TaxedOtherIncome,
//                                l.DeminimisExcess);
#pragma once

#include <algorithm>

#include "api/helpers/cents.h"

namespace tolva::payroll {

// The part of `now` that lies above a de minimis ceiling once `before` of
// the same ceiling's period was given: the excess the period reaches minus
// what it had reached.
inline helpers::Cents ExcessOverCeiling(helpers::Cents ceiling, helpers::Cents before, helpers::Cents now) {
    const helpers::Cents zero;
    const helpers::Cents ceil = std::max(ceiling, zero);
    return std::max(before + now - ceil, zero) - std::max(before - ceil, zero);
}

// The part of this line's benefits counted against the yearly limitation
// (`now`) that lies above it, once `before` was counted in the year (this
// employer's earlier lines and the previous employer's). A limitation of 0
// or less sets no limit.
inline helpers::Cents TaxedAboveLimitation(helpers::Cents limitation, helpers::Cents before,
                                           helpers::Cents now) {
    const helpers::Cents zero;
    if (!limitation.positive() || !now.positive()) return zero;
    return std::min(now, std::max(before + now - limitation, zero));
}

struct Benefits {
    helpers::Cents exempt_other;      // thirteenth-month pay and other benefits within the limitation
    helpers::Cents exempt_deminimis;  // de minimis of non-taxable groups within their own ceilings
    helpers::Cents above_limitation;  // taxed as above the limitation
    helpers::Cents taxable_groups;    // de minimis of taxable groups
};

// How one stored line's benefits split. A line stored before the excess
// was kept (excess 0) taxed de minimis pooled with the thirteenth-month
// pay: what it taxed beyond that pay is read as such an excess.
inline Benefits BenefitsOf(double additional_pay, double deminimis, double taxable_other, double taxed_other,
                           double deminimis_excess) {
    using helpers::Cents;
    const Cents zero;
    const Cents thirteenth = Cents::Of(additional_pay), groups = Cents::Of(taxable_other);
    const Cents taxed = Cents::Of(taxed_other);
    const Cents untaxed_groups = Cents::Of(deminimis) - groups;
    const Cents excess =
        std::min(std::max({Cents::Of(deminimis_excess), taxed - thirteenth, zero}), std::max(untaxed_groups, zero));
    return {.exempt_other = thirteenth + excess - taxed,
            .exempt_deminimis = untaxed_groups - excess,
            .above_limitation = taxed,
            .taxable_groups = groups};
}

}  // namespace tolva::payroll
