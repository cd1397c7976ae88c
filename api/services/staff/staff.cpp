// The employee register: routes under /staff, the setup-status check and the
// look-ups of other services. The import is staff_import.cpp, the QR token
// staff_qr.cpp.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "api/helpers/dates.h"
#include "api/xlsx/excel.h"
#include "api/helpers/name_key.h"
#include "api/helpers/notifications.h"
#include "api/models/db.h"
#include "api/services/crud.h"
#include "api/services/ref_cache.h"
#include "api/services/staff/staff_count.h"
#include "api/services/staff/staff_dates.h"
#include "api/services/staff/staff_internal.h"
#include "api/services/staff/time_activity_record.h"

namespace tolva::services {
namespace {

constexpr int64_t kPageSize = 100;
constexpr int64_t kMaxPage = 100'000'000;
constexpr double kMaxAmount = 1e12;

bool in_range(double v) {
    return std::isfinite(v) && std::fabs(v) <= kMaxAmount;
}

// The page asked for by `page` (from 1); anything else gives the first.
int64_t page_of(const api::Request& req) {
    std::string s = req.query_value("page");
    int64_t page = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), page);
    if (ec != std::errc() || end != s.data() + s.size() || page < 1) return 1;
    return std::min(page, kMaxPage);
}

// Time records, absences and attendance records name an employee by
// `staff_id`.
db::Result<bool> takes_part_in_payroll(db::Conn& c, int64_t id) {
    for (std::string_view table : {"time_activities", "absences", "time_attendances"}) {
        auto n = TRY(db::query_one<int64_t>(
            c, "SELECT count(*) FROM " + db::quote_ident(table) + " WHERE staff_id = ? AND " TOLVA_LIVE_ROW,
            id));
        if (n.value_or(0) > 0) return true;
    }
    return false;
}

struct StaffResource {
    using Record = Staff;
    static constexpr std::string_view path = "/staff";

    // The token is computed for an answer, never taken from a request.
    static void prepare(crud::Call&, Staff& s) { s.QRCode.clear(); }

    // A change is judged against the employee as stored: a date an older
    // version kept in another form stays while the change leaves it alone.
    static db::Status validate(crud::Call& call, Staff& s) {
        std::optional<Staff> stored;
        if (call.action == crud::Action::Update) stored = TRY(db::find<Staff>(call.c, s.ID));
        return staff_detail::Rules(s, stored ? &*stored : nullptr);
    }

    // One employee answers with its department and its attendance token.
    static db::Status complete(crud::Call& call, Staff& s) {
        if (s.DepartmentID > 0) {
            auto d = TRY(db::find<Department>(call.c, s.DepartmentID));
            if (d) s.Department = std::move(*d);
        }
        auto h = models::RequestDB(call.req);
        s.QRCode = TRY(staff_detail::QRToken(call.c, h ? h->Token : std::string(), s));
        return {};
    }

    // The salary weighs in the month rate of the employee's time records.
    static db::Status after_write(crud::Call& call, Staff& s) {
        const int64_t staff[] = {s.ID};
        return DeriveMonthRates(call.c, staff);
    }

    static db::Status can_delete(crud::Call& call, const Staff& s) {
        if (TRY(takes_part_in_payroll(call.c, s.ID)))
            return crud::Fail("The employee takes part in the payroll");
        auto user = TRY(db::query_one<std::string>(
            call.c,
            "SELECT username FROM users WHERE employee_id = ? AND " TOLVA_LIVE_ROW " ORDER BY id LIMIT 1",
            s.ID));
        if (user) return crud::Fail("Employee is related with user: " + *user);
        return {};
    }

    static void status(db::Database& database) { Staff::CheckStatus(database); }
};

using Resource = crud::Resource<StaffResource>;

