// The payroll driver over the stored sources. Every source is read once per
// computation, by run or by period, never per employee except the
// Estonian history; amounts read from storage are summed in whole cents.
#include "api/services/payroll/run_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/json.h"
#include "api/helpers/money.h"
#include "api/payroll/driver.h"
#include "api/payroll/rounding.h"
#include "api/payroll/same_month.h"
#include "api/services/core/company_record.h"
#include "api/services/payroll/deminimis_record.h"
#include "api/services/payroll/employee_deduction_record.h"
#include "api/services/payroll/payroll_inputs.h"
#include "api/services/payroll/run_queries.h"
#include "api/services/payroll/statutory_tables.h"
#include "api/services/staff/time_internal.h"

namespace tolva::services {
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

struct Period {
    std::string start, end;  // YYYY-MM-DD
};

// What the run's time records say of the runs whose sources count: the runs
// that hold them, and whether unlinked sources of the period count too.
struct Links {
    std::vector<int64_t> runs;
    bool unlinked = false;
};
// One time record as the computation keeps it: the driver's input, the run
// that holds it, and its id, by which the answer reads it again.
struct Slim {
    int64_t id = 0;  // 0: the record of an employee's paid leave
    int64_t payroll = 0;
    std::string date;
    payroll::TimeEntry entry;
};

Slim SlimOf(const TimeActivity& t) {
    return {.id = t.ID, .payroll = t.PayrollID, .date = t.Date, .entry = TimeEntryInput(t)};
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
db::Result<std::map<int64_t, double>> OtherIncomeOfYear(db::Conn& c, std::string_view end) {
    std::map<int64_t, double> out;
    if (end.size() < 4) return out;
    const std::string from = std::string(end.substr(0, end.find('-'))) + "-01-01";
    TRY(db::query_each(
        c,
        "SELECT l.staff_id, " + CentsSums({"l.deminimis", "l.additional_pay", "l.taxable_other_income"}) +
            " FROM time_activity_summarizeds l JOIN payrolls p ON p.id = l.payroll_id "
            "WHERE " TOLVA_LIVE_ROW_OF(
                "l") " AND p.confirmed = 1 AND l.date BETWEEN ? AND ? GROUP BY l.staff_id",
        [&](const db::Statement& r) { out[r.int64(0)] = payroll::Round2(r.real(1) + r.real(2) - r.real(3)); },
        from, std::string(end)));
    return out;
}

db::Result<std::vector<payroll::Absence>> PeriodAbsences(db::Conn& c, const Links& links, const Period& s) {
    std::string cond = links.runs.empty() ? "0" : "payroll_id IN (" + IdList(links.runs) + ")";
    cond += links.unlinked ? " OR (payroll_id = 0 AND date BETWEEN ?1 AND ?2)"
                           : " OR (0 AND date BETWEEN ?1 AND ?2)";
    std::vector<payroll::Absence> out;
    for (const auto& a : TRY(db::select<Absences>(
             c, "type IN ('A', 'T') AND (" + cond + ") ORDER BY date, id", s.start, s.end)))
        out.push_back(AbsenceInput(a));
    return out;
}

db::Result<payroll::PeriodDeminimis> PeriodBenefits(db::Conn& c, const Links& links, const Period& s) {
    payroll::PeriodDeminimis out;
    out.totals = TRY(GetEmployeesDeminimisTotalsInPeriod(c, links.unlinked, links.runs, s.start, s.end));
    out.by_group =
        TRY(GetEmployeesGroupedDeminimisTotalsInPeriod(c, links.unlinked, links.runs, s.start, s.end));
    for (auto& name : TRY(db::query<std::string>(
             c, "SELECT name FROM deminimis_groups WHERE " TOLVA_LIVE_ROW " AND is_taxable = 1")))
        out.taxable_groups.insert(std::move(name));
    return out;
}

db::Result<payroll::PeriodDeductions> PeriodDeductions(db::Conn& c, const Links& links, const Period& s) {
    payroll::PeriodDeductions out;
    out.by_name = TRY(GetAllEmployeeDeductionsInPeriod(c, links.unlinked, links.runs, s.start, s.end));
    const auto by_code =
        TRY(GetEmployeesDeductionsByTypesInPeriod(c, links.unlinked, links.runs, s.start, s.end));
    for (const auto& [key, amount] : by_code) {
        // "<employee id>_<type code>".
        const auto cut = key.find('_');
        if (cut == std::string::npos) continue;
        auto& sums = out.by_type[std::stoll(key.substr(0, cut))];
        const std::string_view code = std::string_view(key).substr(cut + 1);
        if (code == "SSS")
            sums.SSS = amount;
        else if (code == "PHIC")
            sums.PhilHealth = amount;
        else if (code == "PAGIBIG")
            sums.PagIbig = amount;
        else if (code.empty())
            sums.Other = amount;
    }
    return out;
}

// The driver's input over the stored sources.
db::Result<payroll::SummaryInput> Gather(db::Conn& c, const Period& s, const std::vector<Slim>& records,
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
    in.entries.reserve(records.size());
    for (const auto& t : records) {
        in.entries.push_back(t.entry);
        if (auto it = staff.find(t.entry.StaffID); it != staff.end())
            in.entries.back().Staff = EmployeeInput(it->second);
    }
    in.adjustments = adjustments;
    const Links links = LinksOf(records);
    if (auto ym = YearMonthOf(s.end)) {
        in.month_contributions = TRY(GetEmployeeContributionsInMonth(c, ym->year, ym->month));
        in.month_schedules = TRY(MonthSchedules(c, *ym));
    }
    in.absences = TRY(PeriodAbsences(c, links, s));
    in.year_other_income = TRY(OtherIncomeOfYear(c, s.end));
    in.deminimis = TRY(PeriodBenefits(c, links, s));
    in.deductions = TRY(PeriodDeductions(c, links, s));
    if (in.company.Country == "PH") in.tables = TRY(LoadTimeActivityCalculator(c));
    if (in.company.Country == "EE") {
        for (const auto& t : records)
            if (!in.ee_history.contains(t.entry.StaffID))
                in.ee_history[t.entry.StaffID] = TRY(GetEeHistory(c, t.entry.StaffID, s.start, s.end));
    }
    return in;
}

// The JSON of one time record as a line answers it: with the pay the driver
// gave it, without the employee (the line names it) and without a customer
// when it has none.
std::string ActivityJson(TimeActivity& t, double pay) {
    t.Compensation = pay;
    json::Writer w;
    db::write_with(w, t, [&](std::string_view key, json::Writer&) {
        return key == "staff" || (key == "customer" && t.CustomerID == 0);
    });
    return w.take();
}

// The lines as records, each with its employee and, when `encoded` holds
// the JSON of each time record (by entry), with its records.
std::vector<TimeActivitySummarized> Records(const payroll::Summary& summary,
                                            const std::unordered_map<int64_t, Staff>& staff,
                                            const std::vector<std::string>* encoded) {
    std::vector<TimeActivitySummarized> out;
    out.reserve(summary.lines.size());
    for (const auto& l : summary.lines) {
        auto row = LineRecord(l.line);
        if (auto it = staff.find(l.line.StaffID); it != staff.end()) row.Staff = it->second;
        if (encoded) {
            std::string list = "[";
            for (const auto& a : l.activities) {
                if (list.size() > 1) list += ',';
                list += (*encoded)[a.entry];
            }
            row.Activities.text = list + "]";
        }
        out.push_back(std::move(row));
    }
    return out;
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

// Per employee, the basic pay less paid absence, and the additional pay, of
// the stored lines of the end date's year.
struct YearTotals {
    double BasicLessPaidAbsent = 0;
    double AdditionalPay = 0;
};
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

// The thirteenth-month figure of a line: a twelfth of the year's basic pay
// less paid absence, this line's included, less what was already paid; 0 for
// an employee without a stored line in the year.
double AdditionalPayOf(const std::unordered_map<int64_t, YearTotals>& year,
                       const payroll::PayrollLine& line) {
    auto it = year.find(line.StaffID);
    if (it == year.end()) return 0;
    const double basis = it->second.BasicLessPaidAbsent + line.BasicPay - line.PaidAbsent;
    return payroll::Round2(basis / 12 - it->second.AdditionalPay);
}

// What a run's computation keeps of its time records.
struct RunRecords {
    std::vector<Slim> records;
    std::unordered_map<int64_t, Staff> staff;
};

// The run's time records, a page at a time (a record is large: its joined
// rows are members), then one record per employee on paid leave in the run
// (no date, no hours), so that paid leave alone gives a line; by date, and
// for a read by the employee's name before that. The employees are read
// once.
db::Result<RunRecords> ReadRunRecords(db::Conn& c, const Payroll& run, bool by_name) {
    RunRecords out;
    std::vector<Slim> records;
    for (int64_t after = 0;;) {
        auto page = TRY(
            db::select<TimeActivity>(c, "payroll_id = ? AND id > ? ORDER BY id LIMIT 256", run.ID, after));
        for (const auto& t : page) records.push_back(SlimOf(t));
        if (page.size() < 256) break;
        after = page.back().ID;
    }
    const auto on_leave =
        TRY(db::query<int64_t>(c,
                               "SELECT staff_id FROM absences WHERE " TOLVA_LIVE_ROW
                               " AND payroll_id = ? AND type = 'A' AND "
                               "coalesce(leave, '') <> '' GROUP BY staff_id ORDER BY staff_id",
                               run.ID));
    std::vector<int64_t> ids(on_leave);
    for (const auto& t : records) ids.push_back(t.entry.StaffID);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (!ids.empty())
        for (auto& s : TRY(db::select_including_deleted<Staff>(c, "id IN (" + IdList(ids) + ")")))
            out.staff.emplace(s.ID, std::move(s));

    std::stable_sort(records.begin(), records.end(),
                     [](const Slim& a, const Slim& b) { return a.date < b.date; });
    if (by_name) {
        static const Staff none;
        auto staff_of = [&](int64_t id) -> const Staff& {
            auto it = out.staff.find(id);
            return it == out.staff.end() ? none : it->second;
        };
        std::stable_sort(records.begin(), records.end(), [&](const Slim& a, const Slim& b) {
            const Staff& x = staff_of(a.entry.StaffID);
            const Staff& y = staff_of(b.entry.StaffID);
            if (x.FirstName != y.FirstName) return x.FirstName < y.FirstName;
            return x.LastName < y.LastName;
        });
    }
    for (int64_t id : on_leave) {
        TimeActivity leave;
        leave.StaffID = id;
        leave.PayrollID = run.ID;
        records.push_back(SlimOf(leave));
    }
    for (auto& r : records)
        if (auto it = out.staff.find(r.entry.StaffID); it != out.staff.end())
            r.entry.Staff = EmployeeInput(it->second);
    out.records = std::move(records);
    return out;
}

// The JSON of each of the run's time records (by entry) with the pay the
// driver gave it, the records read again a page at a time with their
// customers and pay rates.
db::Result<std::vector<std::string>> EncodeRunRecords(db::Conn& c, const Payroll& run,
                                                      const std::vector<Slim>& records,
                                                      const payroll::Summary& summary) {
    std::vector<double> pay(records.size(), 0);
    for (const auto& l : summary.lines)
        for (const auto& a : l.activities) pay[a.entry] = a.pay;
    std::unordered_map<int64_t, size_t> entry_of;
    std::vector<std::string> out(records.size());
    for (size_t k = 0; k < records.size(); ++k) {
        if (records[k].id > 0) {
            entry_of.emplace(records[k].id, k);
            continue;
        }
        TimeActivity leave;
        leave.StaffID = records[k].entry.StaffID;
        leave.PayrollID = run.ID;
        out[k] = ActivityJson(leave, pay[k]);
    }
    std::unordered_map<int64_t, Contact> customers;
    const auto rates = TRY(time_detail::EncodedPayRates(c));
    for (int64_t after = 0;;) {
        auto page = TRY(
            db::select<TimeActivity>(c, "payroll_id = ? AND id > ? ORDER BY id LIMIT 256", run.ID, after));
        for (auto& t : page) {
            auto at = entry_of.find(t.ID);
            if (at == entry_of.end()) continue;
            if (t.CustomerID > 0) {
                auto it = customers.find(t.CustomerID);
                if (it == customers.end())
                    it = customers
                             .emplace(t.CustomerID,
                                      TRY(db::find<Contact>(c, t.CustomerID)).value_or(Contact{}))
                             .first;
                t.Customer = it->second;
            }
            if (auto it = rates.find(t.OverTimeRateID); it != rates.end()) t.OverTimeRate.text = it->second;
            out[at->second] = ActivityJson(t, pay[at->second]);
        }
        if (page.size() < 256) break;
        after = page.back().ID;
    }
    return out;
}

// The run's adjustments by employee; none when adjustment_data does not
// parse (a later entry of an employee replaces an earlier one).
std::map<int64_t, double> RunAdjustments(const Payroll& run) {
    std::map<int64_t, double> out;
    std::vector<PayrollAdjustment> list;
    if (run.AdjustmentData.empty() || !json::decode(run.AdjustmentData, list)) return out;
    for (const auto& a : list)
        if (std::isfinite(a.Adjustment)) out[a.EmployeeID] = a.Adjustment;
    return out;
}

// The money figures of a line, by the key its answer carries.
struct MoneyMember {
    std::string_view key;
    double payroll::PayrollLine::*member;
};
using L = payroll::PayrollLine;
constexpr MoneyMember kMoney[] = {
    {"gross_pay", &L::GrossPay},
    {"deminimis", &L::Deminimis},
    {"absent_total", &L::AbsentTotal},
    {"paid_absent", &L::PaidAbsent},
    {"tardy_total", &L::TardyTotal},
    {"adjustment", &L::Adjustment},
    {"compensation", &L::Compensation},
    {"sss_ec", &L::SSSEC},
    {"sss_er", &L::SSSER},
    {"sss_ee", &L::SSSEE},
    {"sss_ee_mpf", &L::SSSEEMPF},
    {"sss_er_mpf", &L::SSSERMPF},
    {"phic_er", &L::PhilHealthER},
    {"phic_ee", &L::PhilHealthEE},
    {"pag_ibig_ee", &L::PagIbigEE},
    {"pag_ibig_ee_total", &L::PagIbigEETotal},
    {"pag_ibig_er", &L::PagIbigER},
    {"taxable_income", &L::TaxableIncome},
    {"taxable_other_income", &L::TaxableOtherIncome},
    {"taxed_other_income", &L::TaxedOtherIncome},
    {"basic_pay", &L::BasicPay},
    {"ot_pay", &L::OTPay},
    {"holiday_pay", &L::HolidayPay},
    {"nightshift_pay", &L::NightShiftPay},
    {"other_pay", &L::OtherPay},
    {"other_deductions", &L::OtherDeductions},
    {"pag_ibig_deductions", &L::PagIbigDeductions},
    {"sss_deductions", &L::SSSDeductions},
    {"phil_health_deductions", &L::PhilHealthDeductions},
    {"total_other_deductions", &L::OtherDeductionsTotal},
    {"total_absent_tardy", &L::AbsentTardyTotal},
    {"withholding_tax", &L::WithHoldingTax},
    {"net_pay", &L::NetPay},
    {"additional_pay", &L::AdditionalPay},
    {"calc_additional_pay", &L::CalculatedAdditionalPay},
    {"v_leave", &L::VLeave},
    {"s_leave", &L::SLeave},
    {"m_leave", &L::MLeave},
    {"p_leave", &L::PLeave},
};

bool WithinBound(double amount) {
    return std::isfinite(amount) && std::fabs(amount) <= helpers::kAmountLimit;
}

db::Error Beyond(const TimeActivitySummarized& line, std::string_view what) {
    std::string who = line.Staff.ID > 0 ? line.Staff.EmployeeID : "#" + std::to_string(line.StaffID);
    std::string name = line.Staff.FirstName;
    if (!line.Staff.LastName.empty()) name += (name.empty() ? "" : " ") + line.Staff.LastName;
    if (!name.empty()) who += " (" + name + ")";
    return db::Error("The payroll of employee " + who + " comes to " + std::string(what) +
                     " beyond the limit of 1000000000000 either way; the run is not computed");
}

// Every input is within the API's money bound, yet what the engine makes
// of them need not be (many bounded deductions summed, a large rate times
// the hours): such a run is refused whole, naming the first employee, before
// anything is stored, answered or counted in whole cents. The line's
// amounts, its deductions and benefits by name, and the pay of each record.
db::Status CheckLineAmounts(const std::vector<TimeActivitySummarized>& lines, const payroll::Summary& summary,
                            const payroll::SummaryInput& in) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        for (const auto& m : kMoney)
            if (!WithinBound(line.*m.member)) return std::unexpected(Beyond(line, m.key));
        for (const auto* by_name : {&in.deductions.by_name, &in.deminimis.by_group})
            if (auto it = by_name->find(line.StaffID); it != by_name->end())
                for (const auto& [name, amount] : it->second)
                    if (!WithinBound(amount)) return std::unexpected(Beyond(line, name));
        if (i < summary.lines.size())
            for (const auto& a : summary.lines[i].activities)
                if (!WithinBound(a.pay)) return std::unexpected(Beyond(line, "the pay of a time record"));
    }
    return {};
}

}  // namespace

