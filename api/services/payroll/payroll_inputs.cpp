/*
 * Prepares what the payroll calculation works on: stored records are copied field by field into
 * plain input structs, and earlier payroll lines, absences and holidays are read from the database
 * as sums and date lists per employee. The copying functions touch no database. The reading ones
 * return maps keyed by employee id and pass a failed read on as an error. The history of one
 * employee is a batch of one, so both ways of asking share the same queries and rounding.
 */
#include "api/services/payroll/payroll_inputs.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/payroll/rounding.h"
#include "api/services/payroll/run_queries.h"

namespace tolva::services {

payroll::Employee EmployeeInput(const Staff& s) {
    return {.ID = s.ID,
            .Salary = s.Salary,
            .SalaryType = s.SalaryType,
            .WorkdaysInWeek = s.WorkdaysInWeek,
            .WorkhoursInDay = s.WorkhoursInDay,
            .MinimumSalary = s.MinimumSalary,
            .DontHaveSSS = s.DontHaveSSS,
            .DontHavePagIbig = s.DontHavePagIbig,
            .DontHavePhilHealth = s.DontHavePhilHealth,
            .IsFundedPension = s.IsFundedPension,
            .IsERunemploymentInsurance = s.IsERunemploymentInsurance,
            .IsEEunemploymentInsurance = s.IsEEunemploymentInsurance,
            .UseTaxfreeIncome = s.UseTaxfreeIncome};
}

// The employee is copied into an object of the entry's own, so the entry does not depend on `t`
// staying alive. A joined record with ID 0 counts as absent and gives a null Staff, which a reader
// has to test for.
payroll::TimeEntry TimeEntryInput(const TimeActivity& t) {
    return {.StaffID = t.StaffID,
            .Staff = t.Staff.ID != 0 ? std::make_shared<const payroll::Employee>(EmployeeInput(t.Staff)) : nullptr,
            .Hours = t.Hours,
            .Minutes = t.Minutes,
            .BillableHour = t.BillableHour,
            .OvertimerateRate = t.OvertimerateRate,
            .OvertimerateType = t.OvertimerateType};
}

payroll::Absence AbsenceInput(const Absences& a) {
    return {.StaffID = a.StaffID,
            .Date = a.Date,
            .Type = a.Type,
            .Leave = a.Leave,
            .Time = a.Time,
            .BillingRateHour = a.BillingRateHour,
            .IsEmployeeCost = a.IsEmployeeCost};
}

// Sums each employee's lines of the confirmed runs that belong to the month. An employee without
// such a line has no entry in the map, so a caller must take a missing id as no contributions. A
// year or month out of range gives an empty map, not an error.
db::Result<std::map<int64_t, payroll::EmployeeContributions>> GetEmployeeContributionsInMonth(db::Conn& c,
                                                                                              int year,
                                                                                              int month) {
    std::map<int64_t, payroll::EmployeeContributions> out;
    if (year < 0 || year > 9999 || month < 1 || month > 12) return out;
    // The doubled percent sign prints one, so March 2024 gives the LIKE patterns "2024-03-%" and
    // "2024-%". The range test above keeps both at a fixed width that fits the buffers.
    char in_month[16], in_year[8];
    std::snprintf(in_month, sizeof in_month, "%04d-%02d-%%", year, month);
    std::snprintf(in_year, sizeof in_year, "%04d-%%", year);
    // A run belongs to its month_covered when that is set, otherwise to the month of its date_end.
    // One ending 2024-02-05 with month_covered 1 therefore counts for January 2024 and not for
    // February; with 0 or NULL it counts for February. The bound values follow the order of the
    // placeholders: month pattern, month number, year pattern.
    TRY(db::query_each(
        c,
        "SELECT l.staff_id, count(*), sum(l.sssec), sum(l.ssser), sum(l.sssee), sum(l.ssseempf), "
        "sum(l.sssermpf), sum(l.phil_health_er), sum(l.phil_health_ee), sum(l.pag_ibig_ee), "
        "sum(l.pag_ibig_er), sum(l.adjustment), sum(l.ot_pay), sum(l.holiday_pay), sum(l.night_shift_pay), "
        "sum(l.paid_absent), sum(l.compensation) "
        "FROM time_activity_summarizeds l JOIN payrolls p ON p.id = l.payroll_id "
        "WHERE " TOLVA_LIVE_ROW_OF("l") " AND " TOLVA_LIVE_ROW_OF("p") " AND p.confirmed = 1 AND "
        "((coalesce(p.month_covered, 0) = 0 AND p.date_end LIKE ?) OR "
        "(p.month_covered = ? AND p.date_end LIKE ?)) "
        "GROUP BY l.staff_id",
        [&](const db::Statement& r) {
            auto& e = out[r.int64(0)];
            e.CutOffs = r.int64(1);
            // The pointers stand in the order of the sums in the SELECT, read from column 2 on,
            // after the employee id and the line count. A column added or moved there must be
            // added or moved here too, or amounts land in the wrong member.
            double* sums[] = {&e.SSSEC,         &e.SSSER,        &e.SSSEE,        &e.SSSEEMPF,
                              &e.SSSERMPF,      &e.PhilHealthER, &e.PhilHealthEE, &e.PagIbigEE,
                              &e.PagIbigER,     &e.Adjustment,   &e.OvertimePay,  &e.HolidayPay,
                              &e.NightShiftPay, &e.PaidAbsent,   &e.Compensation};
            int i = 2;
            // Adding doubles in SQL leaves binary remainders, such as 0.30000000000000004 for 0.1
            // + 0.2; rounding brings the sum back to cents.
            for (double* s : sums) *s = payroll::Round2(r.real(i++));
        },
        std::string(in_month), static_cast<int64_t>(month), std::string(in_year)));
    return out;
}

namespace {

// The rows of `sql` over the dates from `from` to `to`, each handed to `row`:
// one reading for every part of the history.
db::Status EachInRange(db::Conn& c, const std::string& sql, const std::string& from, const std::string& to,
                       const std::function<void(const db::Statement&)>& row) {
    return db::query_each(c, sql, row, from, to);
}

}  // namespace

// The batch makes an entry for each id it is given, so an employee without any rows still gets a
// history, with empty lists and no sums.
db::Result<payroll::EeHistory> GetEeHistory(db::Conn& c, int64_t staff_id, std::string_view start,
                                            std::string_view end) {
    auto all = TRY(GetEeHistories(c, {staff_id}, start, end));
    return std::move(all[staff_id]);
}

db::Result<std::map<int64_t, payroll::EeHistory>> GetEeHistories(db::Conn& c, std::vector<int64_t> staff_ids,
                                                                 std::string_view start,
                                                                 std::string_view end) {
    std::map<int64_t, payroll::EeHistory> out;
    // std::unique drops only neighbouring duplicates, hence the sort first: {7, 3, 7} becomes {3,
    // 7}.
    std::sort(staff_ids.begin(), staff_ids.end());
    staff_ids.erase(std::unique(staff_ids.begin(), staff_ids.end()), staff_ids.end());
    // Indexing alone creates the empty entry. The holiday loop below relies on it to reach
    // employees for whom no query returns a row.
    for (int64_t id : staff_ids) out[id];
    if (staff_ids.empty()) return out;
    // Each employee's rows are read through the index on (staff_id, date),
    // one employee after the other, in the order a read of that employee
    // alone takes them.
    const std::string of_staff = "staff_id IN (" + IdList(staff_ids) + ")";
    // Without a range SickDays stays empty. The grouping makes two sick-leave absences on one date
    // a single day, and the ordering gives each employee's days in ascending order.
    if (auto sick = payroll::EeSickDayRange(start, end)) {
        TRY(EachInRange(
            c,
            "SELECT staff_id, date FROM absences WHERE " TOLVA_LIVE_ROW " AND " + of_staff +
                " AND type = 'A' AND leave = 'SL' AND date BETWEEN ? AND ? GROUP BY staff_id, date "
                "ORDER BY staff_id, date",
            sick->from, sick->to,
            [&](const db::Statement& r) { out[r.int64(0)].SickDays.emplace_back(r.text(1)); }));
    }
    // No window is not an error: the histories go back with their sick days, and the holidays, pay
    // and hours stay unfilled.
    const auto window = payroll::PreviousSixMonths(start);
    if (!window) return out;
    // Holidays are the same for everyone, so they are read once and copied into each history.
    std::vector<std::string> holidays;
    TRY(EachInRange(c,
                    "SELECT event_date FROM calendars WHERE " TOLVA_LIVE_ROW " AND type = 'NH' "
                    "AND event_date BETWEEN ? AND ? GROUP BY event_date ORDER BY event_date",
                    window->from, window->to,
                    [&](const db::Statement& r) { holidays.emplace_back(r.text(0)); }));
    for (auto& [id, h] : out) h.NationalHolidays = holidays;
    // Only lines linked to a payroll count; a NULL payroll_id fails the `<>` test as 0 does. An
    // employee without lines returns no row and keeps the values of the empty entry.
    TRY(EachInRange(c,
                    "SELECT staff_id, coalesce(sum(compensation), 0), coalesce(sum(s_leave), 0), "
                    "coalesce(sum(v_leave), 0) FROM time_activity_summarizeds WHERE " TOLVA_LIVE_ROW
                    " AND payroll_id <> 0 AND " +
                        of_staff + " AND date BETWEEN ? AND ? GROUP BY staff_id",
                    window->from, window->to, [&](const db::Statement& r) {
                        auto& h = out[r.int64(0)];
                        h.Compensation = payroll::Round2(r.real(1));
                        h.SickLeavePay = payroll::Round2(r.real(2));
                        h.VacationLeavePay = payroll::Round2(r.real(3));
                    }));
    // One pass gives both sums: a CASE without a match yields NULL, which sum skips, and coalesce
    // turns a sum of nothing but NULLs into 0. Absences of 4 and 8 hours under 'SL' and none under
    // 'VL' give 12 and 0.
    TRY(EachInRange(c,
                    "SELECT staff_id, coalesce(sum(CASE WHEN leave = 'SL' THEN CAST(time AS REAL) END), 0), "
                    "coalesce(sum(CASE WHEN leave = 'VL' THEN CAST(time AS REAL) END), 0) "
                    "FROM absences WHERE " TOLVA_LIVE_ROW " AND payroll_id <> 0 AND " +
                        of_staff + " AND type = 'A' AND date BETWEEN ? AND ? GROUP BY staff_id",
                    window->from, window->to, [&](const db::Statement& r) {
                        auto& h = out[r.int64(0)];
                        h.SickLeaveHours = payroll::RoundTo(r.real(1), 1e6);  // hours: finite, not cents
                        h.VacationLeaveHours = payroll::RoundTo(r.real(2), 1e6);
                    }));
    return out;
}

}  // namespace tolva::services
