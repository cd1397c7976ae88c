// How one payroll line's benefits stand for the income tax: the one reading
// that the certificates (2316), the monthly return (1601-C) and through the
// certificates the alphalist share, so that each shows as taxable exactly
// what the run taxed.
//
// The run taxes a line's de minimis of taxable groups (TaxableOtherIncome)
// and the part of its other benefits, de minimis and thirteenth-month pay
// together, above the company's yearly limitation (TaxedOtherIncome). That
// part is counted against the thirteenth-month pay first, the de minimis
// after it.
//
//   helpers::Cents exempt13, exemptDm, taxed, groups;
//   auto b = payroll::BenefitsOf(l.AdditionalPay, l.Deminimis, l.TaxableOtherIncome, l.TaxedOtherIncome);
#pragma once

#include <algorithm>

#include "api/helpers/cents.h"

namespace tolva::payroll {

struct Benefits {
    helpers::Cents exempt_thirteenth;  // thirteenth-month pay within the limitation
    helpers::Cents exempt_deminimis;   // de minimis of non-taxable groups within it
    helpers::Cents above_limitation;   // taxed as above the limitation
    helpers::Cents taxable_groups;     // de minimis of taxable groups
};

inline Benefits BenefitsOf(double additional_pay, double deminimis, double taxable_other,
                           double taxed_other) {
    using helpers::Cents;
    const Cents thirteenth = Cents::Of(additional_pay), groups = Cents::Of(taxable_other);
    const Cents taxed = Cents::Of(taxed_other);
    const Cents taxed_thirteenth = std::min(std::max(taxed, Cents{}), std::max(thirteenth, Cents{}));
    return {.exempt_thirteenth = thirteenth - taxed_thirteenth,
            .exempt_deminimis = Cents::Of(deminimis) - groups - (taxed - taxed_thirteenth),
            .above_limitation = taxed,
            .taxable_groups = groups};
}

}  // namespace tolva::payroll