// The number of employees the list's condition holds. Over all employees it
// is the kept count, less those released before `today` (read from their own
// index) when only current ones are listed: the cost follows the released
// employees, not all of them. A search or one employee counts its rows.
db::Result<int64_t> list_count(db::Conn& c, const std::string& cond, const db::Values& args, bool everyone,
                          const std::string& today) {
    if (!everyone) return db::count<Staff>(c, cond, args);
    const int64_t live = TRY(LiveStaffCount(c));
    if (today.empty()) return live;
    // The opposite of the list's condition over live rows: a release date
    // that is set and before today.
    return live - TRY(db::count<Staff>(c, "released_date < ? AND released_date <> ''", today));
}

// GET /staff: paged by hire date, filtered by `employee_id` (an id; "0" all,
// absent none), `include_resigned` ("0" hides those released before today)
// and `q` (in the names, ignoring case, or in the employee code as given).
// A page holding employees whose code is exactly `q` answers only them.
db::Result<crud::Paged<std::vector<Staff>>> list(crud::Call& call) {
    const api::Request& req = call.req;
    db::Conn& c = call.c;
    std::string cond;
    db::Values args;
    auto add = [&](std::string_view part) {
        if (!cond.empty()) cond += " AND ";
        cond += part;
    };
    const std::string id = req.query_value("employee_id");
    if (id != "0") {
        add("id = ?");
        args.emplace_back(id);
    }
    const bool current_only = req.query_value("include_resigned") == "0";
    const std::string today = current_only ? helpers::GetCurrentDate() : std::string();
    if (current_only) {
        add("(released_date >= ? OR released_date IS NULL OR released_date = '')");
        args.emplace_back(today);
    }
    const std::string q = req.query_value("q");
    if (!q.empty()) {
        add("(instr(name_key(last_name), ?) > 0 OR instr(name_key(first_name), ?) > 0 OR "
            "instr(employee_id, ?) > 0)");
        const std::string key = helpers::NameKey(q);
        args.insert(args.end(), {key, key, q});
    }
    const int64_t page = page_of(req);
    const int64_t n = TRY(list_count(c, cond, args, id == "0" && q.empty(), today));
    crud::Paged<std::vector<Staff>> out;
    out.total_pages = std::max<int64_t>(1, (n + kPageSize - 1) / kPageSize);
    // A page past the last row has nothing to read.
    if ((page - 1) * kPageSize >= n) return out;
    db::Values paged = args;
    paged.insert(paged.end(), {kPageSize, (page - 1) * kPageSize});
    out.rows = TRY(db::select<Staff>(c, cond + " ORDER BY hired_date, id LIMIT ? OFFSET ?", paged));
    // Each department and location read once; one that is gone stays empty.
    RefCache<Department> departments;
    RefCache<Location> locations;
    for (auto& s : out.rows) {
        s.Department = TRY(departments.read(c, s.DepartmentID));
        s.Location = TRY(locations.read(c, s.LocationID));
    }
    if (!q.empty()) {
        std::vector<Staff> exact;
        for (auto& s : out.rows)
            if (s.EmployeeID == q) exact.push_back(std::move(s));
        if (!exact.empty()) {
            out.rows = std::move(exact);
            out.total_pages = 1;
        }
    }
    return out;
}

}  // namespace

