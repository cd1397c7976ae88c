// The withholding tax report of a month, per employee, from the stored lines
// of the confirmed payroll runs (stores nothing; sums in exact cents), and
// the route that prepares the month's BIR 1601-C.
#include <array>
#include <tuple>

#include "api/payroll/payroll_data.h"
#include "api/services/core/company_record.h"
#include "api/services/forms/form_builders.h"
#include "api/services/payroll/contribution_reports.h"
#include "api/services/payroll/contribution_reports_internal.h"

namespace tolva::services::contribution_reports {
namespace {

struct WithHoldingTaxReport {
    ::tolva::services::Staff Staff;
    double Compensation = 0;
    double Deminimis = 0;
    double SSSContribution = 0;
    double PhilHealthContribution = 0;
    double PagIbigContribution = 0;
    double TotalContributions = 0;
    double WTTax = 0;
    double HolidayOvertimeTotal = 0;  // not summed here
    payroll::PayrollData PayrollData;
};

}  // namespace
}  // namespace tolva::services::contribution_reports

template <>
struct tolva::db::Table<tolva::services::contribution_reports::WithHoldingTaxReport> {
    using R = tolva::services::contribution_reports::WithHoldingTaxReport;
    static constexpr auto fields = std::tuple{field("staff", &R::Staff),
                                              field("compensation", &R::Compensation),
                                              field("deminimis", &R::Deminimis),
                                              field("sss_contribution", &R::SSSContribution),
                                              field("phil_health_contribution", &R::PhilHealthContribution),
                                              field("pag_ibig_contribution", &R::PagIbigContribution),
                                              field("total_contributions", &R::TotalContributions),
                                              field("withholding_tax", &R::WTTax),
                                              field("holiday_overtime_total", &R::HolidayOvertimeTotal),
                                              field("payroll_data", &R::PayrollData)};
};

namespace tolva::services::contribution_reports {
namespace {

using helpers::Cents;
using payroll::PayrollData;

// The calculator's amounts that the report sums over an employee's lines;
// the absence and leave figures stay those of the first line.
constexpr std::array kSummedData = {
    &PayrollData::GrossPay,
    &PayrollData::Compensation,
    &PayrollData::WithHoldingTax,
    &PayrollData::TaxableIncome,
    &PayrollData::NetPay,
    &PayrollData::SSSEC,
    &PayrollData::SSSEE,
    &PayrollData::SSSER,
    &PayrollData::SSSEEMPF,
    &PayrollData::SSSERMPF,
    &PayrollData::PhilHealthEE,
    &PayrollData::PhilHealthER,
    &PayrollData::PagIbigEE,
    &PayrollData::PagIbigER,
    &PayrollData::ERunemploymentInsurance,
    &PayrollData::EEunemploymentInsurance,
    &PayrollData::SocialTax,
    &PayrollData::FundedPension,
};

struct Sums {
    ::tolva::services::Staff staff;
    Cents compensation, deminimis, sss, philhealth, pagibig, tax;
    bool first = true;
    PayrollData data;  // the first line's
    std::array<Cents, kSummedData.size()> data_sums;
};

void AddLine(Sums& row, const TimeActivitySummarized& line) {
    row.compensation.add(line.Compensation);
    row.deminimis.add(line.Deminimis);
    row.sss.add(line.SSSEE).add(line.SSSEEMPF);
    row.philhealth.add(line.PhilHealthEE);
    row.pagibig.add(line.PagIbigEE);
    // What was withheld: a minimum-wage earner's pay is exempt, yet the
    // benefits the run taxed are not.
    row.tax.add(line.WithHoldingTax);
    // A text that does not decode leaves what it could not give at 0.
    PayrollData data;
    (void)payroll::DecodePayrollData(line.PayrollDataJSON, data);
    if (row.first) {
        row.data = data;
        row.first = false;
    }
    for (size_t i = 0; i < kSummedData.size(); ++i) row.data_sums[i].add(data.*kSummedData[i]);
}

db::Result<std::vector<WithHoldingTaxReport>> withholdingReport(crud::Call& call) {
    const auto period = TRY(PathPeriod(call.req));
    const auto read = TRY(ConfirmedLines(call.c, period));
    auto sums = PerEmployee<Sums>(read.lines, AddLine);
    std::vector<WithHoldingTaxReport> rows;
    rows.reserve(sums.size());
    for (auto& s : sums) {
        WithHoldingTaxReport row;
        row.Staff = std::move(s.staff);
        row.Compensation = s.compensation.value();
        row.Deminimis = s.deminimis.value();
        row.SSSContribution = s.sss.value();
        row.PhilHealthContribution = s.philhealth.value();
        row.PagIbigContribution = s.pagibig.value();
        row.TotalContributions = (s.sss + s.philhealth + s.pagibig).value();
        row.WTTax = s.tax.value();
        row.PayrollData = s.data;
        for (size_t i = 0; i < kSummedData.size(); ++i)
            row.PayrollData.*kSummedData[i] = s.data_sums[i].value();
        rows.push_back(std::move(row));
    }
    return rows;
}

// Preparing the 1601-C stores a report record: it asks the right to add one
// on its route's entity, although it is a GET route.
struct Bir1601cRoute {
    static constexpr std::string_view path = "/reports/PH-BIR-1601C";
    static constexpr auto checks_rights = crud::Create;
};

db::Status reportBir1601c(crud::Call& call) {
    const auto period = TRY(PathPeriod(call.req));
    // An empty table is an empty profile; a read that fails is answered.
    auto row = TRY(db::first<Company>(call.c));
    const Company company = row ? std::move(*row) : Company{};
    // The tax forms' builder of the month, as GET /reports runs it.
    return BuildBIR1601C(call.c, company, ReportReq{.Year = period.year, .Month = period.month});
}

}  // namespace

void RouteWithholding(api::Router& r) {
    crud::Route<RouteCheckOnly<"/reports/withholdingtax">, crud::Action::List, withholdingReport>(
        r, "GET", "/reports/withholdingtax/{year:[0-9]+}/{month:[0-9]+}", api::Effect::Reads);
    crud::Route<Bir1601cRoute, crud::Action::Create, reportBir1601c>(
        r, "GET", "/reports/PH-BIR-1601C/{year:[0-9]+}/{month:[0-9]+}");
}

}  // namespace tolva::services::contribution_reports
