// Employee deductions (`EmployeeDeduction`, table `employee_deductions`): an
// amount taken from one employee's pay on a day under one deduction type,
// entered once or as a monthly recurring series (api/payroll/recurring.h).
// A payroll run takes the rows of its period through the payroll link
// (payroll_id, confirmed); an update keeps the stored link, and a row that a
// confirmed run holds is neither changed nor deleted. The record is also the
// service type: Handler registers the routes under /employeededuction
// (employee_deductions.cpp, employee_deduction_import.cpp,
// employee_deduction_report.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/db/record.h"
#include "api/db/sqlite.h"
#include "api/services/payroll/deduction_record.h"
#include "api/services/staff/staff_record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct EmployeeDeduction {
    int64_t ID = 0;
    int64_t PayrollID = 0;  // the run that took the row; 0 for none
    int64_t Confirmed = 0;  // 1 once that run is confirmed
    int64_t StaffID = 0;
    ::tolva::services::Staff Staff;      // answers: the employee
    std::string Date;                    // YYYY-MM-DD
    int64_t IsRecurring = 0;             // request only: above 0 asks for a monthly series
    int64_t RecurringPeriod = 0;         // request only: the months of the series
    int64_t RecurringIdentificator = 0;  // shared by the rows of one series; 0 for a single row
    int64_t DeductionID = 0;
    ::tolva::services::Deduction Deduction;  // answers: the deduction type
    double Amount = 0;                       // any amount but 0, negative ones included
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

// The rules of create, update and the import, first failure answers:
// "Employee is mandatory", "Staff not found", "Record is recurring but period
// is undefined", "Maximum recurring period is 60 months", "Date is
// mandatory", "Cannot be added for released employees", the date parser's
// text, "Deduction number is mandatory", "Deduction does not exist", "Amount
// is mandatory", the amount limit's text. Fills Staff and normalises Date.
db::Status ValidateEmployeeDeduction(db::Conn& c, EmployeeDeduction& rec);

// The period queries of the payroll (employee_deduction_periods.cpp). The
// rows read are the live ones linked to one of `payrollIDs` and, with
// `isNoPayroll`, also the unlinked ones dated from `startDate` to `endDate`;
// amounts are summed in exact cents. The one-employee sums answer 0 (empty)
// on a failing read; the period maps of the payroll answer its error.

// Employee id -> deduction type name -> amount; entry 0 names every type with 0,
// and each employee's entry names every type too.
db::Result<std::map<int64_t, std::map<std::string, double>>> GetAllEmployeeDeductionsInPeriod(
    db::Conn& c, bool isNoPayroll, const std::vector<int64_t>& payrollIDs, std::string_view startDate,
    std::string_view endDate);
// "<employee id>_<type code>" -> amount ("12_SSS", "12_" for the empty code).
db::Result<std::map<std::string, double>> GetEmployeesDeductionsByTypesInPeriod(
    db::Conn& c, bool isNoPayroll, const std::vector<int64_t>& payrollIDs, std::string_view startDate,
    std::string_view endDate);
// Both of the above from one read of the rows: by name as
// GetAllEmployeeDeductionsInPeriod, and by (employee id, type code).
struct PeriodDeductionSums {
    std::map<int64_t, std::map<std::string, double>> by_name;
    std::map<std::pair<int64_t, std::string>, double> by_code;
};
db::Result<PeriodDeductionSums> GetDeductionSumsInPeriod(db::Conn& c, bool isNoPayroll,
                                                         const std::vector<int64_t>& payrollIDs,
                                                         std::string_view startDate, std::string_view endDate);
// One employee's rows of run `payrollID`, or with no run (0) the unlinked
// rows of the period: their sum, and their sums by type code.
double GetEmployeeDeductionsInPeriod(db::Conn& c, int64_t payrollID, std::string_view startDate,
                                     std::string_view endDate, int64_t staffID);
std::map<std::string, double> GetEmployeeDeductionsByTypesInPeriod(db::Conn& c, int64_t payrollID,
                                                                   std::string_view startDate,
                                                                   std::string_view endDate, int64_t staffID);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::EmployeeDeduction> {
    using E = tolva::services::EmployeeDeduction;
    static constexpr std::string_view name = "employee_deductions";
    static constexpr auto fields =
        std::tuple{field("id", &E::ID, "integer primary key autoincrement"),
                   field("payroll_id", &E::PayrollID, "integer").ref("Payroll").may_be_empty().keep_on_update(),
                   field("confirmed", &E::Confirmed, "integer").keep_on_update(),
                   field("staff_id", &E::StaffID, "integer").ref<services::Staff>(),
                   field("staff", &E::Staff).json_only(),
                   field("date", &E::Date, "varchar(10)"),
                   field("is_recurring", &E::IsRecurring).json_only(),
                   field("recurring_period", &E::RecurringPeriod).json_only(),
                   field("recurring_identificator", &E::RecurringIdentificator, "integer"),
                   field("deduction_id", &E::DeductionID, "integer").ref<services::Deduction>(),
                   field("deduction", &E::Deduction).json_only(),
                   field("amount", &E::Amount, "double(10,2)"),
                   sync_fields(&E::Sync)};
    static constexpr std::array indexes = {
        index_on("idx_employee_deductions_date", "date"),
        index_on("idx_employee_deductions_series", "recurring_identificator, staff_id"),
        index_on("idx_employee_deductions_payroll", "payroll_id")};
};

TOLVA_STORED_RECORD_EXTERN(tolva::services::EmployeeDeduction);