namespace staff_detail {

db::Status Rules(Staff& s, const Staff* stored) {
    if (s.FirstName.empty()) return crud::Fail("First name is mandatory");
    if (s.LastName.empty()) return crud::Fail("Last name is mandatory");
    if (s.HiredDate.empty()) return crud::Fail("Hired date is mandatory");
    auto hired = helpers::GetISO8601Date(s.HiredDate);
    if (!hired) return crud::Fail("Hired date: " + hired.error());
    s.HiredDate = std::move(*hired);
    if (!s.ReleasedDate.empty()) {
        auto released = helpers::GetISO8601Date(s.ReleasedDate);
        if (!released) return crud::Fail("Released date: " + released.error());
        s.ReleasedDate = std::move(*released);
    }
    // The birth date is printed on the forms, and the previous employment's
    // dates decide the year its figures count in: each is a real date.
    TRY(CheckStaffDate(s.DateOfBirth, stored ? &stored->DateOfBirth : nullptr, "Date of birth"));
    TRY(CheckStaffDate(s.PrevEmploymentFrom, stored ? &stored->PrevEmploymentFrom : nullptr,
                       "Previous employment from"));
    TRY(CheckStaffDate(s.PrevEmploymentTo, stored ? &stored->PrevEmploymentTo : nullptr,
                       "Previous employment to"));
    for (double v :
         {s.BillingRateHour, s.Salary, s.PrevEmployerTaxableCompIncome, s.PrevEmployerTaxesWithheld,
          s.PrevSalariesAndComp, s.PrevNonTaxable13MonthAndBenefits, s.PrevNonTaxableDeminimis,
          s.PrevNonTaxableSalary, s.PrevTaxableBasicSalary, s.PrevTaxable13MonthAndBenefits,
          s.PrevTaxableSalariesAndComp, s.PrevNonTaxableBasicMwe, s.PrevNonTaxableHolidayPayMwe,
          s.PrevNonTaxableOvertimePayMwe, s.PrevNonTaxableNightShiftMwe, s.PrevNonTaxableSSSPhicPagIbigMwe,
          s.PrevNonTaxableSalariesAndComp})
        if (!in_range(v)) return crud::Fail("Amount is out of range");
    if (s.BillingRateHour > 0 && s.Salary > 0)
        return crud::Fail("An employee can have a fixed salary or hourly");
    if (s.Salary > 0 && s.WorkdaysInWeek == 0) return crud::Fail("Enter the workdays in week");
    if (s.Salary > 0 && s.WorkhoursInDay == 0) return crud::Fail("Enter the work hours in a day");
    if (s.SalaryType != "D" && s.SalaryType != "W" && s.SalaryType != "M" && s.SalaryType != "SM")
        return crud::Fail("Salary type is invalid (D - daily, W - weekly, SM - semi-monthly, M - monthly)");
    return {};
}

}  // namespace staff_detail

double Staff::getHourlyRateOnFixedSalary() const {
    // No hours in a day gives no rate rather than an infinite one.
    if (WorkhoursInDay <= 0) return 0;
    double days = 365;
    if (WorkdaysInWeek == 5) days = 261;
    if (WorkdaysInWeek == 6) days = 313;
    if (WorkdaysInWeek == 7) days = 393.8;
    return 12 * Salary / days / static_cast<double>(WorkhoursInDay);
}

db::Result<Staff> GetStaffByID(db::Conn& c, int64_t id) {
    return crud::Load<Staff>(c, id, "Staff not found");
}

db::Result<std::vector<Staff>> GetActiveByDate(db::Conn& c, std::string_view date, int64_t employee_id) {
    std::string cond = "(released_date IS NULL OR released_date = '' OR released_date > ?)";
    db::Values args{std::string(date)};
    if (employee_id > 0) {
        cond += " AND id = ?";
        args.emplace_back(employee_id);
    }
    return db::select<Staff>(c, cond + " ORDER BY id", args);
}

void Staff::CheckStatus(db::Database& database) {
    auto n = database.read([](db::Conn& c) { return LiveStaffCount(c); });
    if (!n) return;
    if (*n > 0)
        helpers::AddNotification("wizard_employee", "SUCCESS", "staff", "Employees", "Staff is good",
                                 std::string("wizard"));
    else
        helpers::AddNotification("wizard_employee", "ERROR", "staff", "Employees", "No staff",
                                 std::string("wizard"));
}

void Staff::Handler(api::Router& r) {
    crud::Route<StaffResource, crud::Action::List, list>(r, "GET", "/staff", api::Effect::Reads);
    r.post("/staff", &Resource::create);
    r.get_reading("/staff/{id:[0-9]+}", &Resource::get);
    r.put("/staff/{id:[0-9]+}", &Resource::update);
    r.del("/staff/{id:[0-9]+}", &Resource::delete_);
    // The setup status is checked again after the import (the template's `status`).
    crud::Route<StaffResource, crud::Action::Create, staff_detail::ImportFile>(r, "POST", "/staff/import");
}

}  // namespace tolva::services
