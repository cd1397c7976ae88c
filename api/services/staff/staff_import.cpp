// Import of employees from the sheet with id 1 of an uploaded workbook, cells
// read by column letter A to AH. A row whose employee code (AA) is a stored
// employee's updates that employee's imported columns; any other row adds an
// employee. Locations (F) and departments (G) named in the sheet that do not
// exist yet are created first, matched by name in any case, form or blanks;
// a row naming one that two records share is refused. The file is one
// transaction: one refused row (a rule broken, or a cell too long to store)
// stores nothing, neither an employee nor a location or department.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "api/db/orm.h"
#include "api/helpers/name_key.h"
#include "api/services/crud.h"
#include "api/services/import_chunks.h"
#include "api/services/staff/staff_internal.h"
#include "api/services/staff/time_activity_record.h"
#include "api/xlsx/excel.h"
#include "api/xlsx/xlsx.h"

namespace tolva::services::staff_detail {
namespace {

// The live locations or departments by name.
using ByName = helpers::NameIndex;

// The cells stored as they are: columns A to AH but for F and G, which
// name a location and a department, and N to Q and V, which are numbers and
// a flag.
// clang-format off
constexpr imports::TextCell<Staff> kCells[] = {
    {"A", &Staff::LastName},          {"B", &Staff::FirstName},        {"C", &Staff::MiddleName},
    {"D", &Staff::DateOfBirth},       {"E", &Staff::NID},              {"H", &Staff::Position},
    {"I", &Staff::Phone},             {"J", &Staff::Email},            {"K", &Staff::HiredDate},
    {"L", &Staff::ReleasedDate},      {"M", &Staff::SalaryType},       {"R", &Staff::OrdinaryShiftStart},
    {"S", &Staff::OrdinaryShiftEnd},  {"T", &Staff::NightShiftStart},  {"U", &Staff::NightShiftEnd},
    {"W", &Staff::Address},           {"X", &Staff::City},             {"Y", &Staff::PostalCode},
    {"Z", &Staff::Country},           {"AA", &Staff::EmployeeID},      {"AB", &Staff::BankName},
    {"AC", &Staff::BankAccount},      {"AD", &Staff::Tin},             {"AE", &Staff::Pen},
    {"AF", &Staff::PagIBIG},          {"AG", &Staff::SSSNumber},       {"AH", &Staff::RdoCode}};
// clang-format on

// The named record (a location or a department) of a column of row.
template <class T>
T named(const helpers::Row& row, std::string_view column) {
    T rec;
    rec.Name = helpers::CleanName(row.Text(column));
    return rec;
}

template <class T>
std::optional<std::string> nameBeyondBound(const T& rec, std::string_view column) {
    const imports::TextCell<T> cell[] = {{column, &T::Name}};
    return imports::BeyondBound(rec, cell);
}

// Creates each named record the map lacks, in the file's transaction. A
// name too long to store is left out: its row is refused.
template <class T>
db::Status create_missing(db::Conn& c, const std::vector<const helpers::Row*>& rows, std::string_view column,
                          ByName& known) {
    for (const helpers::Row* row : rows) {
        T rec = named<T>(*row, column);
        if (rec.Name.empty() || known.Contains(rec.Name) || nameBeyondBound(rec, column)) continue;
        TRY(db::insert(c, rec));
        known.Add(rec.ID, rec.Name);
    }
    return {};
}

// The id of the one record the name matches; 0 for none, and for a name
// two records share (its row is refused: twinOf).
int64_t id_of(const ByName& known, const std::string& name) {
    return known.One(name).value_or(0);
}

// Why a row cannot name its location or department: a name that matches
// more than one record, which is never resolved by their order.
std::optional<std::string> twinOf(const helpers::Row& row, const ByName& locations,
                                  const ByName& departments) {
    if (auto l = locations.One(row.Text("F")); !l) return l.error();
    if (auto d = departments.One(row.Text("G")); !d) return d.error();
    return std::nullopt;
}

// The columns an import writes, from the sheet into `s`.
void fill(Staff& s, const helpers::Row& row, const ByName& locations, const ByName& departments) {
    imports::ReadTexts(s, row, kCells);
    s.LocationID = id_of(locations, row.Text("F"));
    s.DepartmentID = id_of(departments, row.Text("G"));
    s.Salary = imports::Number(row.Text("N"));
    s.BillingRateHour = imports::Number(row.Text("O"));
    s.WorkdaysInWeek = imports::Whole(row.Text("P"));
    s.WorkhoursInDay = imports::Whole(row.Text("Q"));
    s.MinimumSalary = helpers::NameKey(row.Text("V")) == "y" ? 1 : 0;
    s.DontHavePhilHealth = s.Pen.empty() ? 1 : 0;
    s.DontHavePagIbig = s.PagIBIG.empty() ? 1 : 0;
    s.DontHaveSSS = s.SSSNumber.empty() ? 1 : 0;
}

// Why a row cannot be stored whole: a cell beyond its bound. An update is
// judged as it writes, the row's cells over the stored employee, and keeps
// an old text of any length that the row leaves unchanged. A location or
// department that is found by its name is not stored again.
std::optional<std::string> beyondBound(const Staff& s, const helpers::Row& row, const Staff* stored,
                                       const ByName& locations, const ByName& departments) {
    if (stored) {
        Staff updated = *stored;
        fill(updated, row, locations, departments);
        if (auto beyond = imports::BeyondBound(updated, kCells, stored)) return beyond;
    } else if (auto beyond = imports::BeyondBound(s, kCells)) {
        return beyond;
    }
    if (id_of(locations, row.Text("F")) == 0)
        if (auto beyond = nameBeyondBound(named<Location>(row, "F"), "F")) return beyond;
    if (id_of(departments, row.Text("G")) == 0) return nameBeyondBound(named<Department>(row, "G"), "G");
    return std::nullopt;
}

// An employee to store: a new one, or the update of the stored `id`.
struct Accepted {
    const helpers::Row* row = nullptr;
    Staff staff;
    int64_t id = 0;
};

}  // namespace

db::Result<helpers::ImportResult> ImportFile(crud::Session& s) {
    auto upload = TRY(imports::ReadUpload(s.req));
    const auto& rows = upload.rows;
    db::Database& database = s.database();

    ByName locations("Location"), departments("Department");
    std::unordered_map<std::string, int64_t> codes;  // employee code -> id; the last one read wins
    std::unordered_map<int64_t, Staff> employees;    // by id, as read
    helpers::ImportResult result;
    std::vector<Accepted> good;
    // Judged against the records as the file's own transaction reads them,
    // the locations and departments it creates included.
    auto judge_file = [&](db::Conn& c) -> db::Result<bool> {
        for (const auto& l : TRY(db::select<Location>(c, "ORDER BY id"))) locations.Add(l.ID, l.Name);
        for (const auto& d : TRY(db::select<Department>(c, "ORDER BY id"))) departments.Add(d.ID, d.Name);
        for (auto& e : TRY(db::select<Staff>(c, "ORDER BY id"))) {
            codes[e.EmployeeID] = e.ID;
            employees.emplace(e.ID, std::move(e));
        }
        TRY(create_missing<Location>(c, rows, "F", locations));
        TRY(create_missing<Department>(c, rows, "G", departments));

        for (const helpers::Row* row : rows) {
            if (row->Text("A").empty()) continue;
            Accepted a{row, {}, 0};
            const std::string code = row->Text("AA");
            if (auto it = codes.find(code); !code.empty() && it != codes.end()) a.id = it->second;
            fill(a.staff, *row, locations, departments);
            result.RecordsTotal++;
            const Staff* stored = a.id == 0 ? nullptr : &employees.at(a.id);
            if (auto beyond = beyondBound(a.staff, *row, stored, locations, departments)) {
                result.SkipRow(row->number, *beyond);
                continue;
            }
            if (auto twin = twinOf(*row, locations, departments)) {
                result.SkipRow(row->number, *twin);
                continue;
            }
            if (auto ok = Rules(a.staff, stored); !ok) {
                result.SkipRow(row->number, models::answer_text(ok.error()));
                continue;
            }
            good.push_back(std::move(a));
        }
        return result.RecordsSkipped == 0;
    };

    // An update writes the imported columns over the employee as it stands
    // (after an earlier row of the same code); the rest of the record stays.
    auto store_file = [&](db::Conn& c) -> db::Status {
        std::vector<int64_t> updated;
        for (Accepted& a : good) {
            if (a.id == 0) {
                Staff fresh = a.staff;
                TRY(db::insert(c, fresh));
                continue;
            }
            Staff stored = TRY(GetStaffByID(c, a.id));
            fill(stored, *a.row, locations, departments);
            stored.HiredDate = a.staff.HiredDate;
            stored.ReleasedDate = a.staff.ReleasedDate;
            TRY(db::update(c, stored));
            updated.push_back(a.id);
        }
        result.RecordsSuccess = static_cast<int64_t>(good.size());
        // A salary weighs in the month rate of the employee's time records.
        return DeriveMonthRates(c, updated);
    };
    TRY(imports::WriteFile(database, result, judge_file, store_file));
    return result;
}

}  // namespace tolva::services::staff_detail
