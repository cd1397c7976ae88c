// Import of employees from the sheet with id 1 of an uploaded workbook, cells
// read by column letter A to AH. A row whose employee code (AA) is a stored
// employee's updates that employee's imported columns; any other row adds an
// employee. Locations (F) and departments (G) named in the sheet that do not
// exist yet are created first, matched by name ignoring case. The import is
// all or nothing as to validation: one refused row stores no employee.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "api/db/orm.h"
#include "api/xlsx/excel.h"
#include "api/xlsx/xlsx.h"
#include "api/services/crud.h"
#include "api/services/import_chunks.h"
#include "api/services/staff/staff_internal.h"

namespace tolva::services::staff_detail {
namespace {

using imports::Lower;

// Ids by lower-case name; the first one read of a name wins.
using ByName = std::unordered_map<std::string, int64_t>;

// Creates each named record the map lacks, each in its own transaction.
template <class T>
db::Status create_missing(db::Database& database, const std::vector<const helpers::Row*>& rows,
                          std::string_view column, ByName& known) {
    for (const helpers::Row* row : rows) {
        std::string name = row->Text(column);
        if (name.empty() || known.contains(Lower(name))) continue;
        T rec;
        rec.Name = name;
        TRY(database.write([&](db::Conn& c) { return db::insert(c, rec); }));
        known.emplace(Lower(name), rec.ID);
    }
    return {};
}

int64_t id_of(const ByName& known, const std::string& name) {
    if (name.empty()) return 0;
    auto it = known.find(Lower(name));
    return it == known.end() ? 0 : it->second;
}

// The columns an import writes, from the sheet into `s`.
void fill(Staff& s, const helpers::Row& row, const ByName& locations, const ByName& departments) {
    s.LastName = row.Text("A");
    s.FirstName = row.Text("B");
    s.MiddleName = row.Text("C");
    s.DateOfBirth = row.Text("D");
    s.NID = row.Text("E");
    s.LocationID = id_of(locations, row.Text("F"));
    s.DepartmentID = id_of(departments, row.Text("G"));
    s.Position = row.Text("H");
    s.Phone = row.Text("I");
    s.Email = row.Text("J");
    s.HiredDate = row.Text("K");
    s.ReleasedDate = row.Text("L");
    s.SalaryType = row.Text("M");
    s.Salary = imports::Number(row.Text("N"));
    s.BillingRateHour = imports::Number(row.Text("O"));
    s.WorkdaysInWeek = imports::Whole(row.Text("P"));
    s.WorkhoursInDay = imports::Whole(row.Text("Q"));
    s.OrdinaryShiftStart = row.Text("R");
    s.OrdinaryShiftEnd = row.Text("S");
    s.NightShiftStart = row.Text("T");
    s.NightShiftEnd = row.Text("U");
    s.MinimumSalary = Lower(row.Text("V")) == "y" ? 1 : 0;
    s.Address = row.Text("W");
    s.City = row.Text("X");
    s.PostalCode = row.Text("Y");
    s.Country = row.Text("Z");
    s.EmployeeID = row.Text("AA");
    s.BankName = row.Text("AB");
    s.BankAccount = row.Text("AC");
    s.Tin = row.Text("AD");
    s.Pen = row.Text("AE");
    s.PagIBIG = row.Text("AF");
    s.SSSNumber = row.Text("AG");
    s.RdoCode = row.Text("AH");
    s.DontHavePhilHealth = s.Pen.empty() ? 1 : 0;
    s.DontHavePagIbig = s.PagIBIG.empty() ? 1 : 0;
    s.DontHaveSSS = s.SSSNumber.empty() ? 1 : 0;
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

    ByName locations, departments;
    std::unordered_map<std::string, int64_t> codes;  // employee code -> id; the last one read wins
    TRY(database.read([&](db::Conn& c) -> db::Status {
        for (const auto& l : TRY(db::select<Location>(c, "ORDER BY id")))
            locations.emplace(Lower(l.Name), l.ID);
        for (const auto& d : TRY(db::select<Department>(c, "ORDER BY id")))
            departments.emplace(Lower(d.Name), d.ID);
        for (const auto& e : TRY(db::select<Staff>(c, "ORDER BY id"))) codes[e.EmployeeID] = e.ID;
        return {};
    }));
    TRY(create_missing<Location>(database, rows, "F", locations));
    TRY(create_missing<Department>(database, rows, "G", departments));

    helpers::ImportResult result;
    std::vector<Accepted> good;
    for (const helpers::Row* row : rows) {
        if (row->Text("A").empty()) continue;
        Accepted a{row, {}, 0};
        const std::string code = row->Text("AA");
        if (auto it = codes.find(code); !code.empty() && it != codes.end()) a.id = it->second;
        fill(a.staff, *row, locations, departments);
        result.RecordsTotal++;
        if (auto ok = Rules(a.staff); !ok) {
            result.SkipRow(row->number, models::answer_text(ok.error()));
            continue;
        }
        good.push_back(std::move(a));
    }
    if (result.RecordsSkipped > 0) return result;

    // An update writes the imported columns over the employee as it stands
    // in the chunk's transaction; the rest of the record stays.
    auto store = [&](db::Conn& c, size_t at, size_t end) -> db::Status {
        for (size_t i = at; i < end; ++i) {
            Accepted& a = good[i];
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
        }
        return {};
    };
    imports::StoreInChunks(database, good.size(), result, store);
    return result;
}

}  // namespace tolva::services::staff_detail
