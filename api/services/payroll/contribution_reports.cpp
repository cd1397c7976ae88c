// The SSS, PhilHealth and Pag-IBIG reports of a month (and the SSS payments
// of a year), per employee, from the stored lines of the confirmed payroll
// runs. They store nothing; every sum is taken in exact cents.
#include "api/services/payroll/contribution_reports.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "api/helpers/log.h"
#include "api/services/payroll/contribution_reports_internal.h"
#include "api/services/payroll/run_queries.h"

namespace tolva::services::contribution_reports {
namespace {

using helpers::Cents;

// Turns the payroll lines of confirmed runs into contribution reports served by GET routes. Each
// handler takes the period from the path with PathPeriod, fetches the lines with ConfirmedLines,
// adds amounts up in Cents and converts to double only when a row is filled; a refusal from either
// of the first two steps ends the report through TRY. Rows are built with positional braces, so
// the member order of these structs must match those initialisers. The Table specialisations set
// the field names and stand before the handlers that need them.
struct SSContributionReport {
    ::tolva::services::Staff Staff;
    double ErContribution = 0;
    double EeContribution = 0;
    // SSSEC alone; it is not part of SSSPremium.
    double EcContribution = 0;
    // Employer plus employee share, provident fund parts included: 950.00 and 450.00 give 1400.00.
    double SSSPremium = 0;
};

struct SSPaymentReport {
    // 0 gathers the lines whose date names no month.
    int64_t Month = 0;
    // SSSER without the provident fund part, which has its own member here, while
    // SSContributionReport adds it to the employer share.
    double ErContribution = 0;
    double EcContribution = 0;
    double ErMandatoryProvidentFund = 0;
    double Total = 0;
};

struct PhilHealthReport {
    ::tolva::services::Staff Staff;
    // Basic pay less the adjustments of the runs read. The answer calls it monthly_basic, a name
    // set in Table and independent of this member's spelling.
    double MonhlyBasic = 0;
    double ErContribution = 0;
    double EeContribution = 0;
    double Total = 0;
};

// One entry of a run's adjustment_data.
struct RunAdjustment {
    int64_t EmployeeID = 0;
    double Adjustment = 0;
};

}  // namespace
}  // namespace tolva::services::contribution_reports

namespace reports = tolva::services::contribution_reports;

// A specialisation has to stand in a namespace that encloses db::Table, so the report namespace is
// closed above and reopened below.
template <>
struct tolva::db::Table<reports::SSContributionReport> {
    using R = reports::SSContributionReport;
    static constexpr auto fields =
        std::tuple{field("staff", &R::Staff), field("er_contribution", &R::ErContribution),
                   field("ee_contribution", &R::EeContribution), field("ec_contribution", &R::EcContribution),
                   field("sss_premium", &R::SSSPremium)};
};

template <>
struct tolva::db::Table<reports::SSPaymentReport> {
    using R = reports::SSPaymentReport;
    static constexpr auto fields =
        std::tuple{field("month", &R::Month), field("er_contribution", &R::ErContribution),
                   field("ec_contribution", &R::EcContribution),
                   field("er_mpf", &R::ErMandatoryProvidentFund), field("total", &R::Total)};
};

template <>
struct tolva::db::Table<reports::PhilHealthReport> {
    using R = reports::PhilHealthReport;
    static constexpr auto fields =
        std::tuple{field("staff", &R::Staff), field("monthly_basic", &R::MonhlyBasic),
                   field("er_contribution", &R::ErContribution), field("ee_contribution", &R::EeContribution),
                   field("total", &R::Total)};
};

template <>
struct tolva::db::Table<reports::PagIbigReport> {
    using R = reports::PagIbigReport;
    static constexpr auto fields =
        std::tuple{field("staff", &R::Staff), field("er_contribution", &R::ErContribution),
                   field("ee_contribution", &R::EeContribution)};
};

// Serves reading: json::decode in AdjustmentsOf fills the entries by these names.
template <>
struct tolva::db::Table<reports::RunAdjustment> {
    using R = reports::RunAdjustment;
    static constexpr auto fields =
        std::tuple{field("employee_id", &R::EmployeeID), field("adjustment", &R::Adjustment)};
};

