// Employee deductions: the routes under /employeededuction (the import and
// the report have files of their own). The handlers test no right of their
// own; the API's route check governs them. A recurring entry is stored as one
// row per month in one transaction; updating a row changes that row alone,
// deleting one also removes the later rows of its series.
#include <unordered_map>

#include "api/xlsx/excel.h"
#include "api/services/crud.h"
#include "api/services/document.h"
#include "api/services/payroll/employee_deduction_internal.h"
#include "api/services/payroll/recurring.h"

namespace tolva::services {

db::Status ValidateEmployeeDeduction(db::Conn& c, EmployeeDeduction& rec) {
    return deductions::Rules(
        rec, [&](int64_t id) { return GetStaffByID(c, id); },
        [&](int64_t id) -> db::Result<bool> {
            auto found = TRY(db::find<Deduction>(c, id));
            // One deleted since it was picked is named, as a document's save names it.
            if (!found) TRY(document::CheckSavedLink(c, rec, "deduction_id"));
            return found.has_value();
        });
}

namespace deductions {

db::Status AttachRecords(db::Conn& c, std::vector<EmployeeDeduction>& rows) {
    if (rows.empty()) return {};
    std::unordered_map<int64_t, Deduction> types;
    for (auto& d : TRY(db::select<Deduction>(c))) types.emplace(d.ID, std::move(d));
    std::unordered_map<int64_t, Staff> staff;
    for (auto& row : rows) {
        if (auto it = types.find(row.DeductionID); it != types.end()) row.Deduction = it->second;
        auto it = staff.find(row.StaffID);
        if (it == staff.end()) {
            auto found = TRY(db::find<Staff>(c, row.StaffID));
            it = staff.emplace(row.StaffID, found ? std::move(*found) : Staff{}).first;
        }
        row.Staff = it->second;
    }
    return {};
}

}  // namespace deductions

namespace {

using deductions::kLocked;

struct EmployeeDeductionResource {
    using Record = EmployeeDeduction;
    static constexpr std::string_view path = "/employeededuction";
    static constexpr std::string_view not_found = deductions::kNotFound;
    static constexpr auto routes = crud::List | crud::Get | crud::Create | crud::Update;

    // The rows of a period ("date_start" to "date_end", by default the first
    // of this month to today) of one employee, or of all for "0".
    static db::Result<std::vector<EmployeeDeduction>> list(crud::Call& call) {
        auto param = [&](std::string_view name, std::string fallback) {
            std::string v = call.req.query_value(name);
            return call.req.has_query(name) ? v : fallback;
        };
        const std::string start =
            TRY(helpers::GetISO8601Date(param("date_start", helpers::GetFirstDayOfCurrentMonth())));
        const std::string end = TRY(helpers::GetISO8601Date(param("date_end", helpers::GetCurrentDate())));
        const std::string employee = call.req.query_value("employee_id");
        std::vector<EmployeeDeduction> rows;
        if (employee == "0")
            rows = TRY(db::select<EmployeeDeduction>(call.c, "date >= ? AND date <= ? ORDER BY date, id",
                                                     start, end));
        else
            rows = TRY(db::select<EmployeeDeduction>(
                call.c, "date >= ? AND date <= ? AND staff_id = ? ORDER BY date, id", start, end, employee));
        TRY(deductions::AttachRecords(call.c, rows));
        return rows;
    }

    static db::Status complete(crud::Call& call, EmployeeDeduction& rec) {
        std::vector<EmployeeDeduction> one{rec};
        TRY(deductions::AttachRecords(call.c, one));
        rec = std::move(one.front());
        return {};
    }

    // The first row as stored, with the employee that validation read.
    static db::Result<EmployeeDeduction> create(crud::Call& call) {
        EmployeeDeduction rec = TRY(crud::Decode<EmployeeDeduction>(call.req));
        rec.ID = 0;
        rec.Sync = {};
        TRY(ValidateEmployeeDeduction(call.c, rec));
        int64_t months = 1;
        if (rec.IsRecurring > 0) {
            recurring::FreshIdentificators fresh;
            rec.RecurringIdentificator = TRY(fresh.next(call.c));
            months = rec.RecurringPeriod;
        }
        auto rows = TRY(recurring::Expand(rec, months));
        TRY(recurring::InsertAll(call.c, rows));
        return rows.front();
    }

    // The row as saved; its payroll link and UUID stay as stored.
    static db::Result<EmployeeDeduction> update(crud::Call& call) {
        EmployeeDeduction rec = TRY(crud::Decode<EmployeeDeduction>(call.req));
        rec.ID = PathID(call.req);
        TRY(ValidateEmployeeDeduction(call.c, rec));
        const auto stored = TRY(crud::Load<EmployeeDeduction>(call.c, rec.ID, deductions::kNotFound));
        TRY(recurring::CheckUnlocked(call.c, stored, kLocked));
        rec.PayrollID = stored.PayrollID;
        rec.Confirmed = stored.Confirmed;
        rec.Sync = stored.Sync;
        TRY(db::update(call.c, rec));
        return rec;
    }
};

db::Result<std::string> removeDeduction(crud::Session& s) {
    TRY(recurring::RemoveWithLaterRows(s.database(), PathID(s.req), &EmployeeDeduction::DeductionID,
                                       kLocked));
    return std::string();
}

}  // namespace

void EmployeeDeduction::Handler(api::Router& r) {
    using R = EmployeeDeductionResource;
    crud::Resource<R>::Routes(r);
    crud::Route<R, crud::Action::Delete, removeDeduction>(r, "DELETE", "/employeededuction/{id:[0-9]+}");
    crud::Route<R, crud::Action::List, deductions::Report>(r, "GET", "/employeededuction/report",
                                                           api::Effect::Reads);
    crud::RouteOn<R, crud::Action::Create, deductions::ImportFile>(r, "POST", "/employeededuction/import");
}

}  // namespace tolva::services
