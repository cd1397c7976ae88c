// What an employee record adds to the employee's year for the income tax
// (api/payroll/annual_tax.h): read in one place for the certificate (2316)
// and the year-end reconciliation.
#pragma once

#include "api/payroll/annual_tax.h"
#include "api/services/staff/staff_record.h"

namespace tolva::services {

inline payroll::YearEmployee YearEmployeeOf(const Staff& s) {
    return {.minimum_wage = s.MinimumSalary == 1,
            .prev_taxable_comp_income = s.PrevEmployerTaxableCompIncome,
            .prev_taxes_withheld = s.PrevEmployerTaxesWithheld};
}

}  // namespace tolva::services
