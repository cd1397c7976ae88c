// The payroll register (payroll_register.h): the selection of runs, payroll
// lines and time records, the register rows and their grouping, the title
// lines and the answer. The sheet's layout and column values are in
// payroll_register_layout.cpp.
#include "api/services/payroll/payroll_register.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/http/http.h"
#include "api/services/core/company_record.h"
#include "api/services/payroll/payroll_register_layout.h"
#include "api/services/payroll/payroll_xlsx.h"
#include "api/services/payroll/run_queries.h"
#include "api/services/request.h"
#include "api/services/staff/department_record.h"

namespace tolva::services {
namespace {

using namespace payroll_register;

// The selection: one run by its path id, or (id 0) the month of the query.
struct Selection {
    // A non-zero id decides alone: the year, month and filters below are then read from the query
    // but have no effect on the run, its records or its rows.
    int64_t id = 0;
    std::string year;  // four digits, or it selects nothing
    int month = 0;
    int64_t employee_id = 0;  // 0: no filter
    int64_t location_id = 0;
    int64_t department_id = 0;
};

// A whole integer, or 0 when the text is anything else.
int64_t IntOf(std::string_view text) {
    // The comparison with the end of the text is what refuses trailing characters: "12" gives 12,
    // while "12a", "+5", an empty text and a number too large for 64 bits all give 0. A leading
    // minus is accepted, so callers test the range themselves.
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc() && end == text.data() + text.size() ? v : 0;
}

bool FourDigits(std::string_view text) {
    return text.size() == 4 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Selection SelectionOf(const api::Request& req) {
    Selection s;
    s.id = PathID(req);
    s.year = req.query_value("year");
    // Clamped before the cast to int, so that a huge number cannot wrap round into a real month:
    // 4294967297 would narrow to 1, but becomes 13 here, which SelectRuns refuses. Text that is no
    // number gives 0 and is refused there too.
    s.month = static_cast<int>(std::clamp<int64_t>(IntOf(req.query_value("month")), -1, 13));
    // Text that is no whole number becomes 0, hence no filter rather than an error. Negative ids
    // do not filter either, since each use tests for > 0.
    s.employee_id = IntOf(req.query_value("employee_id"));
    s.location_id = IntOf(req.query_value("location_id"));
    s.department_id = IntOf(req.query_value("department_id"));
    return s;
}

// The confirmed runs selected: the run of the id, or those ending in the
// month (a year of another form than four digits selects none).
db::Result<std::vector<Payroll>> SelectRuns(db::Conn& c, const Selection& s) {
    std::vector<Payroll> runs;
    if (s.id != 0) {
        runs = TRY(GetByIdArray(c, {s.id}));
        // A draft run is dropped, so asking for one ends in the same "Payroll(s) not found" as
        // asking for a run that does not exist.
        std::erase_if(runs, [](const Payroll& p) { return p.Confirmed != 1; });
        return runs;
    }
    // An empty list is a normal result here, not an error; the caller turns it into its refusal.
    // Past this line a month selection holds a month from 1 to 12, which TitleLines relies on when
    // it names the month.
    if (!FourDigits(s.year) || s.month < 1 || s.month > 12) return runs;
    const auto ids = TRY(GetByYearAndMonth(c, static_cast<int>(IntOf(s.year)), s.month));
    return GetByIdArray(c, ids);
}

// The time records of the runs, with the employee and location filters of
// a month's register as bound values.
db::Result<std::vector<TimeRecord>> ReadTimeRecords(db::Conn& c, const std::vector<int64_t>& ids,
                                                    const Selection& s) {
    // The column order is a contract with the Row tuple and the TimeRecord initialiser below: both
    // go by position, so a column added or moved here must be moved in all three.
    std::string sql =
        "SELECT staff_id, location_id, over_time_rate_id, overtimerate_rate, billable_hour, hours "
        "FROM time_activities WHERE " TOLVA_LIVE_ROW " AND payroll_id IN (" +
        IdList(ids) + ")";
    // Each value is pushed together with its placeholder, so the two stay in the same order
    // whichever filters are set.
    db::Values args;
    // The department filter is not applied here because a time record carries no department;
    // BuildRows applies it from the employee's record.
    if (s.id == 0 && s.employee_id > 0) {
        sql += " AND staff_id = ?";
        args.push_back(s.employee_id);
    }
    if (s.id == 0 && s.location_id > 0) {
        sql += " AND location_id = ?";
        args.push_back(s.location_id);
    }
    // Entry order matters later: the stable sort by employee name keeps it within each employee,
    // and it decides which record opens a row.
    sql += " ORDER BY id";
    using Row = std::tuple<int64_t, int64_t, int64_t, double, double, int64_t>;
    const auto rows = TRY(db::query<Row>(c, sql, args));
    std::vector<TimeRecord> out;
    out.reserve(rows.size());
    for (const auto& [staff, location, rate, copy, billable, hours] : rows)
        out.push_back({staff, location, rate, copy, billable, hours});
    return out;
}

// One row of the register.
struct EmpRow {
    // The employee record's numeric id, used for combining rows; EID is the employee number
    // printed in the sheet.
    int64_t EmployeeID = 0;
    int64_t LocationID = 0;
    std::string CostCenter, Location, Department, EID, EmployeeName;
    Values values{};
};

// "November 1 2023"; the text itself when it is no year-month-day.
std::string LongDate(const std::string& date) {
    // Checks the shape before cutting the parts out. Reading them as integers also drops leading
    // zeros: "2023-11-01" gives "November 1 2023", while "2023-13-01" comes back unchanged.
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return date;
    const int64_t year = IntOf(std::string_view(date).substr(0, 4));
    const int64_t month = IntOf(std::string_view(date).substr(5, 2));
    const int64_t day = IntOf(std::string_view(date).substr(8, 2));
    if (month < 1 || month > 12 || day < 1) return date;
    return MonthName(static_cast<int>(month)) + " " + std::to_string(day) + " " + std::to_string(year);
}

// Title rows 3 and 4.
std::pair<std::string, std::string> TitleLines(const Selection& s, const std::vector<Payroll>& runs) {
    if (s.id == 0) {
        const std::string month = MonthName(s.month);
        return {"Payroll Period   :  " + month + " " + s.year,
                "Payroll Category  :  all        Month Covered  :  " + month + "       Pay Period  : -"};
    }
    // Needs at least one run; the caller has already refused an empty selection.
    const Payroll& run = runs.front();
    // The default for "M" and for any value not tested below.
    std::string category = "Monthly";
    if (run.SalaryType == "SM")
        category = "Semi Monthly";
    else if (run.SalaryType == "W")
        category = "Weekly";
    else if (run.SalaryType == "D")
        category = "Daily";
    // The length test keeps substr from throwing on a short or empty date; such a date gives month
    // 0.
    const int end_month = run.DateEnd.size() >= 7 ? static_cast<int>(IntOf(run.DateEnd.substr(5, 2))) : 0;
    return {"Payroll Period   :  " + LongDate(run.DateStart) + " to " + LongDate(run.DateEnd),
            "Payroll Category  :  " + category + "        Month Covered  :  " + MonthName(end_month) +
                "       Pay Period  : " + (run.CutOff >= 1 ? std::to_string(run.CutOff) : "-")};
}

// The register rows, combined per employee and location in the order of
// their first record, and the grouping read from the records in order:
// the location names of each cost centre and the department names of each
// cost centre and location.
struct Register {
    // In order of first appearance; the vectors below keep that order as well, while the maps
    // order their keys by text.
    std::vector<EmpRow> rows;
    std::map<std::string, std::vector<std::string>> locations_of;
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> departments_of;
};

void AddOnce(std::vector<std::string>& list, const std::string& name) {
    // A linear search instead of a set, because the order of first appearance is the order in
    // which the sheet prints the names.
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

Register BuildRows(const Selection& s, const std::vector<TimeRecord>& records,
                   const std::unordered_map<int64_t, Staff>& staff,
                   std::unordered_map<int64_t, const TimeActivitySummarized*>& line_of,
                   const std::unordered_map<int64_t, Location>& locations,
                   const std::unordered_map<int64_t, std::string>& departments, const PayRates& rates) {
    Register out;
    // Holds positions in out.rows, not pointers, since the vector may move its elements as it
    // grows.
    std::map<std::pair<int64_t, int64_t>, size_t> row_of;
    // Stands in for a record whose employee was not found, so the row can still be built; static,
    // so the reference taken in the loop stays valid.
    static const Staff kNobody{};
    for (const auto& t : records) {
        auto found = staff.find(t.staff_id);
        const Staff& e = found != staff.end() ? found->second : kNobody;
        if (s.id == 0) {
            // These filters apply to a month's register only; the department one is applied
            // nowhere else, so a selection may lose its last record here.
            if (s.employee_id > 0 && s.employee_id != e.ID) continue;
            if (s.location_id > 0 && s.location_id != t.location_id) continue;
            if (s.department_id > 0 && s.department_id != e.DepartmentID) continue;
        }
        EmpRow row;
        row.EmployeeID = e.ID;
        // A record without a location is listed under the employee's own.
        const int64_t where = t.location_id != 0 ? t.location_id : e.LocationID;
        if (auto loc = locations.find(where); loc != locations.end()) {
            row.LocationID = where;
            row.Location = loc->second.Name;
            row.CostCenter = loc->second.CostCenter;
        } else {
            // With an unknown location the names stay empty, and the row is grouped under the
            // empty cost centre and location.
            row.LocationID = t.location_id;
        }
        row.EID = e.EmployeeID;
        row.EmployeeName = e.LastName + ", " + e.FirstName;
        if (auto d = departments.find(e.DepartmentID); d != departments.end()) row.Department = d->second;
        // Each employee's payroll amounts stand on one row only: that of a
        // record at the employee's own location.
        const TimeActivitySummarized* line = nullptr;
        if (t.location_id == e.LocationID) {
            if (auto l = line_of.find(e.ID); l != line_of.end()) {
                line = l->second;
                // Taking the line out of the map is what makes it count once. Three records at the
                // employee's location with a net pay of 1000 on the line must add up to 1000, not
                // 3000; the second and third get a null line.
                line_of.erase(l);
            }
        }
        row.values = RowValues(t, e, line, rates);

        // Both lists are filled before the row is moved into out.rows below, which would leave its
        // texts unspecified.
        AddOnce(out.locations_of[row.CostCenter], row.Location);
        AddOnce(out.departments_of[{row.CostCenter, row.Location}], row.Department);
        // The size before the push is the index the new row will get. When the pair is already
        // known, try_emplace changes nothing and returns the existing index.
        auto [at, fresh] = row_of.try_emplace({row.EmployeeID, row.LocationID}, out.rows.size());
        if (fresh) {
            out.rows.push_back(std::move(row));
            continue;
        }
        auto& first = out.rows[at->second].values;
        // Values 0 to 2 stay those of the row's first record; only those from 3 on are summed.
        for (int k = 3; k < kValues; ++k) first[k] += row.values[k];
    }
    return out;
}

// Rows from 14 on: per cost centre (by its text), per location in order, per
// department in order, the rows of that location name and department name,
// each department closed by its total row and each location by its own,
// with one empty row before the next location.
void WriteRows(helpers::XlsxSheet& s, const Formats& f, const Register& reg) {
    // Indexes are pushed in row order, so each group keeps the employees sorted by name.
    std::map<std::pair<std::string, std::string>, std::vector<size_t>> rows_of;
    for (size_t i = 0; i < reg.rows.size(); ++i)
        rows_of[{reg.rows[i].Location, reg.rows[i].Department}].push_back(i);
    auto write_total = [&](uint32_t r, uint16_t label_col, const std::string& name, const Values& total) {
        s.Text(r, label_col, "Total for " + name, f.bold_amount);
        // Value 1 is skipped: a total row leaves that column empty.
        s.Number(r, kFirstValueColumn, total[0].value(), f.bold_amount);
        for (int k = 2; k < kValues; ++k)
            s.Number(r, static_cast<uint16_t>(kFirstValueColumn + k), total[k].value(), f.bold_amount);
    };
    uint32_t r = kFirstDataRow;
    for (const auto& [centre, locations] : reg.locations_of) {
        for (const auto& location : locations) {
            Values location_total{};
            auto departments = reg.departments_of.find({centre, location});
            // BuildRows fills both maps for every record it keeps, so a listed location has its
            // departments; the test guards the dereference below.
            if (departments == reg.departments_of.end()) continue;
            for (const auto& department : departments->second) {
                Values department_total{};
                if (auto listed = rows_of.find({location, department}); listed != rows_of.end()) {
                    for (size_t i : listed->second) {
                        const EmpRow& row = reg.rows[i];
                        s.Text(r, 0, row.CostCenter);
                        s.Text(r, 1, row.Location);
                        s.Text(r, 2, row.Department);
                        s.Text(r, 3, row.EID);
                        s.Text(r, 4, row.EmployeeName);
                        // The cells and both totals come from the same pass, so a total covers
                        // exactly the rows printed above it.
                        for (int k = 0; k < kValues; ++k) {
                            s.Number(r, static_cast<uint16_t>(kFirstValueColumn + k), row.values[k].value(),
                                     f.amount);
                            department_total[k] += row.values[k];
                            location_total[k] += row.values[k];
                        }
                        ++r;
                    }
                }
                write_total(r++, 2, department, department_total);
            }
            write_total(r, 1, location, location_total);
            // One row for the total just written and one left empty: after a total on row 20 the
            // next location starts on row 22.
            r += 2;
        }
    }
}

}  // namespace

// Reads everything first, then sorts the records, builds the rows and finally writes the workbook.
// The sort has to precede BuildRows, which takes the order of rows, locations and departments from
// the records.
db::Result<crud::Download> xlsPayrollRegister(db::Conn& c, const api::Request& req) {
    const Selection sel = SelectionOf(req);
    const auto runs = TRY(SelectRuns(c, sel));
    if (runs.empty()) return std::unexpected(db::Error("Payroll(s) not found"));
    std::vector<int64_t> ids;
    for (const auto& p : runs) ids.push_back(p.ID);
    std::sort(ids.begin(), ids.end());

    std::string company;
    // A failed read or a missing company only leaves the name empty; the register is still
    // produced.
    if (auto first = db::first<Company>(c); first && *first) company = (*first)->Name;

    auto lines = GetRunLines(c, ids);
    if (!lines) return std::unexpected(db::Error("Payroll summary not found"));
    // Points into `lines`, which must stay alive and unchanged until BuildRows has run. BuildRows
    // empties this map as it uses the entries.
    std::unordered_map<int64_t, const TimeActivitySummarized*> line_of;
    for (const auto& l : *lines)
        if (sel.id != 0 || sel.employee_id <= 0 || l.StaffID == sel.employee_id) line_of[l.StaffID] = &l;

    auto records = ReadTimeRecords(c, ids, sel);
    if (!records) return std::unexpected(db::Error("Daily Time Records not found"));
    std::unordered_map<int64_t, Staff> staff;
    {
        std::vector<int64_t> staff_ids;
        for (const auto& t : *records) staff_ids.push_back(t.staff_id);
        std::sort(staff_ids.begin(), staff_ids.end());
        // unique removes only neighbouring duplicates, hence the sort before it.
        staff_ids.erase(std::unique(staff_ids.begin(), staff_ids.end()), staff_ids.end());
        if (!staff_ids.empty()) {
            // Deleted employees are included, so that those who have left since still appear with
            // their names; departments are read the same way below.
            auto rows = db::select_including_deleted<Staff>(c, "id IN (" + IdList(staff_ids) + ")");
            if (!rows) return std::unexpected(db::Error("Daily Time Records not found"));
            for (auto& e : *rows) staff.emplace(e.ID, std::move(e));
        }
    }
    // Employees by name; each one's records in the order they were entered.
    std::stable_sort(records->begin(), records->end(), [&](const TimeRecord& a, const TimeRecord& b) {
        using Key = std::tuple<const std::string&, const std::string&, int64_t>;
        // The key holds references to avoid copying names at each comparison, so `none` has to be
        // static: the reference outlives the call. Records without an employee sort first by their
        // empty names, and the id keeps the records of two namesakes apart.
        auto key = [&](const TimeRecord& t) -> Key {
            static const std::string none;
            auto e = staff.find(t.staff_id);
            if (e == staff.end()) return {none, none, t.staff_id};
            return {e->second.LastName, e->second.FirstName, t.staff_id};
        };
        return key(a) < key(b);
    });

    std::unordered_map<int64_t, Location> locations;
    for (auto& l : TRY(Location::GetLocations(c))) locations.emplace(l.ID, std::move(l));
    std::unordered_map<int64_t, std::string> departments;
    for (auto& d : TRY(db::select_including_deleted<Department>(c))) departments.emplace(d.ID, std::move(d.Name));
    // The same rates serve the row values and the headings, so the two agree.
    const PayRates rates = PayRatesOf(TRY(OvertimeRates::GetAll(c)));

    const Register reg = BuildRows(sel, *records, staff, line_of, locations, departments, rates);
    // Reached when the runs have no time records or when the filters drop them all.
    if (reg.rows.empty()) return std::unexpected(db::Error("Data not found"));
    const auto [period, category] = TitleLines(sel, runs);
    return payroll_xlsx::Download([&](lxw_workbook* wb) -> helpers::XlsxStatus {
        // A null name lets libxlsxwriter choose its default sheet name.
        helpers::XlsxSheet s(workbook_add_worksheet(wb, nullptr));
        const Formats f = AddFormats(wb);
        WriteHeadings(s, f, rates, company, period, category);
        WriteRows(s, f, reg);
        // Asked for last, after all the writing.
        return s.Status();
    });
}

}  // namespace tolva::services
