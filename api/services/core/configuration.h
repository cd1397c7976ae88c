// Named text values of the company database (table `configurations`), read
// and written by the pages through /configuration. The synchronisation keeps
// its own marks in the same table under names the routes cannot address.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "api/db/record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct Configuration {
    int64_t ID = 0;
    std::string Name;  // ^[a-z0-9_]+$ through the routes
    std::string Value;
    int64_t Added = 0;   // Unix seconds, written on insert only
    int64_t Edited = 0;  // Unix seconds of the last write

    void Handler(api::Router& r);
};

// "Configuration name is mandatory" or "Configuration name has unsupported
// characters (must be a-z 0-9)" unless the name is one or more of a-z 0-9 _.
std::expected<void, std::string> ValidateConfigurationName(const std::string& name);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::Configuration> {
    using C = tolva::services::Configuration;
    static constexpr std::string_view name = "configurations";
    static constexpr auto fields =
        db::Fields{field("id", &C::ID, "integer primary key autoincrement"),
                   field("name", &C::Name, "varchar(25) unique"), field("value", &C::Value, "varchar(50)"),
                   field("Added", &C::Added, "integer").col("added").keep_on_update(),
                   field("Edited", &C::Edited, "integer").col("edited")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Configuration);
