// Philippine expanded withholding tax codes (`ExtendedWhTax`, table
// `extended_wh_taxes`). Purchase-invoice rows and payments name one by
// `extwt_id` and keep their own copy of its code and rate, so a later change
// of the list leaves stored documents alone. The record is also the service
// type (routes under /exwithholdingtax, extended_wh_tax.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "api/db/record.h"

namespace tolva::api {
class Router;
}
namespace tolva::db {
class Database;
}

namespace tolva::services {

struct ExtendedWhTax {
    int64_t ID = 0;
    std::string Code;  // unique among the built-in codes; the restore matches by it
    std::string Description;
    double Rate = 0;  // percent withheld; 0 or below withholds nothing
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

// A fresh copy of the 76 built-in codes, without identity (ID 0, no UUID).
std::vector<ExtendedWhTax> GetDefaultExtendedWhTaxes();

// The default-data step of a new company: the built-in codes, all or none,
// for "PH" only (any other country stores nothing and is no error).
db::Status InsertDefaultExtendedWithholdingTaxes(db::Database& database, const std::string& country,
                                                 const std::string& business_type);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::ExtendedWhTax> {
    using E = tolva::services::ExtendedWhTax;
    static constexpr std::string_view name = "extended_wh_taxes";
    static constexpr auto fields =
        db::Fields{field("id", &E::ID, "integer primary key autoincrement"),
                   field("code", &E::Code, "varchar(8)"), field("description", &E::Description, "text"),
                   field("rate", &E::Rate, "double(10,2)"), sync_fields(&E::Sync)};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::ExtendedWhTax);
