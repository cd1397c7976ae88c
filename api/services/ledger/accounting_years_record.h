// Accounting years (`AccountingYears`, table `accounting_years`): the date
// ranges in which journal entries may be posted; and periods (`Periods`,
// table `periods`): labelled dates the user marks open or closed, which
// nothing else reads. Each record is also its service type (routes in
// accounting_years.cpp and periods.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "api/db/record.h"
#include "api/db/sqlite.h"

namespace tolva::api {
class Router;
}
namespace tolva::db {
class Database;
}

namespace tolva::services {

struct AccountingYears {
    int64_t ID = 0;
    std::string StartDate;  // first day, "YYYY-MM-DD"
    std::string EndDate;    // last day, later than StartDate
    int64_t Active = 0;     // only 1 counts as active
    db::SyncFields Sync;

    void Handler(api::Router& r);

    // Whether a live year with Active 1 covers the date (both ends included);
    // a failed read is its error, never a "no".
    static db::Result<bool> IsActiveExist(db::Conn& c, std::string_view date);
    // Raises "wizard_accountingyear": SUCCESS while an active year exists,
    // ERROR when none does; a failed read changes nothing.
    static void CheckStatus(db::Database& database);
};

struct Periods {
    int64_t ID = 0;
    std::string Label;
    std::string Date;      // "YYYY-MM-DD"
    int64_t IsClosed = 0;  // 1 closed, 0 open
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::AccountingYears> {
    using Y = tolva::services::AccountingYears;
    static constexpr std::string_view name = "accounting_years";
    static constexpr auto fields =
        db::Fields{field("id", &Y::ID, "integer primary key autoincrement"),
                   field("start_date", &Y::StartDate, "varchar(10)"),
                   field("end_date", &Y::EndDate, "varchar(10)"), field("active", &Y::Active, "integer(1)"),
                   sync_fields(&Y::Sync, {SyncField::Added, SyncField::UUID, SyncField::Edited,
                                          SyncField::ServerID, SyncField::LocalID, SyncField::SyncTime,
                                          SyncField::Deleted, SyncField::IsDeleted})};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::AccountingYears);

template <>
struct tolva::db::Table<tolva::services::Periods> {
    using P = tolva::services::Periods;
    static constexpr std::string_view name = "periods";
    static constexpr auto fields = db::Fields{
        field("id", &P::ID, "integer primary key autoincrement"), field("label", &P::Label, "varchar(30)"),
        field("date", &P::Date, "varchar(10)"), field("is_closed", &P::IsClosed, "integer(0)"),
        sync_fields(&P::Sync,
                    {SyncField::UUID, SyncField::Added, SyncField::Edited, SyncField::ServerID,
                     SyncField::LocalID, SyncField::SyncTime, SyncField::Deleted, SyncField::IsDeleted})};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Periods);
