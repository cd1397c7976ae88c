// What an employee record adds to the employee's year for the income tax
// (api/payroll/annual_tax.h): read in one place for the certificate (2316),
// the year-end reconciliation, the alphalist and the run's benefit
// limitation.
#pragma once

#include "api/payroll/annual_tax.h"
#include "api/services/staff/staff_record.h"

namespace tolva::services {

// Whether the record's previous employer is one of `year`.
inline bool PreviousEmploymentCounts(const Staff& s, int year) {
    return payroll::PreviousEmploymentCountsIn(s.PrevEmploymentFrom, s.PrevEmploymentTo, year);
}

inline payroll::YearEmployee YearEmployeeOf(const Staff& s, int year) {
    payroll::YearEmployee who{.minimum_wage = s.MinimumSalary == 1};
    if (!PreviousEmploymentCounts(s, year)) return who;
    who.prev_taxable_comp_income = s.PrevEmployerTaxableCompIncome;
    who.prev_taxes_withheld = s.PrevEmployerTaxesWithheld;
    return who;
}

}  // namespace tolva::services
