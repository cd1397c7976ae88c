// Units of measure that items and fixed assets name (`Unit`, table `units`).
// The record is also the service type (routes under /units, units.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct Unit {
    int64_t ID = 0;
    std::string Name;    // required; the singular ("kg", "hour")
    std::string Plural;  // required
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

// A fresh copy of the seven built-in units, without ids or UUIDs: the
// Estonian ones for exactly "EE", the Philippine ones for any other code.
// Restores match stored units by these exact names.
std::vector<Unit> GetDefaultUnits(std::string_view country);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::Unit> {
    using U = tolva::services::Unit;
    static constexpr std::string_view name = "units";
    static constexpr auto fields =
        db::Fields{field("id", &U::ID, "integer primary key autoincrement"),
                   field("name", &U::Name, "varchar(20)").unique_name("Unit {} already exists"),

                   field("plural", &U::Plural, "varchar(20)"), sync_fields(&U::Sync)};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Unit);
