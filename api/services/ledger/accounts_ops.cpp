/*
 * Answers the questions about accounts that arise while documents are checked and posted, reading
 * through the connection it is given and writing nothing. A failed read is passed on as an error,
 * apart from "no such account" or a zero. Looking up by id goes through one function, which
 * decides whether deleted accounts count; the balance is computed from journal rows on each call,
 * and contact numbers are recovered from the codes already stored.
 */
#include <charconv>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/cents.h"
#include "api/services/ledger/accounts.h"
#include "api/services/sync/derived.h"

namespace tolva::services {

// Compares exactly, so "bsl" is no type; AccountResource::prepare upper-cases what a request
// sends.
bool IsAccountType(std::string_view type) {
    return type == kAccountTypeAssets || type == kAccountTypeLiabilities || type == kAccountTypeRevenues ||
           type == kAccountTypeExpenses;
}

db::Result<std::optional<Accounts>> FindAccount(db::Conn& c, int64_t id) {
    // The mode comes from `Deriving()`, not from an argument, so the same id can be found in one
    // context and absent in another.
    if (!Deriving()) return db::find<Accounts>(c, id);
    auto rows = TRY(db::select_including_deleted<Accounts>(c, "id = ?", id));
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

db::Result<Accounts> GetAccountByID(db::Conn& c, int64_t id) {
    auto found = FindAccount(c, id);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(db::Error::not_found("Account not found"));
    return std::move(**found);
}

db::Result<double> GetAccountBalanceByAccountID(db::Conn& c, int64_t id) {
    // Summing whole cents leaves no rounding drift; the double is made once, at the end. Debits of
    // 100.00 and credits of 30.25 give 10000 - 3025 = 6975, answered as 69.75; an excess of
    // credits is negative.
    static const std::string sql =
        "SELECT COALESCE(SUM(" + helpers::CentsSql("r.debit") + " - " + helpers::CentsSql("r.credit") +
        "), 0) FROM journal_entry_accounts r JOIN journal_entries e ON e.id = "
        "r.journal_entry_id WHERE r.account_id = ? AND e.status = 'C' AND " TOLVA_LIVE_ROW_OF("e");
    auto r = db::query_one<int64_t>(c, sql, id);
    if (!r) return std::unexpected(r.error());
    return helpers::Cents::FromCents(r->value_or(0)).value();
}

db::Result<bool> IsSubAccountsExist(db::Conn& c, int64_t id) {
    auto n = db::count<Accounts>(c, "parent = ?", id);
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

namespace {

// The largest n among the codes "<prefix>n" whose text splits at "-" into
// exactly two parts, the second a decimal integer.
db::Result<int64_t> highestSuffix(db::Conn& c, const std::string& prefix) {
    // The largest is taken by number, since as text "9" sorts after "10". For the prefix
    // "120015-", the codes "120015-9", "120015-10" and "120015-2-1" give 10, the last being
    // skipped for its second dash. No usable code gives 0.
    int64_t best = 0;
    auto codes = db::query<std::string>(
        c, "SELECT code FROM accounts WHERE " TOLVA_LIVE_ROW " AND code LIKE ?", prefix + "%");
    if (!codes) return std::unexpected(codes.error());
    for (const auto& code : *codes) {
        auto dash = code.find('-');
        if (dash == std::string::npos || code.find('-', dash + 1) != std::string::npos) continue;
        std::string_view number = std::string_view(code).substr(dash + 1);
        // `from_chars` doesn't accept a leading plus sign.
        if (number.starts_with('+')) number.remove_prefix(1);
        int64_t n = 0;
        auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
        // The whole rest must be a number that fits: "12a" and an overflowing value are passed
        // over, not treated as errors.
        if (number.empty() || ec != std::errc() || p != number.data() + number.size()) continue;
        if (n > best) best = n;
    }
    return best;
}

}  // namespace

db::Result<ContactAccountNumbers> getContactReceivablePayableAccountsCount(db::Conn& c,
                                                                           int64_t user_server_id,
                                                                           const Accounts& receivable,
                                                                           const Accounts& payable) {
    std::string user = std::to_string(user_server_id);
    // The closing dash ends the user id, so user 1 under "1200" ("12001-") doesn't pick up the
    // codes of user 12 ("120012-").
    auto r = highestSuffix(c, receivable.Code + user + "-");
    if (!r) return std::unexpected(r.error());
    auto p = highestSuffix(c, payable.Code + user + "-");
    if (!p) return std::unexpected(p.error());
    return ContactAccountNumbers{*r, *p};
}

}  // namespace tolva::services
