// Pieces of the accounts service shared by its source files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/db/sqlite.h"
#include "api/services/ledger/accounts_record.h"

namespace tolva::services::accounts_detail {

// SQL LIKE of one pattern as SQLite applies it: '%' any run, '_' one
// character, ASCII letters without regard to case.
bool LikeMatch(std::string_view text, std::string_view pattern);

// The answer of GET /accounts: with `q` or `type` a flat search in code
// order, else the whole chart as a tree.
db::Result<std::vector<Accounts>> ListAccounts(db::Conn& c, const std::string& q, const std::string& type);

}  // namespace tolva::services::accounts_detail
