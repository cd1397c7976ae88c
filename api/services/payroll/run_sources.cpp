// The stored sources of a payroll computation (see run_sources.h). Every
// source is read once per computation, by run or by period, never per
// employee (the Estonian history too); amounts read from storage are
// summed in whole cents. The sources of the period's linked runs are
// run_period_sources.cpp.
#include "api/services/payroll/run_sources.h"

#include <cstdio>
#include <memory>
#include <set>
#include <unordered_map>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/cents.h"
#include "api/payroll/driver.h"
#include "api/payroll/rounding.h"
#include "api/payroll/same_month.h"
#include "api/services/core/company_record.h"
#include "api/services/payroll/payroll_inputs.h"
#include "api/services/payroll/run_queries.h"
#include "api/services/payroll/statutory_tables.h"
#include "api/services/payroll/year_employee.h"

namespace tolva::services::run_detail {
namespace {

// The sums of stored cent amounts, exact: the cents of each column are
// summed as integers and turned back into an amount once.
std::string CentsSums(std::initializer_list<std::string_view> columns) {
    std::string out;
    for (auto col : columns) {
        if (!out.empty()) out += ", ";
        out += "coalesce(sum(CAST(round(" + std::string(col) + " * 100) AS INTEGER)), 0) / 100.0";
    }
    return out;
}

// The year and month of a YYYY-MM-DD date; nothing when it has another form.
struct YearMonth {
    int year = 0, month = 0;
};
std::optional<YearMonth> YearMonthOf(std::string_view date) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    const std::string text(date);
    if (date.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return {};
    if (m < 1 || m > 12) return {};
    return YearMonth{y, m};
}

std::string MonthLike(const YearMonth& ym) {
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02d-%%", ym.year, ym.month);
    return out;
}

Links LinksOf(const std::vector<Slim>& records) {
    Links out;
    std::set<int64_t> runs;
    for (const auto& t : records) {
        if (t.payroll > 0)
            runs.insert(t.payroll);
        else
            out.unlinked = true;
    }
    out.runs.assign(runs.begin(), runs.end());
    return out;
}

// The schedules of the month's first confirmed run, when the month has one.
db::Result<std::optional<payroll::Schedules>> MonthSchedules(db::Conn& c, const YearMonth& ym) {
    const auto month = RunsOfMonth(ym.year, ym.month);
    std::optional<payroll::Schedules> out;
    TRY(db::query_each(
        c,
        "SELECT p.sss_deduction, p.pag_ibig_deduction, p.phic_deduction FROM payrolls p "
        "WHERE " TOLVA_LIVE_ROW_OF("p") " AND p.confirmed = 1 AND " +
            month.cond + " ORDER BY p.date_end, p.id LIMIT 1",
        [&](const db::Statement& r) {
            out = payroll::Schedules{.SSS = payroll::ScheduleOf(r.text(0)),
                                     .PagIbig = payroll::ScheduleOf(r.text(1)),
                                     .PhilHealth = payroll::ScheduleOf(r.text(2))};
        },
        month.args));
    return out;
}

// Per employee, the non-taxable benefits of the confirmed runs' lines dated
// from January 1 of the end date's year through the end date.
// What each employee's confirmed lines of the year so far counted against
// the benefit limitation: the thirteenth-month pay and the de minimis above
// their own ceilings (api/payroll/benefits.h).
db::Result<std::map<int64_t, double>> OtherIncomeOfYear(db::Conn& c, std::string_view end) {
    std::map<int64_t, double> out;
    if (end.size() < 4) return out;
    const std::string from = std::string(end.substr(0, end.find('-'))) + "-01-01";
    TRY(db::query_each(
        c,
        "SELECT l.staff_id, " + CentsSums({"l.additional_pay", "l.deminimis_excess"}) +
            " FROM time_activity_summarizeds l JOIN payrolls p ON p.id = l.payroll_id "
            "WHERE " TOLVA_LIVE_ROW_OF(
                "l") " AND p.confirmed = 1 AND l.date BETWEEN ? AND ? GROUP BY l.staff_id",
        [&](const db::Statement& r) { out[r.int64(0)] = payroll::Round2(r.real(1) + r.real(2)); },
        from, std::string(end)));
    return out;
}

}  // namespace

// The driver's input over the stored sources.
db::Result<payroll::SummaryInput> Gather(db::Conn& c, const Period& s, const std::vector<Slim>& records,
                                         std::vector<payroll::TimeEntry> entries,
                                         const std::unordered_map<int64_t, Staff>& staff,
                                         const std::map<int64_t, double>& adjustments) {
    payroll::SummaryInput in;
    in.start = s.start;
    in.end = s.end;
    if (auto company = TRY(db::first<Company>(c))) {
        in.company = {.Country = company->Country,
                      .BenefitLimitation = company->BenefitLimitation,
                      .schedules = {.SSS = payroll::ScheduleOf(company->SSSDeduction),
                                    .PagIbig = payroll::ScheduleOf(company->PagIbigDeduction),
                                    .PhilHealth = payroll::ScheduleOf(company->PhicDeduction)}};
    }
    in.entries = std::move(entries);
    {
        std::unordered_map<int64_t, std::shared_ptr<const payroll::Employee>> employees;
        for (auto& e : in.entries) {
            auto it = staff.find(e.StaffID);
            if (it == staff.end()) continue;
            auto& one = employees[e.StaffID];
            if (!one) one = std::make_shared<const payroll::Employee>(EmployeeInput(it->second));
            e.Staff = one;
        }
    }
    in.adjustments = adjustments;
    const Links links = LinksOf(records);
    if (auto ym = YearMonthOf(s.end)) {
        in.month_contributions = TRY(GetEmployeeContributionsInMonth(c, ym->year, ym->month));
        in.month_schedules = TRY(MonthSchedules(c, *ym));
    }
    in.absences = TRY(PeriodAbsences(c, links, s));
    in.year_other_income = TRY(OtherIncomeOfYear(c, s.end));
    // The limitation is one per employee and year: the previous employer's
    // untaxed thirteenth-month pay and benefits of the run's year count
    // against it first.
    const auto run_year = YearMonthOf(s.end);
    for (const auto& [id, person] : staff)
        if (person.PrevNonTaxable13MonthAndBenefits > 0 && run_year &&
            PreviousEmploymentCounts(person, run_year->year))
            in.year_other_income[id] =
                payroll::Round2(in.year_other_income[id] + person.PrevNonTaxable13MonthAndBenefits);
    in.deminimis = TRY(PeriodBenefits(c, links, s));
    in.deminimis.excess = TRY(PeriodExcess(c, links, s, staff));
    in.deductions = TRY(PeriodDeductions(c, links, s));
    if (in.company.Country == "PH") in.tables = TRY(LoadTimeActivityCalculator(c));
    if (in.company.Country == "EE") {
        std::vector<int64_t> ids;
        ids.reserve(staff.size() + 1);
        for (const auto& e : in.entries)
            if (ids.empty() || ids.back() != e.StaffID) ids.push_back(e.StaffID);
        in.ee_history = TRY(GetEeHistories(c, std::move(ids), s.start, s.end));
    }
    return in;
}

// The month's earlier runs (by end date alone, ending before this one)
// folded per employee.
db::Result<std::map<int64_t, payroll::MonthBefore>> EarlierInMonth(db::Conn& c, const Payroll& run) {
    std::map<int64_t, payroll::MonthBefore> out;
    const auto ym = YearMonthOf(run.DateEnd);
    if (!ym) return out;
    const std::string sql =
        "SELECT l.staff_id, " +
        CentsSums({"l.compensation", "l.basic_pay", "l.sssee", "l.ssser", "l.sssec", "l.ssseempf",
                   "l.sssermpf", "l.phil_health_ee", "l.phil_health_er", "l.pag_ibig_ee", "l.pag_ibig_er"}) +
        " FROM time_activity_summarizeds l JOIN payrolls p ON p.id = l.payroll_id WHERE " +
        db::live_row("l") + " AND " + db::live_row("p") +
        " AND p.confirmed = 1 AND p.date_end LIKE ? AND p.id <> ? AND p.date_end < ? GROUP BY l.staff_id";
    auto fold = [&](const db::Statement& r) {
        auto& b = out[r.int64(0)];
        double* sums[] = {&b.Compensation, &b.BasicPay,  &b.SSSEE,    &b.SSSER,
                          &b.SSSEC,        &b.SSSEEMPF,  &b.SSSERMPF, &b.PhilHealthEE,
                          &b.PhilHealthER, &b.PagIbigEE, &b.PagIbigER};
        int i = 1;
        for (double* sum : sums) *sum = payroll::Round2(r.real(i++));
    };
    TRY(db::query_each(c, sql, fold, MonthLike(*ym), run.ID, run.DateEnd));
    return out;
}

db::Result<std::unordered_map<int64_t, YearTotals>> GetYearTotals(db::Conn& c, std::string_view date) {
    std::unordered_map<int64_t, YearTotals> out;
    if (date.size() < 5) return out;
    TRY(db::query_each(
        c,
        "SELECT staff_id, " + CentsSums({"basic_pay", "paid_absent", "additional_pay"}) +
            " FROM time_activity_summarizeds WHERE " TOLVA_LIVE_ROW
            " AND substr(date, 1, 5) = ? GROUP BY staff_id",
        [&](const db::Statement& r) {
            out[r.int64(0)] = {payroll::Round2(r.real(1) - r.real(2)), payroll::Round2(r.real(3))};
        },
        std::string(date.substr(0, 5))));
    return out;
}

}  // namespace tolva::services::run_detail
