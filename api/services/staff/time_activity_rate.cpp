// The hourly amount of a fixed-salary employee's time records. Two amounts
// exist: the standard hourly rate (the salary over fixed yearly day counts),
// which overtime and night-shift records and absences carry; and the month
// rate, the month's salary less what payroll runs already paid in it, spread
// over the hours recorded in the month, which all unpaid regular records of
// the month share. Minutes count as fractions of an hour everywhere.
//
// The stored month rate is derived: other records make it (the month's
// records and leave, the runs that paid some of them, the salary), so every
// machine computes it from the rows it holds, after each local change of
// those rows and after each received page of them, as no edit of the
// records' own (sync/derived.h). The payroll preview's month rates (the
// batch, which also rates leave) are computed for its answer and never
// stored; a payroll run stores them in the records it takes, as its claim.
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "api/db/orm.h"
#include "api/helpers/dates.h"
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

// What payroll runs already paid the employee in the month: regular records
// at their rate and hourly amount, and leave absences at their hourly rate.
db::Result<double> alreadyPaid(db::Conn& c, int64_t staff, const std::string& month) {
    std::vector<double> terms;
    auto term = [&](const db::Statement& r) { terms.push_back(r.real(0)); };
    TRY(db::query_each(c,
                       "SELECT overtimerate_rate / 100.0 * billable_hour * (hours + minutes / 60.0) "
                       "FROM time_activities WHERE " TOLVA_LIVE_ROW
                       " AND staff_id = ? AND payroll_id > 0 AND date LIKE ? "
                       "AND overtimerate_type NOT IN ('ot', 'ns')",
                       term, staff, month));
    TRY(db::query_each(c,
                       "SELECT time * billing_rate_hour FROM absences "
                       "WHERE " TOLVA_LIVE_ROW " AND staff_id = ? AND payroll_id > 0 "
                       "AND date LIKE ? AND type = 'A' AND leave <> ''",
                       term, staff, month));
    return orderedSum(std::move(terms));
}

// The salary of one pay period in a Philippine company; `otherwise` for a
// daily salary.
double payPeriodSalary(double salary, std::string_view type, double otherwise) {
    if (type == "M") return salary;
    if (type == "SM") return 0.5 * salary;
    if (type == "W") return 0.25 * salary;
    return otherwise;
}

