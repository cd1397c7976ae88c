/*
 * Turns years, months and run ids into SQL conditions, and reads payroll runs and their stored
 * lines with them. End dates are matched as text, so a month or a year becomes a LIKE prefix
 * shared by the confirmed-run reads and the month condition. Ids are written into the SQL as
 * integers, while dates and patterns are bound; a condition handed to a caller therefore travels
 * with its values, to be bound in the order of its placeholders.
 */
#include "api/services/payroll/run_queries.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "api/db/orm.h"
#include "api/db/try.h"

namespace tolva::services {
namespace {

// 2024 gives "2024-%". The clamp keeps the year at four digits, so the pattern and its NUL take 7
// of the 8 bytes.
std::string YearPattern(int year) {
    char out[8];
    std::snprintf(out, sizeof out, "%04d-%%", std::clamp(year, 0, 9999));
    return out;
}

std::string MonthPattern(int year, int month) {
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02d-%%", std::clamp(year, 0, 9999), std::clamp(month, 0, 99));
    return out;
}

db::Result<std::vector<int64_t>> ConfirmedEndingLike(db::Conn& c, const std::string& pattern) {
    return db::query<int64_t>(c,
                              "SELECT id FROM payrolls WHERE " TOLVA_LIVE_ROW
                              " AND confirmed = 1 AND date_end LIKE ? ORDER BY date_end DESC, id DESC",
                              pattern);
}

}  // namespace

std::string IdList(const std::vector<int64_t>& ids) {
    std::string out;
    for (int64_t id : ids) {
        if (!out.empty()) out += ',';
        out += std::to_string(id);
    }
    // An empty list becomes IN (NULL), which stays valid SQL and matches no row.
    return out.empty() ? "NULL" : out;
}

RunRows OfRuns(const std::vector<int64_t>& runs, bool unlinked, std::string_view start, std::string_view end,
               std::string_view alias) {
    const std::string of = alias.empty() ? std::string() : std::string(alias) + ".";
    RunRows out{.cond = runs.empty() ? "0" : of + "payroll_id IN (" + IdList(runs) + ")", .args = {}};
    if (unlinked) {
        // The OR stands without outer parentheses, so a caller that joins cond to other terms with
        // AND has to wrap it.
        out.cond += " OR (" + of + "payroll_id = 0 AND " + of + "date BETWEEN ? AND ?)";
        out.args.emplace_back(std::string(start));
        out.args.emplace_back(std::string(end));
    }
    return out;
}

MonthOfRun RunsOfMonth(int year, int month) {
    // A run ending 2024-04-05 with month_covered 3 counts in 2024-03, not in 2024-04; with
    // month_covered 0 or null it counts in 2024-04.
    return {
        "((coalesce(p.month_covered, 0) = 0 AND p.date_end LIKE ?) OR "
        "(p.month_covered = ? AND p.date_end LIKE ?))",
        {MonthPattern(year, month), static_cast<int64_t>(month), YearPattern(year)}};
}

db::Result<std::vector<int64_t>> GetByYearAndMonth(db::Conn& c, int year, int month) {
    return ConfirmedEndingLike(c, MonthPattern(year, month));
}

db::Result<std::vector<int64_t>> GetByYear(db::Conn& c, int year) {
    return ConfirmedEndingLike(c, YearPattern(year));
}

db::Result<std::vector<Payroll>> GetByIdArray(db::Conn& c, const std::vector<int64_t>& ids) {
    if (ids.empty()) return std::vector<Payroll>{};
    return db::select<Payroll>(c, "id IN (" + IdList(ids) + ")");
}

db::Result<std::vector<TimeActivitySummarized>> GetRunLines(db::Conn& c, const std::vector<int64_t>& ids) {
    std::vector<TimeActivitySummarized> lines;
    if (ids.empty()) return lines;
    lines = TRY(db::select<TimeActivitySummarized>(c, "payroll_id IN (" + IdList(ids) + ")"));
    std::vector<int64_t> staff_ids;
    for (const auto& l : lines) staff_ids.push_back(l.StaffID);
    // unique drops only adjacent duplicates, hence the sort first.
    std::sort(staff_ids.begin(), staff_ids.end());
    staff_ids.erase(std::unique(staff_ids.begin(), staff_ids.end()), staff_ids.end());
    std::unordered_map<int64_t, Staff> staff;
    if (!staff_ids.empty())
        for (auto& s : TRY(db::select_including_deleted<Staff>(c, "id IN (" + IdList(staff_ids) + ")")))
            staff.emplace(s.ID, std::move(s));
    // Copied, not moved: several lines can name the same employee when more than one run is read.
    for (auto& l : lines)
        if (auto it = staff.find(l.StaffID); it != staff.end()) l.Staff = it->second;
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
        if (a.Staff.FirstName != b.Staff.FirstName) return a.Staff.FirstName < b.Staff.FirstName;
        if (a.Staff.LastName != b.Staff.LastName) return a.Staff.LastName < b.Staff.LastName;
        if (a.PayrollID != b.PayrollID) return a.PayrollID < b.PayrollID;
        return a.ID < b.ID;
    });
    return lines;
}

}  // namespace tolva::services
