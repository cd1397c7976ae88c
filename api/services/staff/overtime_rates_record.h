// Pay rates (`OvertimeRates`, table `overtime_rates`): a percentage of an
// employee's base hourly rate with a kind and a code. Time records copy a
// rate's figures, calendar days name one by its code, and the time-sheet
// import and the payroll register lay out one column per rate in GetAll's
// order. The record is also the service type (routes under /overtimerates).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/record.h"
#include "api/db/sqlite.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct OvertimeRates {
    int64_t ID = 0;
    std::string Name;   // required; the restore matches stored rates by it
    double Rate = 100;  // percent of the base hourly rate, at least 100
    std::string Type;   // "basic", "ot", "ns" or "holiday"
    std::string Code;   // short code ("OD+OT"); calendar days name a rate by it
    std::string GroupName;
    std::string SubGroup;
    std::string OldName;  // built-in rows only: the former name; never stored nor sent
    db::SyncFields Sync;

    void Handler(api::Router& r);

    // Every pay rate not deleted, `rate` ascending, then by id; a failing
    // read is returned.
    static db::Result<std::vector<OvertimeRates>> GetAll(db::Conn& c);
    // "Overtime rate not found" for an unknown id.
    static db::Result<OvertimeRates> GetOverTimeRateByID(db::Conn& c, int64_t id);
    // The rate of that kind with the lowest `rate` (then the lowest id).
    static db::Result<OvertimeRates> GetFirstOverTimeRateByType(db::Conn& c, std::string_view type);
};

// A fresh copy of the built-in pay rates, without ids or UUIDs: the Estonian
// set for exactly "EE", the Philippine set for any other code.
std::vector<OvertimeRates> GetDefaultOvertimeRates(std::string_view country);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::OvertimeRates> {
    using O = tolva::services::OvertimeRates;
    static constexpr std::string_view name = "overtime_rates";
    static constexpr auto fields = std::tuple{field("id", &O::ID, "integer primary key autoincrement"),
                                              field("name", &O::Name, "varchar(30)"),
                                              field("rate", &O::Rate, "double(10,2)").def("100"),
                                              field("type", &O::Type, "varchar(10)"),
                                              field("code", &O::Code, "varchar(15)"),
                                              field("group_name", &O::GroupName, "varchar(20)"),
                                              field("sub_group", &O::SubGroup, "varchar(20)"),
                                              sync_fields(&O::Sync)};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::OvertimeRates);
