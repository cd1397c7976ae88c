// GET /payroll/annualincometax/{year}: the year-end income tax
// reconciliation (api/payroll/annual_tax.h) over the stored lines of the
// confirmed runs that end in the year and the previous employer's figures of
// each employee's record, against the company's annual income-tax table: the
// same figures as the employee's 2316 of the year. Reads only.
#include <charconv>
#include <unordered_map>

#include "api/helpers/log.h"
#include "api/payroll/annual_tax.h"
#include "api/services/crud.h"
#include "api/services/payroll/payroll_routes.h"
#include "api/services/payroll/run_queries.h"
#include "api/services/payroll/statutory_tables.h"
#include "api/services/payroll/year_employee.h"

namespace tolva::services {

// One employee's year (answer rows, not stored).
struct AnnualIncomeTax {
    ::tolva::services::Staff Employee;
    double Salary = 0;
    double Tax = 0;
    double TaxableIncome = 0;
    double PrevEmployerTaxableIncome = 0;
    double PrevEmployerTaxesWithheld = 0;
    double RequiredTax = 0;
    double Adjustment = 0;
};

}  // namespace tolva::services

// The field names here are the keys of the answer. There is no table name, column type or index,
// since the rows are built for each request and never stored.
template <>
struct tolva::db::Table<tolva::services::AnnualIncomeTax> {
    using A = tolva::services::AnnualIncomeTax;
    static constexpr auto fields =
        std::tuple{field("staff", &A::Employee),
                   field("salary", &A::Salary),
                   field("tax", &A::Tax),
                   field("taxable_income", &A::TaxableIncome),
                   field("prev_employer_taxable_income", &A::PrevEmployerTaxableIncome),
                   field("prev_employer_taxes_withheld", &A::PrevEmployerTaxesWithheld),
                   field("required_tax", &A::RequiredTax),
                   field("adjustment", &A::Adjustment)};
};

namespace tolva::services {
namespace {

constexpr int kLastYear = 9999;

// The number must use up the whole text and lie from 0 to 9999. "2024" gives 2024, "10000" parses
// but fails the bound, and "99999999999" overflows int, which from_chars reports in `ec`. Each
// failure answers the same text.
db::Result<int> pathYear(const api::Request& req) {
    const std::string text = req.var("year");
    int year = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), year);
    if (ec != std::errc() || end != text.data() + text.size() || year < 0 || year > kLastYear)
        return crud::Fail("Year is out of range");
    return year;
}

// Reads the year's runs and their lines, regroups the lines under their run, then hands runs,
// employee records and tax table to ReconcileAnnualIncomeTax, which works out the figures. What is
// left here is matching its rows back to the employees.
db::Result<std::vector<AnnualIncomeTax>> annualIncomeTax(crud::Call& call) {
    const int year = TRY(pathYear(call.req));
    const auto ids = TRY(GetByYear(call.c, year));
    // A year without runs answers an empty list before the lines or the tax table are read, so a
    // failing read of either cannot turn it into an error.
    if (ids.empty()) return std::vector<AnnualIncomeTax>{};
    const auto runs = TRY(GetByIdArray(call.c, ids));
    auto lines = GetRunLines(call.c, ids);
    if (!lines) {
        // The cause goes to the log alone; the caller gets a fixed text, unlike the TRY reads
        // around it, which pass their own error on.
        helpers::PrintError("Annual income tax ", year, ": lines not read: ", lines.error());
        return crud::Fail("Payroll summary not found");
    }

    // The runs newest first, as GetByYear gives them, each with its lines.
    std::vector<payroll::AnnualRun> annual(ids.size());
    // Run id to position in `annual`. With ids {31, 28}, run 28 fills annual[1] in whatever order
    // GetByIdArray returns the runs, so the order of `ids` is kept.
    std::unordered_map<int64_t, size_t> at;
    for (size_t i = 0; i < ids.size(); ++i) at[ids[i]] = i;
    for (const Payroll& p : runs) {
        payroll::AnnualRun& r = annual[at.at(p.ID)];
        r.DateEnd = p.DateEnd;
        r.MonthCovered = p.MonthCovered;
        r.Confirmed = p.Confirmed;
    }
    // The pointers lead into `*lines`, so `lines` must stay alive and unchanged until the answer
    // rows are copied below.
    std::unordered_map<int64_t, const Staff*> employees;  // the record joined to each employee's first line
    std::unordered_map<int64_t, payroll::YearEmployee> records;
    for (const TimeActivitySummarized& l : *lines) {
        // This uses find because operator[] would insert position 0 for an unknown run and book
        // the line under the first one.
        auto run = at.find(l.PayrollID);
        if (run == at.end()) continue;
        annual[run->second].lines.push_back({.StaffID = l.StaffID,
                                             .GrossPay = l.GrossPay,
                                             .figures = {.Compensation = l.Compensation,
                                                         .AdditionalPay = l.AdditionalPay,
                                                         .Deminimis = l.Deminimis,
                                                         .SSSEE = l.SSSEE,
                                                         .PhilHealthEE = l.PhilHealthEE,
                                                         .PagIbigEE = l.PagIbigEE,
                                                         .SSSEEMPF = l.SSSEEMPF,
                                                         .WithHoldingTax = l.WithHoldingTax,
                                                         .HolidayPay = l.HolidayPay,
                                                         .OTPay = l.OTPay,
                                                         .TaxableOtherIncome = l.TaxableOtherIncome,
                                                         .TaxedOtherIncome = l.TaxedOtherIncome,
                                                         .DeminimisExcess = l.DeminimisExcess}});
        // Only an employee's first line inserts, so YearEmployeeOf runs once per employee and both
        // maps hold the same ids.
        if (employees.try_emplace(l.StaffID, &l.Staff).second)
            records.emplace(l.StaffID, YearEmployeeOf(l.Staff, year));
    }

    const auto table = TRY(GetIncomeTaxBrackets(call.c));
    std::vector<AnnualIncomeTax> out;
    for (const auto& row : payroll::ReconcileAnnualIncomeTax(year, annual, records, table)) {
        // Values go to the members of AnnualIncomeTax by position, and all but the first are
        // doubles, so a swapped pair would still compile. `at` throws for an employee without a
        // line.
        out.push_back({*employees.at(row.StaffID), row.Salary, row.Tax, row.TaxableIncome,
                       row.PrevEmployerTaxableIncome, row.PrevEmployerTaxesWithheld, row.RequiredTax,
                       row.Adjustment});
    }
    return out;
}

}  // namespace

namespace payroll_routes {

// The pattern lets through digits alone but any number of them, which is why pathYear still tests
// the range.
void RouteAnnualIncomeTax(api::Router& r) {
    crud::Route<crud::Report<"/payroll">, crud::Action::List, annualIncomeTax>(
        r, "GET", "/payroll/annualincometax/{year:[0-9]+}", api::Effect::Reads);
}

}  // namespace payroll_routes
}  // namespace tolva::services
