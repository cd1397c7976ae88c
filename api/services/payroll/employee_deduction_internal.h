// What the employee-deduction routes share (employee_deductions.cpp, the
// import and the report): the rules of a record given its look-ups, and the
// records an answer carries with a row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/payroll/recurring.h"
#include "api/services/payroll/employee_deduction_record.h"
#include "api/services/serve.h"

namespace tolva::helpers {
struct ImportResult;
}
namespace tolva::services::crud {
struct Call;
struct Session;
}  // namespace tolva::services::crud

namespace tolva::services::deductions {

inline constexpr std::string_view kNotFound = "Employee deduction not found";
inline constexpr std::string_view kLocked = "Employee deduction is related with payroll";

// The rules of a record, first failure answers (see ValidateEmployeeDeduction).
// `staff_of(id)` answers the employee (db::Result<Staff>), `type_known(id)`
// whether the deduction type exists (db::Result<bool>); each is asked only
// when its id is above 0.
template <class StaffOf, class TypeKnown>
db::Status Rules(EmployeeDeduction& rec, StaffOf&& staff_of, TypeKnown&& type_known) {
    if (rec.StaffID == 0) return crud::Fail("Employee is mandatory");
    if (rec.StaffID > 0) rec.Staff = TRY(staff_of(rec.StaffID));
    TRY(payroll::CheckRecurringPeriod(rec.IsRecurring, rec.RecurringPeriod));
    if (rec.Date.empty()) return crud::Fail("Date is mandatory");
    if (!rec.Staff.ReleasedDate.empty() && rec.Date > rec.Staff.ReleasedDate)
        return crud::Fail("Cannot be added for released employees");
    rec.Date = TRY(helpers::GetISO8601Date(rec.Date));
    if (rec.DeductionID == 0) return crud::Fail("Deduction number is mandatory");
    if (rec.DeductionID > 0 && !TRY(type_known(rec.DeductionID)))
        return crud::Fail("Deduction does not exist");
    if (rec.Amount == 0) return crud::Fail("Amount is mandatory");
    TRY(helpers::CheckAmount("Amount", rec.Amount));
    return {};
}

// Fills `staff` and `deduction` of each row (empty records where they are gone).
db::Status AttachRecords(db::Conn& c, std::vector<EmployeeDeduction>& rows);

// One row of the monthly report: an employee's amount under one deduction type.
struct EmployeeDeductionReport {
    ::tolva::services::Staff Staff;
    int64_t DeductionID = 0;
    std::string Name;
    std::string Type;
    double Amount = 0;
};

// POST /employeededuction/import (employee_deduction_import.cpp).
db::Result<helpers::ImportResult> ImportFile(crud::Session& s);
// GET /employeededuction/report (employee_deduction_report.cpp).
db::Result<std::vector<EmployeeDeductionReport>> Report(crud::Call& call);

}  // namespace tolva::services::deductions

template <>
struct tolva::db::Table<tolva::services::deductions::EmployeeDeductionReport> {
    using R = tolva::services::deductions::EmployeeDeductionReport;
    static constexpr auto fields = std::tuple{
        field("staff", &R::Staff), field("deduction_id", &R::DeductionID), field("deduction_name", &R::Name),
        field("deduction_type", &R::Type), field("amount", &R::Amount)};
};
