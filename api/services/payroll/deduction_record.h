// Deduction types (`Deduction`, table `deductions`): the named kinds of
// amount taken from an employee's pay (a loan, a cash advance, an extra
// contribution). `Type` is the payroll code under which the payroll sums an
// employee's deductions: "" other deductions, "SSS", "PHIC" or "PAGIBIG".
// Names are not unique; the import matches them ignoring case. The record is
// also the service type: Handler registers the routes under /deduction
// (deductions.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "api/db/record.h"
#include "api/db/sqlite.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct Deduction {
    int64_t ID = 0;
    std::string Name;  // required
    std::string Type;  // "", "SSS", "PHIC" or "PAGIBIG"
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

// The live deduction type; "Deduction not found" when there is none.
db::Result<Deduction> GetDeductionByID(db::Conn& c, int64_t id);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::Deduction> {
    using D = tolva::services::Deduction;
    using F = tolva::db::SyncField;
    static constexpr std::string_view name = "deductions";
    // The type column is declared narrower than its codes; the database keeps
    // the whole text.
    static constexpr auto fields =
        std::tuple{field("id", &D::ID, "integer primary key autoincrement"),
                   field("name", &D::Name, "varchar(30)").unique_name("Deduction type {} already exists"),
                   field("type", &D::Type, "varchar(2)"),
                   sync_fields(&D::Sync, {F::Added, F::UUID, F::Edited, F::ServerID, F::LocalID, F::SyncTime,
                                          F::Deleted, F::IsDeleted})};
};

TOLVA_STORED_RECORD_EXTERN(tolva::services::Deduction);