// The month rate of the rows held: the employee's unpaid regular records of
// the month (`month` is its LIKE pattern) and unpaid leave ("UL" included),
// up to the latest day of either, less what runs paid in the month.
db::Result<double> monthRate(db::Conn& c, int64_t staff, double salary, std::string_view salary_type,
                             const std::string& month, std::string_view country) {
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
    std::vector<double> leave;
    TRY(db::query_each(
        c,
        "SELECT date, time FROM absences WHERE " TOLVA_LIVE_ROW
        " AND staff_id = ? AND payroll_id = 0 AND date LIKE ? AND type = 'A' AND leave <> ''",
        [&](const db::Statement& r) {
            latest = std::max(latest, r.text(0));
            leave.push_back(r.real(1));
        },
        staff, month));
    const double paid = TRY(alreadyPaid(c, staff, month));
    const double total =
        static_cast<double>(hours) + static_cast<double>(minutes) / 60 + orderedSum(std::move(leave));
    double amount = (salary - paid) * (dayOf(latest) * 100.0 / daysInMonth(latest)) / 100;
    if (country == "PH") amount = payPeriodSalary(salary, salary_type, amount);
    return amount == 0 || total == 0 ? 0 : amount / total;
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
        std::optional<std::tuple<double, std::string>> pay;
        for (const auto& [id, m] : months) {
            // A deleted employee's rows count as they stand: every machine
            // derives from the same rows, whatever it learnt of the deletion.
            if (id != read) {
                pay = TRY(db::query_one<std::tuple<double, std::string>>(
                    c, "SELECT coalesce(salary, 0), coalesce(salary_type, '') FROM staffs WHERE id = ?", id));
                read = id;
            }
            if (!pay || std::get<0>(*pay) <= 0) continue;
            const std::string month = MonthPattern(m);
            const double rate = TRY(monthRate(c, id, std::get<0>(*pay), std::get<1>(*pay), month, country));
            // A deleted record takes the rate too: what it holds is then
            // what the month's rows give, the same on every machine
            // whenever it learnt of the deletion.
            TRY(db::exec(
                c,
                "UPDATE time_activities SET billable_hour = ? WHERE staff_id = ? AND payroll_id = 0 "
                "AND date LIKE ? AND overtimerate_type NOT IN ('ot', 'ns') AND billable_hour IS NOT ?",
                rate, id, month, rate));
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

namespace {

// One employee's figures of the batch.
struct MonthData {
    int64_t staff = 0;
    std::string latest;
    double hours = 0, minutes = 0, leave = 0;
    double salary = 0;
    std::string salary_type, hired;
};

// The batch for the month of `date`: the month rate of every fixed-salary
// employee with unpaid regular records or paid leave (but "UL") in it, the
// period from `start` to `end` giving a Philippine company's hours.
db::Status batch(db::Conn& c, std::string_view date, std::string_view start, std::string_view end,
                 PeriodRates& out) {
    const std::string month = MonthPattern(date);
    const std::string country = TRY(time_detail::CompanyCountry(c));
    // Worked hours of the period, per employee with a salary.
    std::unordered_map<int64_t, std::pair<double, double>> period;
    TRY(db::query_each(
        c,
        "SELECT t.staff_id, sum(t.hours), sum(t.minutes) FROM time_activities t "
        // clang-format off
        "JOIN staffs s ON s.id = t.staff_id AND " TOLVA_LIVE_ROW_OF("s") " "
        "WHERE " TOLVA_LIVE_ROW_OF("t") " AND t.payroll_id = 0 AND s.salary > 0 AND t.date BETWEEN ? AND ? "
        "AND t.overtimerate_type NOT IN ('ot', 'ns') GROUP BY t.staff_id",
        // clang-format on
        [&](const db::Statement& r) {
            period[r.int64(0)] = {r.real(1), r.real(2)};
        },
        std::string(start), std::string(end)));
    std::vector<MonthData> rows;
    std::unordered_map<int64_t, size_t> at;
    TRY(db::query_each(
        c,
        "SELECT t.staff_id, max(t.date), sum(t.hours), sum(t.minutes), s.salary, s.salary_type, s.hired_date "
        // clang-format off
        "FROM time_activities t JOIN staffs s ON s.id = t.staff_id AND " TOLVA_LIVE_ROW_OF("s") " "
        "WHERE " TOLVA_LIVE_ROW_OF("t") " AND t.payroll_id = 0 AND t.date LIKE ? AND s.salary > 0 "
        "AND t.overtimerate_type NOT IN ('ot', 'ns') GROUP BY t.staff_id ORDER BY t.staff_id",
        // clang-format on
        [&](const db::Statement& r) {
            at[r.int64(0)] = rows.size();
            rows.push_back({r.int64(0), r.text(1), r.real(2), r.real(3), 0, r.real(4), r.text(5), r.text(6)});
        },
        month));
    TRY(db::query_each(
        c,
        "SELECT a.staff_id, max(a.date), sum(a.time), s.salary, s.salary_type, s.hired_date "
        // clang-format off
        "FROM absences a JOIN staffs s ON s.id = a.staff_id AND " TOLVA_LIVE_ROW_OF("s") " "
        "WHERE " TOLVA_LIVE_ROW_OF("a") " AND a.payroll_id = 0 AND a.date LIKE ? AND a.type = 'A' "
        "AND a.leave NOT IN ('', 'UL') AND s.salary > 0 GROUP BY a.staff_id ORDER BY a.staff_id",
        // clang-format on
        [&](const db::Statement& r) {
            if (auto it = at.find(r.int64(0)); it != at.end()) {
                MonthData& m = rows[it->second];
                m.latest = std::max(m.latest, r.text(1));
                m.leave = r.real(2);
                return;
            }
            rows.push_back({r.int64(0), r.text(1), 0, 0, r.real(2), r.real(3), r.text(4), r.text(5)});
        },
        month));
    const int days = daysInMonth(date);
    const std::string first_day = std::string(date.substr(0, 8)) + "01";
    for (const MonthData& m : rows) {
        const std::string reference = std::max(std::string(date), m.latest);
        double not_worked = 0;
        if (m.hired.starts_with(month.substr(0, 8))) {
            const double gap = helpers::GetDaysBetween(first_day, m.hired).value_or(0);
            not_worked = gap * 100 / days * m.salary / 100;
        }
        const double paid = TRY(alreadyPaid(c, m.staff, month));
        double amount = dayOf(reference) * 100.0 / days * (m.salary - paid - not_worked) / 100;
        double total = m.hours + m.minutes / 60 + m.leave;
        if (country == "PH" && not_worked == 0) {
            amount = payPeriodSalary(m.salary, m.salary_type, amount);
            if (auto p = period.find(m.staff); p != period.end()) {
                const auto unpaid_leave = TRY(
                    db::query_one<double>(c,
                                          "SELECT coalesce(sum(time), 0) FROM absences WHERE " TOLVA_LIVE_ROW
                                          " AND staff_id = ? "
                                          "AND payroll_id = 0 AND date LIKE ? AND type = 'A' AND leave <> ''",
                                          m.staff, month));
                total = p->second.second / 60 + p->second.first + unpaid_leave.value_or(0);
            }
        }
        out.by_month[{m.staff, month.substr(0, 8)}] = total == 0 ? 0 : amount / total;
    }
    return {};
}

// The last day of a checked date's month.
std::string lastDayOfMonth(std::string_view date) {
    const auto d = helpers::ParseDate(date);
    if (!d) return std::string(date);
    return helpers::FormatDate(std::chrono::year_month_day(d->year() / d->month() / std::chrono::last));
}

}  // namespace

db::Result<PeriodRates> PeriodMonthRates(db::Conn& c, std::string_view start, std::string_view end) {
    PeriodRates out;
    if (start.substr(0, 7) != end.substr(0, 7)) TRY(batch(c, lastDayOfMonth(start), start, end, out));
    TRY(batch(c, end, start, end, out));
    return out;
}

db::Status ClaimPeriodRates(db::Conn& c, std::string_view start, std::string_view end,
                            std::span<const int64_t> staff) {
    const PeriodRates rates = TRY(PeriodMonthRates(c, start, end));
    const std::set<int64_t> employees(staff.begin(), staff.end());
    for (const auto& [key, rate] : rates.by_month) {
        const auto& [id, month] = key;
        if (!employees.contains(id)) continue;
        const std::string like = month + "%";
        TRY(db::exec(c,
                     "UPDATE time_activities SET billable_hour = ? WHERE " TOLVA_LIVE_ROW
                     " AND staff_id = ? AND payroll_id = 0 AND date LIKE ? AND date >= ? AND date <= ? "
                     "AND overtimerate_type NOT IN ('ot', 'ns')",
                     rate, id, like, std::string(start), std::string(end)));
        TRY(db::exec(c,
                     "UPDATE absences SET billing_rate_hour = ? WHERE " TOLVA_LIVE_ROW
                     " AND staff_id = ? AND payroll_id = 0 AND date LIKE ? AND date >= ? AND date <= ? "
                     "AND type = 'A' AND leave NOT IN ('', 'UL')",
                     rate, id, like, std::string(start), std::string(end)));
    }
    return {};
}

}  // namespace tolva::services
