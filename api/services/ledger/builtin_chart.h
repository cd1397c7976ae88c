// The built-in chart of accounts, income-statement lines, cash-flow lines and
// payment methods of a new company, in a Philippine and an Estonian version.
// Both versions hold the same rows in the same order and differ only in their
// names, so a new database gives every row the same id in either country, and
// other default rows name accounts and lines by those ids (account 3400 is 13,
// 4100 is 14, 5010 is 17, 1110 is 38, 1130 is 41, 2120 is 64, ...).
//
// Each getter answers the Estonian version for exactly "EE" and the
// Philippine one for any other code, as a fresh copy the caller may change.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/sqlite.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/reports/statement_lines_record.h"

namespace tolva::services {

// A payment method of a new company (the payments service stores it).
struct DefaultPaymentMethod {
    std::string Description;
    int64_t IsCash = 0;
};

// The chart as a tree: the five top-level accounts, each with its
// sub-accounts in `Subaccounts`. Ids and parents are left 0.
std::vector<Accounts> GetDefaultAccounts(std::string_view country);
// The three cash-flow sections, each with its lines in `Statements`.
std::vector<CashFlowStatements> GetDefaultCashFlow(std::string_view country);
// The six income-statement lines.
std::vector<IS> GetDefaultIncomingStatements(std::string_view country);
std::vector<DefaultPaymentMethod> GetDefaultPaymentMethods(std::string_view country);

// Insert the tables on the caller's connection (inside its transaction),
// trees level by level: the top level in table order, then the children of
// the rows just inserted, parent after parent, each with its parent's new id.
// A new row takes one more than the largest id of its table, so an empty table
// receives the ids above.
db::Status InsertDefaultAccounts(db::Conn& c, std::string_view country);
db::Status InsertDefaultIS(db::Conn& c, std::string_view country);
db::Status InsertDefaultCashFlow(db::Conn& c, std::string_view country);

}  // namespace tolva::services
