// Account operations that other services call. Each takes the connection of
// the caller's transaction (a Database::read or write callback), so a
// document checks and posts inside its own write transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "api/db/sqlite.h"
#include "api/services/ledger/accounts_record.h"

namespace tolva::services {

// The live account with that id; "Account not found" when it is missing, the
// read's error when it cannot be read.
db::Result<Accounts> GetAccountByID(db::Conn& c, int64_t id);
// The live account of that id; while deriving what a confirmed document made
// (sync/derived.h), a deleted one too.
db::Result<std::optional<Accounts>> FindAccount(db::Conn& c, int64_t id);

// Debits minus credits of the account's rows in confirmed journal entries,
// summed in exact cents; 0 when there are none.
db::Result<double> GetAccountBalanceByAccountID(db::Conn& c, int64_t id);

// True when some live account names `id` as its parent; an account for which
// this answers false is a leaf account.
db::Result<bool> IsSubAccountsExist(db::Conn& c, int64_t id);

// The highest numbers already given to contacts' own sub-accounts under the
// receivable and the payable default account for the user with that server id
// (codes "<parent code><user server id>-<n>"). The next code takes n + 1.
struct ContactAccountNumbers {
    int64_t receivable = 0;
    int64_t payable = 0;
};
db::Result<ContactAccountNumbers> getContactReceivablePayableAccountsCount(db::Conn& c,
                                                                           int64_t user_server_id,
                                                                           const Accounts& receivable,
                                                                           const Accounts& payable);

}  // namespace tolva::services
