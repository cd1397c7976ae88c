// The hourly amount of a fixed-salary employee's time records. Two amounts
// exist: the standard hourly rate (the salary over fixed yearly day counts),
// which overtime and night-shift records and absences carry; and the month
// rate (monthRate below), which all unpaid regular records of the month
// share. Minutes count as fractions of an hour everywhere.
//
// The stored month rate is derived: other records make it (the month's
// records and leave, the runs that paid some of them, the salary), so every
// machine computes it from the rows it holds, after each local change of
// those rows and after each received page of them, as no edit of the
// records' own (sync/derived.h). The payroll preview reads the same rule for
// its answer, and a payroll run takes the records at it, as its claim.
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "api/db/orm.h"
#include "api/helpers/date_text.h"
#include "api/helpers/dates.h"
#include "api/payroll/ee_calculator.h"
#include "api/payroll/inputs.h"
#include "api/services/crud.h"
#include "api/services/staff/time_activity_record.h"
#include "api/services/staff/time_internal.h"
#include "api/services/sync/derived.h"

namespace tolva::services {
namespace {

using time_detail::MonthPattern;

int dayOf(std::string_view date) {
    return date.size() >= 10 ? std::stoi(std::string(date.substr(8, 2))) : 0;
}

// The number of days of the date's month (28 to 31); 30 when unreadable.
int daysInMonth(std::string_view date) {
    auto d = helpers::ParseDate(date.substr(0, 10));
    if (!d) return 30;
    const auto ym = d->year() / d->month();
    return static_cast<int>(static_cast<unsigned>((ym / std::chrono::last).day()));
}

// The sum in ascending order: the same rows give the same total, bit for
// bit, in whatever order a machine holds them.
double orderedSum(std::vector<double> terms) {
    std::sort(terms.begin(), terms.end());
    double sum = 0;
    for (double t : terms) sum += t;
    return sum;
}


// The salary of one pay period in a Philippine company; none for a daily
// salary.
std::optional<double> payPeriodSalary(double salary, std::string_view type) {
    if (type == "M") return salary;
    if (type == "SM") return 0.5 * salary;
    if (type == "W") return 0.25 * salary;
    return std::nullopt;
}

// A fixed-salary employee's pay as the month rate reads it.
struct Pay {
    double salary = 0;
    std::string type;   // salary type
    std::string hired;  // hired date, as stored
};

// The employee's pay, deleted or not: every machine derives from the same
// rows, whatever it learnt of the deletion. None without a fixed salary.
db::Result<std::optional<Pay>> payOf(db::Conn& c, int64_t staff) {
    const auto row = TRY(db::query_one<std::tuple<double, std::string, std::string>>(
        c,
        "SELECT coalesce(salary, 0), coalesce(salary_type, ''), coalesce(hired_date, '') FROM staffs "
        "WHERE id = ?",
        staff));
    if (!row || std::get<0>(*row) <= 0) return std::optional<Pay>{};
    return std::optional<Pay>(Pay{std::get<0>(*row), std::get<1>(*row), std::get<2>(*row)});
}

// The first and the last day of a "YYYY-MM-" month prefix.
std::pair<std::string, std::string> monthBounds(std::string_view prefix) {
    const std::string first = std::string(prefix.substr(0, 8)) + "01";
    const auto d = helpers::ParseDate(first);
    if (!d) return {first, first};
    return {first, helpers::FormatDate(std::chrono::year_month_day(d->year() / d->month() / std::chrono::last))};
}

// The days of the month before the employee was hired in it: the salary of
// those days is none of the month's.
int daysBeforeHire(const Pay& pay, std::string_view first_day) {
    const auto hired = helpers::UnambiguousDate(pay.hired);
    const auto first = helpers::ParseDate(first_day);
    if (!hired || !first || hired->year() != first->year() || hired->month() != first->month()) return 0;
    return static_cast<int>(static_cast<unsigned>(hired->day())) - 1;
}

// The employee's leave (absences of type "A" with a leave code) of a month
// that stands in place of the salary of its hours, valued at each absence's
// own hourly amount: paid as leave, or unpaid and counting nowhere. Leave at
// the employee's cost is not among it: the payroll takes it off the pay, once.
struct MonthLeave {
    double unpaid = 0;   // of the leave no run holds yet
    double paid = 0;     // of the leave runs hold
    std::string latest;  // the latest day of unpaid leave, whatever its kind
};

db::Result<MonthLeave> monthLeave(db::Conn& c, int64_t staff, std::string_view prefix, std::string_view country) {
    const auto [first, last] = monthBounds(prefix);
    // An Estonian sick day is at the employee's cost by the day of its spell,
    // which may have begun in the five days before the month.
    std::set<std::string> sick_at_cost;
    if (country == "EE") {
        if (const auto range = payroll::EeSickDayRange(first, last)) {
            const auto sick = TRY(db::query<std::string>(
                c,
                "SELECT DISTINCT date FROM absences WHERE " TOLVA_LIVE_ROW
                " AND staff_id = ? AND type = 'A' AND leave = 'SL' AND date BETWEEN ? AND ? ORDER BY date",
                staff, range->from, range->to));
            for (auto& day : payroll::SickDaysAtEmployeeCost(first, last, sick)) sick_at_cost.insert(day);
        }
    }
    MonthLeave out;
    std::vector<double> unpaid, paid;
    TRY(db::query_each(
        c,
        "SELECT date, leave, time * billing_rate_hour, payroll_id, coalesce(is_employee_cost, 0) FROM absences "
        "WHERE " TOLVA_LIVE_ROW " AND staff_id = ? AND date LIKE ? AND type = 'A' AND leave <> ''",
        [&](const db::Statement& r) {
            const std::string date = r.text(0), leave = r.text(1);
            const bool taken = r.int64(3) > 0;
            if (!taken) out.latest = std::max(out.latest, date);
            const bool at_cost = r.int64(4) == 1 || (leave == "SL" && sick_at_cost.contains(date));
            if (payroll::DeductedAbsence(country, leave, at_cost, true)) return;
            (taken ? paid : unpaid).push_back(r.real(2));
        },
        staff, MonthPattern(prefix)));
    out.unpaid = orderedSum(std::move(unpaid));
    out.paid = orderedSum(std::move(paid));
    return out;
}

// What payroll runs already paid of the month's salary in regular records:
// their hours at their hourly amount. A holiday's premium above it is pay
// beside the salary, never part of it.
db::Result<double> paidInRecords(db::Conn& c, int64_t staff, const std::string& month) {
    std::vector<double> terms;
    TRY(db::query_each(
        c,
        "SELECT billable_hour * (hours + minutes / 60.0) "
        "FROM time_activities WHERE " TOLVA_LIVE_ROW
        " AND staff_id = ? AND payroll_id > 0 AND date LIKE ? "
        "AND overtimerate_type NOT IN ('ot', 'ns')",
        [&](const db::Statement& r) { terms.push_back(r.real(0)); }, staff, month));
    return orderedSum(std::move(terms));
}

// The month rate of the rows held, the one rule of every stored rate, of the
// payroll preview and of the run that takes the records. The month's salary
// up to its latest recorded day (regular records or leave), less the days
// before a hire in the month, less what runs already paid of it, less the
// leave that stands in place of the salary (at its own hourly amount), is
// shared by the unpaid regular records of the month by their hours. A
// Philippine company pays each period its salary: the records share that,
// less the leave. The month's leave at the employee's cost stays in the
// salary here: the payroll takes it off at its own amount, once.
db::Result<double> monthRate(db::Conn& c, int64_t staff, const Pay& pay, const std::string& prefix,
                             std::string_view country) {
    const std::string month = MonthPattern(prefix);
    std::string latest;
    int64_t hours = 0, minutes = 0;
    TRY(db::query_each(
        c,
        "SELECT date, hours, minutes FROM time_activities WHERE " TOLVA_LIVE_ROW
        " AND staff_id = ? AND payroll_id = 0 AND date LIKE ? AND overtimerate_type NOT IN ('ot', 'ns')",
        [&](const db::Statement& r) {
            latest = std::max(latest, r.text(0));
            hours += r.int64(1);
            minutes += r.int64(2);
        },
        staff, month));
    const double worked = static_cast<double>(hours) + static_cast<double>(minutes) / 60;
    if (worked <= 0) return 0.0;
    const MonthLeave leave = TRY(monthLeave(c, staff, prefix, country));
    latest = std::max(latest, leave.latest);
    const int days = daysInMonth(latest);
    const int before_hire = daysBeforeHire(pay, monthBounds(prefix).first);
    const auto period_salary = payPeriodSalary(pay.salary, pay.type);
    double amount = 0;
    if (country == "PH" && before_hire == 0 && period_salary) {
        amount = *period_salary - leave.unpaid;
    } else {
        const double paid = TRY(paidInRecords(c, staff, month)) + leave.paid;
        const int days_due = std::max(dayOf(latest) - before_hire, 0);
        amount = pay.salary * days_due / days - paid - leave.unpaid;
    }
    return std::max(amount, 0.0) / worked;
}

// The employees of absences `ids` (a deleted one's too).
db::Result<std::vector<int64_t>> staffOf(db::Conn& c, std::span<const int64_t> ids) {
    std::vector<int64_t> out;
    for (int64_t id : ids)
        if (auto s = TRY(db::query_one<int64_t>(c, "SELECT staff_id FROM absences WHERE id = ?", id)))
            out.push_back(*s);
    return out;
}

}  // namespace

void SetStandardRateOnFixedSalary(TimeActivity& t) {
    if (time_detail::HasFixedSalary(t.Staff) && !time_detail::IsRegularType(t.OvertimerateType))
        t.BillableHour = t.Staff.getHourlyRateOnFixedSalary();
}

db::Status DeriveMonthRates(db::Conn& c, std::span<const int64_t> staff, std::span<const int64_t> records) {
    // (employee, "YYYY-MM-"): the months of the records named, deleted ones
    // included, and every month in which an employee has unpaid regular
    // records.
    std::set<std::pair<int64_t, std::string>> months;
    std::set<int64_t> employees(staff.begin(), staff.end());
    for (int64_t id : records)
        TRY(db::query_each(
            c, "SELECT staff_id, substr(date, 1, 8) FROM time_activities WHERE id = ?",
            [&](const db::Statement& r) {
                employees.insert(r.int64(0));
                months.emplace(r.int64(0), r.text(1));
            },
            id));
    for (int64_t id : employees)
        TRY(db::query_each(
            c,
            "SELECT DISTINCT substr(date, 1, 8) FROM time_activities WHERE " TOLVA_LIVE_ROW
            " AND staff_id = ? AND payroll_id = 0 AND overtimerate_type NOT IN ('ot', 'ns')",
            [&](const db::Statement& r) { months.emplace(id, r.text(0)); }, id));
    if (months.empty()) return {};
    const std::string country = TRY(time_detail::CompanyCountry(c));
    return Derive(c, [&]() -> db::Status {
        int64_t read = 0;  // the employee whose pay `pay` holds (months come by employee)
        std::optional<Pay> pay;
        for (const auto& [id, m] : months) {
            if (id != read) {
                pay = TRY(payOf(c, id));
                read = id;
            }
            if (!pay) continue;
            const double rate = TRY(monthRate(c, id, *pay, m, country));
            // A deleted record takes the rate too: what it holds is then
            // what the month's rows give, the same on every machine
            // whenever it learnt of the deletion.
            TRY(db::exec(
                c,
                "UPDATE time_activities SET billable_hour = ? WHERE staff_id = ? AND payroll_id = 0 "
                "AND date LIKE ? AND overtimerate_type NOT IN ('ot', 'ns') AND billable_hour IS NOT ?",
                rate, id, MonthPattern(m), rate));
        }
        return {};
    });
}

db::Status DeriveMonthRatesOfRecords(db::Conn& c, std::span<const int64_t> ids) {
    return DeriveMonthRates(c, {}, ids);
}

db::Status DeriveMonthRatesOfAbsences(db::Conn& c, std::span<const int64_t> ids) {
    return DeriveMonthRates(c, TRY(staffOf(c, ids)));
}

db::Status DeriveMonthRatesOfStaff(db::Conn& c, std::span<const int64_t> ids) {
    return DeriveMonthRates(c, ids);
}

db::Status DeriveMonthRatesOfRuns(db::Conn& c, std::span<const int64_t> runs) {
    // Only a deletion frees a run's rows, which are then no longer told from
    // the others: every employee with untaken rows in a deleted run's period
    // takes the month's rate again (a live run frees none).
    std::set<int64_t> staff;
    for (int64_t run : runs)
        TRY(db::query_each(
            c,
            "SELECT t.staff_id FROM payrolls p JOIN time_activities t ON t.date BETWEEN p.date_start AND "
            "p.date_end WHERE p.id = ? AND p.deleted IS NOT NULL AND t.deleted IS NULL AND t.payroll_id = 0 "
            "UNION SELECT a.staff_id FROM payrolls p JOIN absences a ON a.date BETWEEN p.date_start AND "
            "p.date_end WHERE p.id = ? AND p.deleted IS NOT NULL AND a.deleted IS NULL AND a.payroll_id = 0",
            [&](const db::Statement& r) { staff.insert(r.int64(0)); }, run, run));
    const std::vector<int64_t> ids(staff.begin(), staff.end());
    return DeriveMonthRates(c, ids);
}

std::optional<double> PeriodRates::For(int64_t staff, std::string_view date) const {
    if (date.size() < 8) return std::nullopt;
    auto it = by_month.find({staff, std::string(date.substr(0, 8))});
    if (it == by_month.end()) return std::nullopt;
    return it->second;
}

db::Result<PeriodRates> PeriodMonthRates(db::Conn& c, std::string_view start, std::string_view end) {
    PeriodRates out;
    std::set<std::pair<int64_t, std::string>> months;
    TRY(db::query_each(
        c,
        "SELECT DISTINCT staff_id, substr(date, 1, 8) FROM time_activities WHERE " TOLVA_LIVE_ROW
        " AND payroll_id = 0 AND date BETWEEN ? AND ? AND overtimerate_type NOT IN ('ot', 'ns')",
        [&](const db::Statement& r) { months.emplace(r.int64(0), r.text(1)); }, std::string(start),
        std::string(end)));
    if (months.empty()) return out;
    const std::string country = TRY(time_detail::CompanyCountry(c));
    int64_t read = 0;
    std::optional<Pay> pay;
    for (const auto& [id, m] : months) {
        if (id != read) {
            pay = TRY(payOf(c, id));
            read = id;
        }
        if (pay) out.by_month[{id, m}] = TRY(monthRate(c, id, *pay, m, country));
    }
    return out;
}

}  // namespace tolva::services
