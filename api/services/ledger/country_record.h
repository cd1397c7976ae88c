// Countries that contacts name (`Country`, table `countries`). The record is
// also the service type (routes under /countries, countries.cpp).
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

struct Country {
    int64_t ID = 0;
    std::string Name;
    std::string Code;  // ISO 3166-1 alpha-2, two bytes
    int64_t IsEUMember = 0;
    int64_t IsUsed = 0;  // on the company's short list
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

// A fresh copy of the 249 built-in countries in their fixed order, without ids
// or UUIDs; in use: for exactly "EE" the ten countries of an Estonian company,
// for any other code the Philippines alone.
std::vector<Country> GetDefaultCountries(std::string_view country);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::Country> {
    using C = tolva::services::Country;
    static constexpr std::string_view name = "countries";
    static constexpr auto fields = db::Fields{field("id", &C::ID, "integer primary key autoincrement"),
                                              field("name", &C::Name, "varchar(100)"),
                                              field("code", &C::Code, "varchar(2)"),
                                              field("is_eu_member", &C::IsEUMember, "integer(1)"),
                                              field("is_used", &C::IsUsed, "integer(1)"),
                                              sync_fields(&C::Sync)};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Country);
