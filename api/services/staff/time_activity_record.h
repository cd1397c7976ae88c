// The daily time record (`TimeActivity`, table `time_activities`): one
// employee worked hours and minutes on one day under one pay rate, optionally
// for a customer at a work location. It keeps a copy of the pay rate's
// percentage, type and name, and the hourly amount (at 100 %) on which
// payroll pays it. The record is also the service type: Handler registers the
// routes under /timeactivity (time_activity.cpp, time_activity_weekly.cpp,
// time_sheet_import.cpp, time_activity_preview.cpp); the hourly amounts of
// fixed-salary employees are in time_activity_rate.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "api/db/record.h"
#include "api/db/sqlite.h"
#include "api/services/sales/contact_record.h"
#include "api/services/staff/staff_record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct TimeActivity {
    int64_t ID = 0;
    int64_t StaffID = 0;
    int64_t PayrollID = 0;  // the run that took it; 0 = not yet paid
    int64_t Confirmed = 0;  // 1 once that run is confirmed; the payroll's own
    ::tolva::services::Staff Staff;
    int64_t CustomerID = 0;
    int64_t LocationID = 0;
    int64_t OverTimeRateID = 0;
    double OvertimerateRate = 0;  // copies of the pay rate's rate, type and name
    std::string OvertimerateType;
    std::string OvertimerateName;
    json::RawJson OverTimeRate;  // the pay rate record, filled on reads
    Contact Customer;
    double BillableHour = 0;
    std::string Date;  // YYYY-MM-DD
    int64_t Hours = 0;
    int64_t Minutes = 0;  // 0..59
    double Compensation = 0;
    std::string Description;
    int64_t IsDuplicate = 0;  // list answers: repeats an earlier record of the page
    // The UUID of the attendance entry whose confirmation makes this record
    // (then also the record's own UUID); empty for a record made otherwise.
    std::string AttendanceUUID;
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

// The rules of a record, first failure answers: "Staff is mandatory",
// "Staff not found", "Customer does not exist", "Missing activity type",
// "Overtime rate does not exist", "Date is mandatory", "Cannot be added for
// released employees", "Employee was hired after <hire date>", the date parser's
// text, "Minutes value must be between 0 and 59", "BillableHour is
// mandatory". Fills Staff and gives Date its checked form.
db::Status ValidateTimeActivity(db::Conn& c, TimeActivity& t);

// Copies the pay rate's rate, type and name into the record; false when the
// pay rate does not exist.
db::Result<bool> CopyPayRate(db::Conn& c, TimeActivity& t);

// The hourly amounts of a fixed-salary employee (see time_activity_rate.cpp).
//   SetStandardRateOnFixedSalary  an overtime or night-shift record of a
//                                 fixed salary carries the standard hourly
//                                 rate (the record's own, set as it is written)
//   DeriveMonthRates              the month rate of each month in which the
//                                 employees `staff`, or those of the time
//                                 records `records`, have unpaid regular
//                                 records, and of the months of `records`
//                                 (deleted ones too), computed from the rows
//                                 held and stored where it differs, as a
//                                 derived write (no edit of the records' own);
//                                 a deleted record of the month takes it too
//   DeriveMonthRatesOf...         the same after a received page of time
//                                 records, absences or employees (`ids`)
//   DeriveMonthRatesOfRuns        the same for every employee with untaken
//                                 rows in the periods of the deleted runs
//                                 among `runs` (their deletion freed them)
// A read that fails is returned, never counted as an empty month.
void SetStandardRateOnFixedSalary(TimeActivity& t);
db::Status DeriveMonthRates(db::Conn& c, std::span<const int64_t> staff, std::span<const int64_t> records = {});
db::Status DeriveMonthRatesOfRecords(db::Conn& c, std::span<const int64_t> ids);
db::Status DeriveMonthRatesOfAbsences(db::Conn& c, std::span<const int64_t> ids);
db::Status DeriveMonthRatesOfStaff(db::Conn& c, std::span<const int64_t> ids);
db::Status DeriveMonthRatesOfRuns(db::Conn& c, std::span<const int64_t> runs);

// The month rates of the unpaid regular records of a period, by employee
// and month, computed by the rule of the stored ones for a read (the payroll
// preview), never stored by it.
struct PeriodRates {
    std::map<std::pair<int64_t, std::string>, double> by_month;  // (employee, "YYYY-MM-")
    // The rate of the employee's month of `date`, when there is one.
    std::optional<double> For(int64_t staff, std::string_view date) const;
};
db::Result<PeriodRates> PeriodMonthRates(db::Conn& c, std::string_view start, std::string_view end);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::TimeActivity> {
    using T = tolva::services::TimeActivity;
    static constexpr std::string_view name = "time_activities";
    static constexpr auto fields = std::tuple{
        field("id", &T::ID, "integer primary key autoincrement"),
        field("staff_id", &T::StaffID, "integer").ref<services::Staff>(),
        field("payroll_id", &T::PayrollID, "integer").ref("Payroll").may_be_empty(),
        field("confirmed", &T::Confirmed, "integer"),
        field("staff", &T::Staff).json_only(),
        field("customer_id", &T::CustomerID, "integer").ref<services::Contact>(),
        field("location_id", &T::LocationID, "integer").ref("Location"),
        field("overtimerate_id", &T::OverTimeRateID, "integer").col("over_time_rate_id").ref("OvertimeRates"),
        field("overtimerate_rate", &T::OvertimerateRate, "integer"),
        field("overtimerate_type", &T::OvertimerateType, "varchar(10)"),
        field("overtimerate_name", &T::OvertimerateName, "varchar(30)"),
        field("overtime_rate", &T::OverTimeRate).json_only(),
        field("customer", &T::Customer).json_only(),
        field("billable_hour", &T::BillableHour, "double(10,5)"),
        field("date", &T::Date, "varchar(10)"),
        field("hours", &T::Hours, "integer"),
        field("minutes", &T::Minutes, "integer"),
        field("compensation", &T::Compensation).json_only(),
        field("description", &T::Description, "varchar(200)"),
        field("is_duplicate", &T::IsDuplicate).json_only(),
        field("attendance_uuid", &T::AttendanceUUID, "varchar(40)").omitempty().keep_on_update(),
        sync_fields(&T::Sync)};
    static constexpr std::array indexes = {index_on("idx_time_activities_date", "date"),
                                           index_on("idx_time_activities_staff_date", "staff_id, date"),
                                           index_on("idx_time_activities_payroll", "payroll_id")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::TimeActivity);
