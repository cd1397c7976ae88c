/*
 * Resolves the account set for a class in two steps: the default row with the lowest id gives an
 * account id, which then fetches the account.
 */
#include "api/services/default_accounts.h"

#include <algorithm>

#include "api/db/orm.h"

namespace tolva::services {

bool IsDefaultAccountClass(std::string_view cls) {
    return std::ranges::find(defaultAccountClassesSlice, cls) != defaultAccountClassesSlice.end();
}

std::expected<Accounts, std::string> GetDefaultAccountByClass(db::Conn& c, std::string_view cls) {
    auto row = db::first<DefaultAccounts>(c, "class = ? ORDER BY id", std::string(cls));
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string("Default account not found"));
    auto account = db::find<Accounts>(c, (*row)->AccountID);
    if (!account) return std::unexpected(account.error());
    // A default row whose account isn't found yields a blank Accounts, not an error.
    if (!*account) return Accounts{};
    return std::move(**account);
}

}  // namespace tolva::services
