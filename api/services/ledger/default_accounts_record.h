// Default accounts: one of seven classes mapped to a leaf account
// (`DefaultAccounts`, table `default_accounts`). The record is also the
// service type (routes under /defaultaccounts, default_accounts.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/record.h"
#include "api/services/ledger/accounts_record.h"

namespace tolva::db {
class Database;
}

namespace tolva::services {

// The classes in their fixed order.
inline constexpr std::array<std::string_view, 7> defaultAccountClassesSlice = {
    "INVOICE", "PURCHASE_INVOICE", "SALE", "SETTLEMENT", "PROFITLOSS", "EXT_WITHHOLDING", "BANK_SERVICE_FEE"};
bool IsDefaultAccountClass(std::string_view cls);

struct DefaultAccounts {
    int64_t ID = 0;
    std::string Class;
    int64_t AccountID = 0;
    Accounts Account;  // joined by the list, the class read and the posting look-up
    db::SyncFields Sync;

    void Handler(api::Router& r);
    // Raises "missing_defaultaccounts" while a class has no account and
    // withdraws it once every class has one. Run after each save and by the
    // login.
    static void CheckStatus(db::Database& database);
};

// The body of the save route.
struct DefaultAccountRequest {
    std::vector<DefaultAccounts> Accounts;
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::DefaultAccounts> {
    using D = tolva::services::DefaultAccounts;
    static constexpr std::string_view name = "default_accounts";
    static constexpr auto fields = db::Fields{
        field("id", &D::ID, "integer primary key autoincrement"), field("class", &D::Class, "varchar(30)"),
        field("account_id", &D::AccountID, "integer").ref<services::Accounts>(),
        field("account", &D::Account).json_only(),
        sync_fields(&D::Sync,
                    {SyncField::Added, SyncField::UUID, SyncField::Edited, SyncField::ServerID,
                     SyncField::LocalID, SyncField::SyncTime, SyncField::IsDeleted, SyncField::Deleted})};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::DefaultAccounts);

template <>
struct tolva::db::Table<tolva::services::DefaultAccountRequest> {
    using R = tolva::services::DefaultAccountRequest;
    static constexpr auto fields = db::Fields{field("accounts", &R::Accounts)};
};
TOLVA_RECORD_EXTERN(tolva::services::DefaultAccountRequest);
