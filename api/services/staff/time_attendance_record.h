// An attendance record (`TimeAttendance`, table `time_attendances`): a
// proposed entry of one employee's day waiting for review: worked time under
// a pay rate ("DTR"), an absence ("ABSENT") or a tardiness ("TARDY"). The
// server owns its status: pending ("") from create, then "C" by confirm
// or "R" by reject. A confirmed entry makes a time record or an absence,
// derived from it on every machine (attendance_records.h). The record is
// also the service type: Handler registers the routes under /timeattendance.
#pragma once

#include <cstdint>
#include <string>

#include "api/db/record.h"
#include "api/services/staff/staff_record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct TimeAttendance {
    int64_t ID = 0;
    int64_t StaffID = 0;
    ::tolva::services::Staff Staff;
    std::string Date;  // YYYY-MM-DD
    int64_t Hours = 0;
    int64_t Minutes = 0;  // 0..59
    int64_t LocationID = 0;
    int64_t OverTimeRateID = 0;  // "DTR" only
    json::RawJson OverTimeRate;  // the pay rate record, filled on reads
    std::string Type;            // "DTR", "ABSENT" or "TARDY", stored upper-cased
    std::string Status;          // "" pending, "C" confirmed, "R" rejected
    // 1: confirmed by this version, whose time record or absence every
    // machine derives from the entry; 0 on an entry an older version
    // confirmed, whose record travels as any other.
    int64_t DerivesRecord = 0;
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::TimeAttendance> {
    using T = tolva::services::TimeAttendance;
    static constexpr std::string_view name = "time_attendances";
    static constexpr auto fields = std::tuple{
        field("id", &T::ID, "integer primary key autoincrement"),
        field("staff_id", &T::StaffID, "integer").ref<services::Staff>(),
        field("staff", &T::Staff).json_only(),
        field("date", &T::Date, "varchar(10)"),
        field("hours", &T::Hours, "integer"),
        field("minutes", &T::Minutes, "integer"),
        field("location_id", &T::LocationID, "integer").ref("Location"),
        field("overtimerate_id", &T::OverTimeRateID, "integer").col("over_time_rate_id").ref("OvertimeRates"),
        field("overtime_rate", &T::OverTimeRate).json_only(),
        field("custom_type", &T::Type, "varchar(30)").col("type"),
        field("status", &T::Status, "varchar(15)"),
        field("derives_record", &T::DerivesRecord, "integer").omitempty(),
        sync_fields(&T::Sync)};
    static constexpr std::array indexes = {index_on("idx_time_attendances_date", "date")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::TimeAttendance);
