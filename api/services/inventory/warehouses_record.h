// Warehouses, the places that hold stock (`Warehouses`, table `warehouses`).
// Product groups name one as the warehouse of their items.
#pragma once

#include <cstdint>
#include <string>

#include "api/db/record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct Warehouses {
    int64_t ID = 0;
    std::string Name;  // required
    std::string Description;
    db::SyncFields Sync;

    // /warehouses (warehouses.cpp).
    void Handler(api::Router& r);
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::Warehouses> {
    using W = tolva::services::Warehouses;
    static constexpr std::string_view name = "warehouses";
    static constexpr auto fields = db::Fields{
        field("id", &W::ID, "integer primary key autoincrement"), field("name", &W::Name, "varchar(30)"),
        field("description", &W::Description, "varchar(50)"), sync_fields(&W::Sync)};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Warehouses);
