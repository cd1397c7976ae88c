// The two reports of absences: the yearly vacation and sick-leave balance of
// every employee, and one employee's confirmed absences of a year. Only the
// hours of confirmed payroll runs count as used.
#include <cstdio>
#include <unordered_map>

#include "api/helpers/dates.h"
#include "api/services/crud.h"
#include "api/services/staff/absences_internal.h"

namespace tolva::services {

// One employee's balance (answer rows, not stored).
struct VacationSickReport {
    ::tolva::services::Staff Staff;
    // vacationSick fills these by position, so the order here must match the order of values in
    // its push_back. They hold formatted text, hours with one decimal and days as whole numbers.
    std::string VacationAvailable, VacationAvailableDays, VacationUsed, VacationUsedDays;
    std::string SickAvailable, SickAvailableDays, SickUsed, SickUsedDays;
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::VacationSickReport> {
    using V = tolva::services::VacationSickReport;
    static constexpr auto fields = std::tuple{field("staff", &V::Staff),
                                              field("vacation_available", &V::VacationAvailable),
                                              field("vacation_available_days", &V::VacationAvailableDays),
                                              field("vacation_used", &V::VacationUsed),
                                              field("vacation_used_days", &V::VacationUsedDays),
                                              field("sick_available", &V::SickAvailable),
                                              field("sick_available_days", &V::SickAvailableDays),
                                              field("sick_used", &V::SickUsed),
                                              field("sick_used_days", &V::SickUsedDays)};
};

namespace tolva::services::absences_detail {
namespace {

struct Reports {
    // The same path as the absences resource, so the reports run under /absences too.
    static constexpr std::string_view path = "/absences";
};

std::string format(const char* f, double v) {
    char buf[64];
    // The buffer size bounds the write: a longer text would be cut off, not run past the end.
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// The texts of one kind of leave: allowance in days, hours a day, hours used.
struct Balance {
    std::string available, available_days, used, used_days;
};

// With 5 days of 8 hours and 10 hours used, 40 are allowed: available is 30.0 hours and 4 days
// (3.75 rounded), used is 10.0 hours and 1 day (1.25 rounded). Use beyond the allowance gives a
// negative available figure.
Balance balance(int64_t days_allowed, int64_t hours_a_day, double used) {
    const double allowed = static_cast<double>(days_allowed * hours_a_day);
    Balance b{format("%.1f", allowed - used), "0", format("%.1f", used), "0"};
    // Guards the division: without working hours in a day, both day counts stay "0".
    if (hours_a_day > 0) {
        b.available_days = format("%.0f", (allowed - used) / static_cast<double>(hours_a_day));
        b.used_days = format("%.0f", used / static_cast<double>(hours_a_day));
    }
    return b;
}

db::Result<std::vector<VacationSickReport>> vacationSick(crud::Call& call) {
    std::string year = call.req.var("year");
    // Covers the route without a year as well: a value that is not four characters long, such as
    // 24, falls back to the current year.
    if (year.size() != 4) year = std::to_string(static_cast<int>(helpers::Today().year()));
    auto staff = TRY(db::select<Staff>(call.c, "ORDER BY last_name, first_name, id"));
    std::unordered_map<int64_t, double> vacation, sick;
    // One grouped query collects the hours of all employees, at most one row per employee and
    // leave, so the loop below needs no query of its own.
    TRY(db::query_each(
        call.c,
        "SELECT staff_id, leave, sum(time) FROM absences WHERE " TOLVA_LIVE_ROW
        " AND leave IN ('VL', 'SL') "
        "AND date LIKE ? AND payroll_id > 0 AND confirmed = 1 GROUP BY staff_id, leave",
        [&](const db::Statement& r) { (r.text(1) == "VL" ? vacation : sick)[r.int64(0)] = r.real(2); },
        year + "%"));
    std::vector<VacationSickReport> out;
    out.reserve(staff.size());
    for (auto& s : staff) {
        const bool hours = s.WorkhoursInDay > 0;
        // Used hours are shown only for an employee with both an allowance and working hours in a
        // day; otherwise they are reported as 0, even if absences exist. An employee missing from
        // the map also reads as 0, since looking up a new key creates a zero entry.
        const double vl = s.LeaveVL > 0 && hours ? vacation[s.ID] : 0;
        const double sl = s.LeaveSL > 0 && hours ? sick[s.ID] : 0;
        Balance v = balance(s.LeaveVL, s.WorkhoursInDay, vl), k = balance(s.LeaveSL, s.WorkhoursInDay, sl);
        // Moves the employee out of the staff list, so both balances, which read its allowances,
        // have to be computed before this.
        out.push_back({std::move(s), v.available, v.available_days, v.used, v.used_days, k.available,
                       k.available_days, k.used, k.used_days});
    }
    return out;
}

db::Result<std::vector<Absences>> employeeAbsences(crud::Call& call) {
    auto rows =
        TRY(db::select<Absences>(call.c, "staff_id = ? AND date LIKE ? AND type = 'A' AND confirmed = 1",
                                 PathID(call.req), call.req.var("year") + "-%"));
    for (auto& a : rows)
        if (a.Leave.empty()) a.Leave = "A";
    return rows;
}

}  // namespace

void ReportVacationSick(api::Request& req, api::Response& w) {
    // The report function only returns rows or an error; crud::Run turns either into the response.
    crud::Run<Reports>(req, w, crud::Action::List, vacationSick);
}

void ReportEmployeeAbsences(api::Request& req, api::Response& w) {
    crud::Run<Reports>(req, w, crud::Action::List, employeeAbsences);
}

}  // namespace tolva::services::absences_detail