db::Result<std::vector<TimeActivitySummarized>> ComputeLines(db::Conn& c, RunSources sources) {
    if (sources.records.empty()) return std::vector<TimeActivitySummarized>{};
    std::vector<Slim> records;
    records.reserve(sources.records.size());
    for (const auto& t : sources.records) {
        records.push_back(SlimOf(t));
        if (t.Staff.ID > 0 && !sources.staff.contains(t.StaffID)) sources.staff.emplace(t.StaffID, t.Staff);
    }
    const auto in = TRY(Gather(c, {sources.start, sources.end}, records, sources.staff, sources.adjustments));
    const auto summary = payroll::ActivitiesSummary(in);
    std::vector<std::string> encoded(records.size());
    for (const auto& l : summary.lines)
        for (const auto& a : l.activities) encoded[a.entry] = ActivityJson(sources.records[a.entry], a.pay);
    auto out = Records(summary, sources.staff, &encoded);
    TRY(CheckLineAmounts(out, summary, in));
    return out;
}

db::Result<std::vector<TimeActivitySummarized>> ComputeRun(db::Conn& c, const Payroll& run,
                                                           RunPurpose purpose) {
    const auto read = TRY(ReadRunRecords(c, run, purpose == RunPurpose::Read));
    if (read.records.empty()) return std::vector<TimeActivitySummarized>{};
    const auto in =
        TRY(Gather(c, {run.DateStart, run.DateEnd}, read.records, read.staff, RunAdjustments(run)));
    auto summary = payroll::ActivitiesSummary(in);

    std::vector<payroll::PayrollLine> lines;
    lines.reserve(summary.lines.size());
    for (const auto& l : summary.lines) lines.push_back(l.line);
    if (in.company.Country == "PH") {
        std::map<int64_t, payroll::Employee> employees;
        for (const auto& e : in.entries) employees.emplace(e.StaffID, e.Staff);
        payroll::RecalculateSameMonth(in.company.Country, lines, TRY(EarlierInMonth(c, run)), employees,
                                      in.tables);
    }
    for (size_t i = 0; i < lines.size(); ++i) summary.lines[i].line = lines[i];
    // A read answers the records of each line; a confirmation stores lines
    // without them.
    std::vector<std::string> encoded;
    if (purpose == RunPurpose::Read) encoded = TRY(EncodeRunRecords(c, run, read.records, summary));
    auto out = Records(summary, read.staff, purpose == RunPurpose::Read ? &encoded : nullptr);
    std::unordered_map<int64_t, YearTotals> year;
    if (purpose != RunPurpose::Confirm) year = TRY(GetYearTotals(c, run.DateEnd));
    for (size_t i = 0; i < out.size(); ++i) {
        const double figure = purpose == RunPurpose::Confirm ? 0 : AdditionalPayOf(year, lines[i]);
        if (purpose == RunPurpose::Read) out[i].CalculatedAdditionalPay = figure;
        if (purpose == RunPurpose::ConfirmWithAdditional) out[i].AdditionalPay = figure;
        if (purpose != RunPurpose::Read) {
            out[i].PayrollID = run.ID;
            out[i].Date = run.DateEnd;
        }
    }
    TRY(CheckLineAmounts(out, summary, in));
    return out;
}

db::Result<json::RawJson> EncodeLines(const std::vector<TimeActivitySummarized>& lines) {
    auto text = json::encode(lines);
    if (!text) return std::unexpected(db::Error::storage_fault(text.error()));
    return json::RawJson{std::move(*text)};
}

}  // namespace tolva::services
