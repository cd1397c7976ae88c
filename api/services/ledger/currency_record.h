// Currencies the company works in (`Currency`, table `currencies`). The
// record is also the service type (routes under /currencies, currencies.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "api/db/error.h"
#include "api/db/record.h"

namespace tolva::api {
class Router;
}
namespace tolva::access {
class Access;
}
namespace tolva::db {
class Database;
}

namespace tolva::services {

struct Currency {
    int64_t ID = 0;
    std::string Name;
    std::string Code;  // ISO 4217, three bytes
    std::string Symbol;
    double Rate = 0;  // above 0
    db::SyncFields Sync;

    void Handler(api::Router& r);
    // The rules of create and update, rights first (A for a new record, E for
    // a stored one). Documents run it on the currency they take.
    static db::Status validateRequest(access::Access& acc, const Currency& cur);
    // Raises "missing_currencies" while there is no currency, else withdraws it.
    static void CheckStatus(db::Database& database);
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::Currency> {
    using C = tolva::services::Currency;
    static constexpr std::string_view name = "currencies";
    static constexpr auto fields = db::Fields{field("id", &C::ID, "integer primary key autoincrement"),
                                              field("name", &C::Name, "varchar(30)"),
                                              field("code", &C::Code, "varchar(3)"),
                                              field("symbol", &C::Symbol, "varchar(3)"),
                                              field("rate", &C::Rate, "double(10,5)").def("1.0"),
                                              sync_fields(&C::Sync)};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Currency);