namespace tolva::services::contribution_reports {
namespace {

// The month (1 to 12) of a year-month-day text; 0 when it names none.
int64_t MonthOfDate(std::string_view date) {
    // The length check comes first because the reads of positions 4 to 6 rely on it. The day and
    // the digits of the year are not looked at.
    if (date.size() < 7 || date[4] != '-') return 0;
    const char tens = date[5], ones = date[6];
    if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return 0;
    const int64_t month = (tens - '0') * 10 + (ones - '0');
    // "2024-03-15" gives 0 * 10 + 3 = 3; "2024-13-01" gives 13 and so 0.
    return month >= 1 && month <= 12 ? month : 0;
}

db::Result<std::vector<SSContributionReport>> sssReport(crud::Call& call) {
    const auto period = TRY(PathPeriod(call.req));
    const auto read = TRY(ConfirmedLines(call.c, period));
    // The lambda below adds just the amounts; staff is filled in by PerEmployee.
    struct Sums {
        ::tolva::services::Staff staff;
        Cents er, ee, ec;
    };
    auto sums = PerEmployee<Sums>(read.lines, [](Sums& row, const TimeActivitySummarized& line) {
        row.er.add(line.SSSER).add(line.SSSERMPF);
        row.ee.add(line.SSSEE).add(line.SSSEEMPF);
        row.ec.add(line.SSSEC);
    });
    std::vector<SSContributionReport> rows;
    rows.reserve(sums.size());
    // The premium is added in cents before the conversion: 0.10 and 0.20 make 0.30, where doubles
    // would give 0.30000000000000004. Staff is moved out, so sums is spent after this loop.
    for (auto& s : sums)
        rows.push_back({std::move(s.staff), s.er.value(), s.ee.value(), s.ec.value(), (s.er + s.ee).value()});
    return rows;
}

db::Result<std::vector<SSPaymentReport>> sssPaymentReport(crud::Call& call) {
    const auto period = TRY(PathPeriod(call.req, false));
    const auto read = TRY(ConfirmedLines(call.c, period));
    struct Sums {
        Cents er, ec, er_mpf;
    };
    // Ordered by key, so rows run from January on, with month 0 ahead of them if present. A month
    // without lines gets no row.
    std::map<int64_t, Sums> months;  // answered by month
    for (const auto& line : read.lines) {
        // The line's own date decides the month, and the first line of a month creates its zero
        // sums.
        Sums& m = months[MonthOfDate(line.Date)];
        m.er.add(line.SSSER);
        m.ec.add(line.SSSEC);
        m.er_mpf.add(line.SSSERMPF);
    }
    std::vector<SSPaymentReport> rows;
    for (const auto& [month, m] : months)
        rows.push_back(
            {month, m.er.value(), m.ec.value(), m.er_mpf.value(), (m.er + m.ec + m.er_mpf).value()});
    return rows;
}

// The adjustments of the runs summed per employee. A run whose list does not
// decode (an empty text too) adds nothing; a failed read of the runs leaves
// no adjustments.
std::unordered_map<int64_t, Cents> AdjustmentsOf(db::Conn& c, const std::vector<int64_t>& runs) {
    std::unordered_map<int64_t, Cents> out;
    auto records = GetByIdArray(c, runs);
    if (!records) {
        helpers::PrintErrorf("PhilHealth report, adjustments of the runs: %s", records.error().text);
        return out;
    }
    for (const auto& run : *records) {
        // Declared per run, so whatever a failed decode left in it is dropped and cannot reach the
        // next run.
        std::vector<RunAdjustment> list;
        if (!json::decode(run.AdjustmentData, list)) continue;
        // Repeated entries add up: 500 and -200 for one employee give 300.
        for (const auto& a : list) out[a.EmployeeID].add(a.Adjustment);
    }
    return out;
}

db::Result<std::vector<PhilHealthReport>> philHealthReport(crud::Call& call) {
    const auto period = TRY(PathPeriod(call.req));
    const auto read = TRY(ConfirmedLines(call.c, period));
    const auto adjustments = AdjustmentsOf(call.c, read.runs);
    struct Sums {
        ::tolva::services::Staff staff;
        Cents basic, er, ee;
    };
    auto sums = PerEmployee<Sums>(read.lines, [](Sums& row, const TimeActivitySummarized& line) {
        row.basic.add(line.BasicPay);
        row.er.add(line.PhilHealthER);
        row.ee.add(line.PhilHealthEE);
    });
    std::vector<PhilHealthReport> rows;
    rows.reserve(sums.size());
    for (auto& s : sums) {
        Cents basic = s.basic;
        // Looked up before s.staff is moved into the row below. Adjustments of 300 turn a basic of
        // 20000 into 19700, and a negative sum raises it; the contributions stay as they are. An
        // adjustment for an employee without lines shows nowhere.
        if (auto it = adjustments.find(s.staff.ID); it != adjustments.end()) basic -= it->second;
        rows.push_back(
            {std::move(s.staff), basic.value(), s.er.value(), s.ee.value(), (s.er + s.ee).value()});
    }
    return rows;
}

db::Result<std::vector<PagIbigReport>> pagIbigReport(crud::Call& call) {
    const auto period = TRY(PathPeriod(call.req));
    const auto read = TRY(ConfirmedLines(call.c, period));
    return GatherPagIbig(read.lines);
}

}  // namespace

db::Result<Period> PathPeriod(const api::Request& req, bool monthly) {
    const auto year = req.var_int("year");
    // A year out of range gets the same answer as a period without confirmed runs. The bounds also
    // keep the cast to int within range.
    if (!year || *year < 1 || *year > 9999) return crud::Fail(kNoConfirmedRuns);
    Period p{static_cast<int>(*year), 0};
    // Month 0 marks a whole year for ConfirmedLines.
    if (!monthly) return p;
    const auto month = req.var_int("month");
    // The route pattern lets 0 through; refusing it here keeps a monthly report from turning into
    // a yearly one.
    if (!month || *month < 1 || *month > 12) return crud::Fail(kNoConfirmedRuns);
    p.month = static_cast<int>(*month);
    return p;
}

db::Result<PeriodLines> ConfirmedLines(db::Conn& c, const Period& period) {
    PeriodLines out;
    auto runs = period.month ? GetByYearAndMonth(c, period.year, period.month) : GetByYear(c, period.year);
    if (!runs) {
        helpers::PrintErrorf("Confirmed payroll runs of %d-%d: %s", period.year, period.month,
                             runs.error().text);
        // The caller gets the plain refusal, while the cause goes to the log.
        return crud::Fail(kNoConfirmedRuns);
    }
    if (runs->empty()) return crud::Fail(kNoConfirmedRuns);
    auto lines = GetRunLines(c, *runs);
    // Only a failed read is refused; runs without lines go on with an empty list.
    if (!lines) {
        helpers::PrintErrorf("Payroll lines of %d-%d: %s", period.year, period.month, lines.error().text);
        return crud::Fail(kNoLines);
    }
    out.runs = std::move(*runs);
    out.lines = std::move(*lines);
    // The last name decides, the first name breaks ties, and lines with equal names keep the order
    // GetRunLines gave them.
    std::stable_sort(out.lines.begin(), out.lines.end(), [](const auto& a, const auto& b) {
        return std::tie(a.Staff.LastName, a.Staff.FirstName) < std::tie(b.Staff.LastName, b.Staff.FirstName);
    });
    return out;
}

// Does no reading itself, so the caller chooses the period and the order of the lines.
std::vector<PagIbigReport> GatherPagIbig(const std::vector<TimeActivitySummarized>& lines) {
    struct Sums {
        ::tolva::services::Staff staff;
        Cents er, ee;
    };
    auto sums = PerEmployee<Sums>(lines, [](Sums& row, const TimeActivitySummarized& line) {
        row.er.add(line.PagIbigER);
        row.ee.add(line.PagIbigEE);
    });
    std::vector<PagIbigReport> rows;
    rows.reserve(sums.size());
    for (auto& s : sums) rows.push_back({std::move(s.staff), s.er.value(), s.ee.value()});
    return rows;
}

// The names in braces must be those PathPeriod asks for. The yearly route has no month, which is
// why sssPaymentReport passes false.
void RouteSss(api::Router& r) {
    crud::Route<RouteCheckOnly<"/reports/ssc">, crud::Action::List, sssReport>(
        r, "GET", "/reports/ssc/{year:[0-9]+}/{month:[0-9]+}", api::Effect::Reads);
    crud::Route<RouteCheckOnly<"/reports/sspayment">, crud::Action::List, sssPaymentReport>(
        r, "GET", "/reports/sspayment/{year:[0-9]+}", api::Effect::Reads);
}

void RoutePhilHealth(api::Router& r) {
    crud::Route<RouteCheckOnly<"/reports/ph_philhealth">, crud::Action::List, philHealthReport>(
        r, "GET", "/reports/ph_philhealth/{year:[0-9]+}/{month:[0-9]+}", api::Effect::Reads);
}

void RoutePagIbig(api::Router& r) {
    crud::Route<RouteCheckOnly<"/reports/phpagibig">, crud::Action::List, pagIbigReport>(
        r, "GET", "/reports/phpagibig/{year:[0-9]+}/{month:[0-9]+}", api::Effect::Reads);
    // Checked under the same path as the report above, so one right covers both. The fixed segment
    // mcl is not made of digits, so it cannot be taken for the year of the first route.
    crud::Route<RouteCheckOnly<"/reports/phpagibig">, crud::Action::List, PagIbigFile>(
        r, "GET", "/reports/phpagibig/mcl/{year:[0-9]+}/{month:[0-9]+}", api::Effect::Reads);
}

}  // namespace tolva::services::contribution_reports
