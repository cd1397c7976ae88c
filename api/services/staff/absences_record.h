// Absences ("A") and tardiness ("T") of an employee on a day, in hours, with
// the leave that covers an absence (`Absences`, table `absences`). Each
// record keeps the employee's hourly rate of the time it was written, so
// that payroll can value it; a run that takes it writes its payroll link.
// The record is also the service type: Handler registers the routes under
// /absences (absences.cpp, absences_reports.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "api/db/record.h"
#include "api/db/sqlite.h"
#include "api/services/staff/staff_record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct Absences {
    int64_t ID = 0;
    int64_t StaffID = 0;
    int64_t PayrollID = 0;       // the run that took it; 0 for none
    int64_t Confirmed = 0;       // 1 once that run is confirmed
    int64_t IsEmployeeCost = 0;  // 1: payroll pays no sick leave for these hours
    ::tolva::services::Staff Staff;
    std::string Date;   // YYYY-MM-DD
    std::string Type;   // "A" absence, "T" tardiness
    std::string Leave;  // "" unpaid, "VL", "SL", "ML", "PL", "UL"
    double Time = 0;    // hours
    double BillingRateHour = 0;
    int64_t IsDuplicate = 0;  // list answers: repeats an earlier row
    // The UUID of the attendance entry whose confirmation makes this absence
    // (then also the absence's own UUID); empty for one made otherwise.
    std::string AttendanceUUID;
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

// The rules of a record whose Staff and BillingRateHour are set, first
// failure answers: "Employee is mandatory", "Date is mandatory", "Cannot be
// added for released employees", the date parser's text, "Absence type is
// invalid (A - absent, T - tardy)", "Time is mandatory", "Hourly rate is
// mandatory", "Employee allowed vacation leave is not defined", "Amount
// exceeds maximum allowed leave". Date becomes its checked form.
db::Status ValidateAbsence(db::Conn& c, Absences& a);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::Absences> {
    using A = tolva::services::Absences;
    using F = tolva::db::SyncField;
    static constexpr std::string_view name = "absences";
    static constexpr auto fields =
        std::tuple{field("id", &A::ID, "integer primary key autoincrement"),
                   field("staff_id", &A::StaffID, "integer").ref<services::Staff>(),
                   field("payroll_id", &A::PayrollID, "integer").ref("Payroll").may_be_empty(),
                   field("confirmed", &A::Confirmed, "integer"),
                   field("is_employee_cost", &A::IsEmployeeCost, "integer"),
                   field("staff", &A::Staff).json_only(),
                   field("date", &A::Date, "varchar(10)"),
                   field("type", &A::Type, "varchar(6)"),
                   field("leave", &A::Leave, "varchar(2)"),
                   field("time", &A::Time, "varchar(10)"),
                   field("BillingRateHour", &A::BillingRateHour, "double(10,2)").col("billing_rate_hour"),
                   field("is_duplicate", &A::IsDuplicate).json_only(),
                   field("attendance_uuid", &A::AttendanceUUID, "varchar(40)").omitempty().keep_on_update(),
                   sync_fields(&A::Sync, {F::Added, F::UUID, F::Edited, F::ServerID, F::LocalID, F::SyncTime,
                                          F::Deleted, F::IsDeleted})};
    static constexpr std::array indexes = {index_on("idx_absences_date", "date"),
                                           index_on("idx_absences_staff_date", "staff_id, date"),
                                           index_on("idx_absences_payroll", "payroll_id")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Absences);
