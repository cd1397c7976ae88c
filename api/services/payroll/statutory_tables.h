// What other services use of the Philippine statutory tables: the lookups
// of the payroll runs on the company database, the built-in rows and the
// default-data steps of a new company, and the outdated-table checks.
//
// The database lookups select a bracket as the in-memory ones of
// api/payroll/brackets.h do (the live row with the greatest range start at
// or below the amount, the lower id on a tie) and compute with the same
// functions, so the draft of a run and the recalculation within its month
// agree. No bracket gives the amounts 0; a failed read is an error, never
// taken for no bracket (a payroll without SSS on a storage fault).
//
//   auto sss = TRY(GetSSContributions(c, 18'000));   // payroll::SssAmounts
//   auto tax = TRY(GetWithHoldingTax(c, "SM", 20'000));  // 1604.10
//   auto annual = GetRequiredAnnualIncomeTax(c, 400'000.03);  // 22500.006, or an error
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/database.h"
#include "api/payroll/brackets.h"
#include "api/services/payroll/statutory_records.h"

namespace tolva::services {

// --- lookups on the database (the recalculation within a month, the annual tax)

// The five amounts of the SSS bracket of a month's compensation, unrounded.
db::Result<payroll::SssAmounts> GetSSContributions(db::Conn& c, double compensation);
// PhilHealth shares of a month's basic pay, at `percentage_float` when it is
// above 0, else at the whole-number `percentage` (as in memory).
db::Result<payroll::Shares> GetPhilHealthContributions(db::Conn& c, double basic_pay);
db::Result<payroll::Shares> GetPagIbigContributions(db::Conn& c, double compensation);
// The tax of one pay period's taxable compensation for salary type `type`
// ("D", "W", "SM", "M"; any other gives 0).
db::Result<double> GetWithHoldingTax(db::Conn& c, std::string_view type, double taxable);
// The annual income tax, unrounded; a not-found error when no bracket holds
// the income.
db::Result<double> GetRequiredAnnualIncomeTax(db::Conn& c, double income);

// Every live row, greatest range start first, then by id (all salary types
// for withholding).
db::Result<std::vector<SSContribution>> GetSSContributionsList(db::Conn& c);
db::Result<std::vector<PhilHealth>> GetPhilHealthList(db::Conn& c);
db::Result<std::vector<PhPagIbig>> GetPagIbigList(db::Conn& c);
db::Result<std::vector<WithHoldingTax>> GetWithHoldingTaxList(db::Conn& c);
// The live annual income-tax brackets, in the same order (the year-end
// reconciliation, api/payroll/annual_tax.h).
db::Result<std::vector<payroll::IncomeTaxBracket>> GetIncomeTaxBrackets(db::Conn& c);

// The four tables of a payroll computation, read once, for the in-memory
// lookups (rows as the lists above give them).
db::Result<payroll::TimeActivityCalculator> LoadTimeActivityCalculator(db::Conn& c);
payroll::TimeActivityCalculator MakeTimeActivityCalculator(const std::vector<SSContribution>& sss,
                                                           const std::vector<PhilHealth>& philhealth,
                                                           const std::vector<PhPagIbig>& pagibig,
                                                           const std::vector<WithHoldingTax>& withholding);

// Over every stored row, soft-deleted ones included: the greatest employee
// SSS contribution, half the greatest PhilHealth premium, the greatest
// Pag-IBIG share. 0 for an empty table.
db::Result<double> GetMaxSSSEmployeeContribution(db::Conn& c);
db::Result<double> GetMaxPhilHealthEmployeeContribution(db::Conn& c);
db::Result<double> GetMaxPagIbigEmployeeContribution(db::Conn& c);

// --- built-in rows: fresh copies without identity (ID 0, no UUID)

std::vector<WithHoldingTax> GetDefaultWithholdingTaxes();  // 24 rows: D, W, SM, M
std::vector<IncomeTax> GetDefaultIncomeTaxes();            // 6 rows
// The household employers' schedule (50 rows) for exactly "HOUSEHOLD",
// else the regular one (53 rows).
std::vector<SSContribution> GetDefaultSSContributions(std::string_view business_type);
std::vector<PhPagIbig> GetDefaultPagIbigContributions();  // 2 rows
std::vector<PhilHealth> GetDefaultPhilHealth();           // 3 rows

// --- default data of a new company: for exactly "PH" all rows of the table
// or none; any other country stores nothing and is no error. The PhilHealth
// rows are stored by the country step (InsertDefaultPhilHealth, inside its
// transaction).

db::Status InsertDefaultWithholdingTaxes(db::Database& database, const std::string& country,
                                         const std::string& business_type);
db::Status InsertDefaultSSContributions(db::Database& database, const std::string& country,
                                        const std::string& business_type);
db::Status InsertDefaultPagIbigContributions(db::Database& database, const std::string& country,
                                             const std::string& business_type);
db::Status InsertDefaultIncomeTaxes(db::Database& database, const std::string& country,
                                    const std::string& business_type);
db::Status InsertDefaultPhilHealth(db::Conn& c);

// --- the outdated-table checks: true when a built-in row has no stored live
// row equal to it in every compared field (the SSS schedule of the open
// account's business type).

db::Result<bool> SSContributionsOutdated(db::Conn& c);
db::Result<bool> PhilHealthOutdated(db::Conn& c);
db::Result<bool> WithholdingTaxesOutdated(db::Conn& c);
db::Result<bool> IncomeTaxesOutdated(db::Conn& c);

}  // namespace tolva::services
