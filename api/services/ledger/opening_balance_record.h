// Opening balances (`OpeningBalance`, table `opening_balances`): the balances
// of accounts brought into the books on one date, posted as one confirmed
// journal entry linked by OpeningBalanceID. The record has one route (POST
// /openingbalance); it is seen through its entry, and deleting that entry
// removes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/db/record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

// One row of the request (not stored).
struct OBAccounts {
    int64_t AccountID = 0;
    std::string Name;  // replaced by the account's own
    std::string Code;  // likewise
    double Debit = 0;
    double Credit = 0;
    int64_t ClassificatorID = 0;  // not used
};

struct OpeningBalance {
    int64_t ID = 0;
    std::string Name;         // "Opening balance <date>" when left empty
    std::string BalanceDate;  // "YYYY-MM-DD"
    std::vector<OBAccounts> Accounts;
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::OBAccounts> {
    using R = tolva::services::OBAccounts;
    static constexpr auto fields = db::Fields{field("account_id", &R::AccountID),
                                              field("Name", &R::Name),
                                              field("Code", &R::Code),
                                              field("debit", &R::Debit),
                                              field("credit", &R::Credit),
                                              field("ClassificatorID", &R::ClassificatorID)};
};
TOLVA_RECORD_EXTERN(tolva::services::OBAccounts);

template <>
struct tolva::db::Table<tolva::services::OpeningBalance> {
    using O = tolva::services::OpeningBalance;
    static constexpr std::string_view name = "opening_balances";
    static constexpr auto fields =
        db::Fields{field("id", &O::ID, "integer primary key autoincrement"), field("name", &O::Name, "text"),
                   field("date", &O::BalanceDate, "varchar(10)").col("balance_date"),
                   field("accounts", &O::Accounts).json_only(),
                   sync_fields(&O::Sync, {SyncField::UUID, SyncField::Added, SyncField::Edited,
                                          SyncField::ServerID, SyncField::LocalID, SyncField::SyncTime,
                                          SyncField::IsDeleted, SyncField::Deleted})};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::OpeningBalance);
