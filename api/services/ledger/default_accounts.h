// The posting look-up of default accounts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "api/db/sqlite.h"
#include "api/services/ledger/default_accounts_record.h"

namespace tolva::services {

// The account of the class's row with the lowest id, joined. "Default account
// not found" when the class has no row; a row whose account is gone gives an
// empty account (ID 0), which the posting validation refuses.
db::Result<Accounts> GetDefaultAccountByClass(db::Conn& c, std::string_view cls);

}  // namespace tolva::services
