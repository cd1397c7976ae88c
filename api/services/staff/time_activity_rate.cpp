// The hourly amount of a fixed-salary employee's time records. Two amounts
// exist: the standard hourly rate (the salary over fixed yearly day counts),
// which overtime and night-shift records, imports, confirmations and
// absences carry; and the month rate, the month's salary less what payroll
// runs already paid in it, spread over the hours recorded in the month,
// which all unpaid regular records of the month share. Minutes count as
// fractions of an hour everywhere.
#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "api/helpers/log.h"
#include "api/services/crud.h"
#include "api/services/staff/time_activity_record.h"
#include "api/services/staff/time_internal.h"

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

// What payroll runs already paid the employee in the month: regular records
// at their rate and hourly amount, and leave absences at their hourly rate.
db::Result<double> alreadyPaid(db::Conn& c, int64_t staff, const std::string& month) {
    const auto records = TRY(db::query_one<double>(
        c,
        "SELECT coalesce(sum(overtimerate_rate / 100.0 * billable_hour * (hours + minutes / 60.0)), 0) "
        "FROM time_activities WHERE " TOLVA_LIVE_ROW
        " AND staff_id = ? AND payroll_id > 0 AND date LIKE ? "
        "AND overtimerate_type NOT IN ('ot', 'ns')",
        staff, month));
    const auto leave =
        TRY(db::query_one<double>(c,
                                  "SELECT coalesce(sum(time * billing_rate_hour), 0) FROM absences "
                                  "WHERE " TOLVA_LIVE_ROW " AND staff_id = ? AND payroll_id > 0 "
                                  "AND date LIKE ? AND type = 'A' AND leave <> ''",
                                  staff, month));
    return records.value_or(0) + leave.value_or(0);
}

// The salary of one pay period in a Philippine company; `otherwise` for a
// daily salary.
double payPeriodSalary(const Staff& s, double otherwise) {
    if (s.SalaryType == "M") return s.Salary;
    if (s.SalaryType == "SM") return 0.5 * s.Salary;
    if (s.SalaryType == "W") return 0.25 * s.Salary;
    return otherwise;
}

}  // namespace

db::Status CalculateHourlyRateOnFixedSalary(db::Conn& c, TimeActivity& t, bool deleting,
                                            const std::unordered_set<int64_t>& leaving) {
    const Staff& s = t.Staff;
    if (!time_detail::IsRegularType(t.OvertimerateType)) {
        t.BillableHour = s.getHourlyRateOnFixedSalary();
        return {};
    }
    const std::string month = MonthPattern(t.Date);
    std::string latest = t.Date;
    double hours = 0, minutes = 0, leave = 0;
    TRY(db::query_each(
        c,
        "SELECT id, date, hours, minutes FROM time_activities WHERE " TOLVA_LIVE_ROW
        " AND staff_id = ? "
        "AND payroll_id = 0 AND date LIKE ? AND overtimerate_type NOT IN ('ot', 'ns')",
        [&](const db::Statement& r) {
            const int64_t id = r.int64(0);
            if ((t.ID > 0 && id == t.ID) || leaving.contains(id)) return;
            latest = std::max(latest, r.text(1));
            hours += r.real(2);
            minutes += r.real(3);
        },
        s.ID, month));
    TRY(db::query_each(
        c,
        "SELECT coalesce(max(date), ''), coalesce(sum(time), 0) FROM absences WHERE " TOLVA_LIVE_ROW
        " AND staff_id = ? AND payroll_id = 0 AND date LIKE ? AND type = 'A' AND leave <> ''",
        [&](const db::Statement& r) {
            latest = std::max(latest, r.text(0));
            leave = r.real(1);
        },
        s.ID, month));
    const double paid = TRY(alreadyPaid(c, s.ID, month));
    if (!deleting) {
        hours += static_cast<double>(t.Hours);
        minutes += static_cast<double>(t.Minutes);
    }
    const double total = hours + minutes / 60 + leave;
    double amount = (s.Salary - paid) * (dayOf(latest) * 100.0 / daysInMonth(latest)) / 100;
    if (TRY(time_detail::CompanyCountry(c)) == "PH") amount = payPeriodSalary(s, amount);
    t.BillableHour = amount == 0 || total == 0 ? 0 : amount / total;
    return {};
}

db::Status UpdateBillableHourOnFixedSalary(db::Conn& c, const TimeActivity& t) {
    TRY(db::exec(
        c,
        "UPDATE time_activities SET billable_hour = ?, edited = ? WHERE " TOLVA_LIVE_ROW
        " AND staff_id = ? AND payroll_id = 0 AND date LIKE ? AND overtimerate_type NOT IN ('ot', 'ns')",
        t.BillableHour, db::now_unix(), t.StaffID, MonthPattern(t.Date)));
    return {};
}

namespace {

// One employee's figures of the batch recomputation.
struct MonthData {
    int64_t staff = 0;
    std::string latest;
    double hours = 0, minutes = 0, leave = 0;
    double salary = 0;
    std::string salary_type, hired;
};

db::Status recalculate(db::Conn& c, std::string_view date, std::string_view start, std::string_view end) {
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
            Staff s;
            s.Salary = m.salary;
            s.SalaryType = m.salary_type;
            amount = payPeriodSalary(s, amount);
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
        const double rate = total == 0 ? 0 : amount / total;
        const int64_t now = db::now_unix();
        TRY(db::exec(
            c,
            "UPDATE time_activities SET billable_hour = ?, edited = ? WHERE " TOLVA_LIVE_ROW
            " AND staff_id = ? AND date LIKE ? AND payroll_id = 0 AND overtimerate_type NOT IN ('ot', 'ns')",
            rate, now, m.staff, month));
        TRY(db::exec(c,
                     "UPDATE absences SET billing_rate_hour = ?, edited = ? WHERE " TOLVA_LIVE_ROW
                     " AND staff_id = ? AND date LIKE ? AND payroll_id = 0 AND type = 'A' "
                     "AND leave NOT IN ('', 'UL')",
                     rate, now, m.staff, month));
    }
    return {};
}

}  // namespace

db::Status RecalculatePeriodBillablesByDate(db::Conn& c, std::string_view date, std::string_view start,
                                            std::string_view end) {
    auto done = recalculate(c, date, start, end);
    if (!done) helpers::PrintError("Month rate recomputation for ", date, " failed: ", done.error());
    return done;
}

}  // namespace tolva::services
