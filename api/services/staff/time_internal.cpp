/*
 * Answers the questions that time records, attendance records and weekly entries share: what an
 * employee earns per hour, which pay rates exist, whether a payroll run already covers a day, and
 * which rows and page a list request asks for. The functions keep no state between calls. Those
 * that query take the caller's connection, so a check made inside a write sees that transaction's
 * own rows, and a failed read is returned instead of counting as "no".
 */
#include "api/services/staff/time_internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/core/company_record.h"
#include "api/services/crud.h"
#include "api/services/staff/time_lists.h"

namespace tolva::services::time_detail {

db::Result<Staff> StaffByID(db::Conn& c, int64_t id) {
    return GetStaffByID(c, id);
}

// A fixed salary's hourly amount is computed from the employee record; the stored BillingRateHour
// counts only for the others.
double HourlyRate(const Staff& s) {
    return HasFixedSalary(s) ? s.getHourlyRateOnFixedSalary() : s.BillingRateHour;
}

db::Result<std::string> CompanyCountry(db::Conn& c) {
    auto company = TRY(db::first<Company>(c));
    if (!company) return std::string();
    return company->Country;
}

db::Result<std::vector<PayRate>> AllPayRates(db::Conn& c) {
    return db::select<OvertimeRates>(c, "ORDER BY rate, id");
}

db::Result<std::optional<PayRate>> FindPayRate(db::Conn& c, int64_t id) {
    return db::find<OvertimeRates>(c, id);
}

// Encodes every rate once, so that filling a page of records costs one query and a map lookup per
// row.
db::Result<std::unordered_map<int64_t, std::string>> EncodedPayRates(db::Conn& c) {
    std::unordered_map<int64_t, std::string> out;
    for (const auto& rate : TRY(AllPayRates(c))) {
        json::Writer w;
        json::write(w, rate);
        out[rate.ID] = w.take();
    }
    return out;
}

// Keeps the first eight characters, so "2024-03-15" gives "2024-03-%", a LIKE pattern for the
// whole month.
std::string MonthPattern(std::string_view date) {
    return std::string(date.substr(0, 8)) + "%";
}

// Both ends of the period count as covered. The run need not include any particular employee.
db::Result<bool> DateInPayrollRun(db::Conn& c, std::string_view date, Runs which) {
    std::string sql =
        "SELECT count(*) FROM payrolls WHERE " TOLVA_LIVE_ROW " AND ? BETWEEN date_start AND date_end";
    if (which == Runs::Confirmed) sql += " AND confirmed = 1";
    auto n = TRY(db::query_one<int64_t>(c, sql, std::string(date)));
    return n.value_or(0) > 0;
}

// Narrower than DateInPayrollRun: a run covering the date counts only if it took a live time
// record of this employee, whatever that record's own day.
db::Result<bool> EmployeeHasPayrollOn(db::Conn& c, int64_t staff_id, std::string_view date) {
    auto n = TRY(db::query_one<int64_t>(c,
                                        "SELECT count(*) FROM time_activities WHERE " TOLVA_LIVE_ROW
                                        " AND staff_id = ? AND payroll_id IN (SELECT id FROM payrolls "
                                        "WHERE " TOLVA_LIVE_ROW " AND ? BETWEEN date_start AND date_end)",
                                        staff_id, std::string(date)));
    return n.value_or(0) > 0;
}

db::Status BoundedHours(int64_t hours) {
    return helpers::CheckAmount("hours", static_cast<double>(hours));
}

// Rounds to the nearest minute: 7.33 hours is 439.8, stored as 440; truncating would lose a
// minute.
int64_t RoundedMinutes(double hours) {
    return static_cast<int64_t>(std::llround(hours * 60));
}

db::Result<DayFilter> ReadDayFilter(const api::Request& req) {
    DayFilter f;
    f.start = req.query_value("date_start");
    f.end = req.query_value("end_date");
    f.start = f.start.empty() ? helpers::GetFirstDayOfCurrentMonth() : TRY(helpers::GetISO8601Date(f.start));
    f.end = f.end.empty() ? helpers::GetCurrentDate() : TRY(helpers::GetISO8601Date(f.end));
    f.cond = "date BETWEEN ? AND ?";
    f.args = {f.start, f.end};
    // Condition and argument are appended together, because placeholders bind by position; callers
    // extend the filter the same way.
    auto filter = [&](const char* param, const char* sql) {
        if (std::string v = req.query_value(param); v != "0") {
            f.cond += sql;
            f.args.push_back(v);
        }
    };
    filter("employee_id", " AND staff_id = ?");
    filter("department_id", " AND staff_id IN (SELECT id FROM staffs WHERE department_id = ?)");
    // Matches the employee's location, not one stored on the listed record.
    filter("location_id", " AND staff_id IN (SELECT id FROM staffs WHERE location_id = ?)");
    return f;
}

int64_t PageOf(const api::Request& req) {
    const std::string p = req.query_value("page");
    int64_t page = 1;
    // Text that is no number, or one too large for the type, leaves page at 1; "-2" parses and is
    // clamped to 1.
    std::from_chars(p.data(), p.data() + p.size(), page);
    return std::clamp<int64_t>(page, 1, kMaxPage);
}

// The closing bar keeps neighbouring fields apart: 1 then 23 gives "1|23|", 12 then 3 gives
// "12|3|".
void RepeatMarks::add(std::string& key, int64_t v) {
    key += std::to_string(v);
    key += '|';
}

void RepeatMarks::add(std::string& key, double v) {
    char buf[64];
    // Six fixed decimals let sums such as 0.1 + 0.2 match 0.3.
    std::snprintf(buf, sizeof buf, "%.6f", v);
    key += buf;
    key += '|';
}

void RepeatMarks::add(std::string& key, std::string_view v) {
    key += v;
    key += '|';
}

}  // namespace tolva::services::time_detail
