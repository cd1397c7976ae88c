// Journal entry templates (`JournalEntryTpl`, table `journal_entry_tpls`, rows
// in `journal_entry_tpl_accounts`): named sets of account rows from which the
// user starts manual entries. Stored and served only; not synchronised. The
// record is also the service type (routes under /journalentrytpl).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/db/record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

// One row. Amounts are whole numbers: a fraction in a request is refused by
// the decoding.
struct JournalEntryTplAccount {
    int64_t ID = 0;
    int64_t JournalEntryTplID = 0;
    int64_t AccountID = 0;  // a leaf account
    int64_t Debit = 0;
    int64_t Credit = 0;
};

struct JournalEntryTpl {
    int64_t ID = 0;
    std::string Name;
    std::vector<JournalEntryTplAccount> Accounts;
    int64_t Added = 0;   // Unix seconds of creation
    int64_t Edited = 0;  // Unix seconds of the last save

    void Handler(api::Router& r);
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::JournalEntryTplAccount> {
    using R = tolva::services::JournalEntryTplAccount;
    static constexpr std::string_view name = "journal_entry_tpl_accounts";
    static constexpr auto fields =
        db::Fields{field("id", &R::ID, "integer primary key autoincrement").column_only(),
                   field("journal_entry_tpl_id", &R::JournalEntryTplID, "integer").column_only(),
                   field("account_id", &R::AccountID, "integer"), field("debit", &R::Debit, "double(10,2)"),
                   field("credit", &R::Credit, "double(10,2)")};
    static constexpr std::array indexes = {
        index_on("idx_journal_entry_tpl_accounts_tpl", "journal_entry_tpl_id")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::JournalEntryTplAccount);

template <>
struct tolva::db::Table<tolva::services::JournalEntryTpl> {
    using T = tolva::services::JournalEntryTpl;
    static constexpr std::string_view name = "journal_entry_tpls";
    static constexpr auto fields =
        db::Fields{field("id", &T::ID, "integer primary key autoincrement"),
                   field("name", &T::Name, "varchar(30)"), field("accounts", &T::Accounts).json_only(),
                   field("Added", &T::Added, "integer").col("added").keep_on_update(),
                   field("Edited", &T::Edited, "integer").col("edited")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::JournalEntryTpl);
