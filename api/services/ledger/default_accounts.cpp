// Default accounts: routes under /defaultaccounts, the posting look-up and
// the setup-status check.
#include "api/services/ledger/default_accounts.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "api/db/orm.h"
#include "api/helpers/notifications.h"
#include "api/models/api_result.h"
#include "api/router.h"
#include "api/services/ledger/accounts.h"
#include "api/services/request.h"

namespace tolva::services {
namespace {

using models::APIResult;

// Every row (lowest id first) with its account.
db::Result<std::vector<DefaultAccounts>> rowsWithAccounts(db::Conn& c, std::string_view where,
                                                          const std::string& cls = {}) {
    auto rows =
        cls.empty() ? db::select<DefaultAccounts>(c, where) : db::select<DefaultAccounts>(c, where, cls);
    if (!rows) return rows;
    for (auto& row : *rows) {
        auto account = db::find<Accounts>(c, row.AccountID);
        if (!account) return std::unexpected(account.error());
        if (*account) row.Account = std::move(**account);
    }
    return rows;
}

std::expected<void, std::string> validateRequest(db::Conn& c, const DefaultAccounts& row) {
    if (!IsDefaultAccountClass(row.Class)) return std::unexpected(std::string("Class in mandatory"));
    if (row.AccountID == 0) return std::unexpected(std::string("AccountID is mandatory"));
    auto has_subs = IsSubAccountsExist(c, row.AccountID);
    if (!has_subs) return std::unexpected(has_subs.error());
    if (*has_subs) return std::unexpected(std::string("Only child accounts are allowed to use"));
    return {};
}

void list(api::Request& req, api::Response& w) {
    APIResult r;
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto rows = h->Database->read([&](db::Conn& c) { return rowsWithAccounts(c, ""); });
    if (!rows) return r.SetError(w, rows.error());
    r.SetSuccess(w, *rows);
}

// Every row is validated before any is written, and all are written in one
// transaction.
void update(api::Request& req, api::Response& w) {
    APIResult r;
    auto h = RequestDatabase(req, w);
    if (!h) return;
    DefaultAccountRequest body;
    if (auto d = json::decode(req.body, body); !d) return r.SetError(w, d.error());
    auto saved = h->Database->write([&](db::Conn& c) -> db::Status {
        for (const auto& row : body.Accounts)
            if (auto v = validateRequest(c, row); !v) return v;
        for (const auto& sent : body.Accounts) {
            DefaultAccounts row;
            row.ID = sent.ID;
            row.Class = sent.Class;
            row.AccountID = sent.AccountID;
            row.Sync = sent.Sync;
            auto s = row.ID == 0 ? db::insert(c, row) : db::update(c, row);
            if (!s) return s;
        }
        return {};
    });
    if (!saved) return r.SetError(w, saved.error());
    auto rows = h->Database->read([](db::Conn& c) { return db::select<DefaultAccounts>(c); });
    if (!rows) return r.SetError(w, rows.error());
    DefaultAccounts::CheckStatus(*h->Database);
    r.SetSuccess(w, *rows);
}

void getByClass(api::Request& req, api::Response& w) {
    APIResult r;
    auto cls = req.var("class");
    if (!IsDefaultAccountClass(cls)) return r.SetError(w, "Class is invalid");
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto rows = h->Database->read(
        [&](db::Conn& c) { return rowsWithAccounts(c, "class = ? ORDER BY id LIMIT 1", cls); });
    if (!rows) return r.SetError(w, rows.error());
    if (rows->empty()) return r.SetError(w, "Default account not found");
    r.SetSuccess(w, rows->front());
}

void classes(api::Request&, api::Response& w) {
    std::vector<std::string> names(defaultAccountClassesSlice.begin(), defaultAccountClassesSlice.end());
    APIResult{}.SetSuccess(w, names);
}

}  // namespace

bool IsDefaultAccountClass(std::string_view cls) {
    return std::ranges::find(defaultAccountClassesSlice, cls) != defaultAccountClassesSlice.end();
}

std::expected<Accounts, std::string> GetDefaultAccountByClass(db::Conn& c, std::string_view cls) {
    auto row = db::first<DefaultAccounts>(c, "class = ? ORDER BY id", std::string(cls));
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string("Default account not found"));
    auto account = db::find<Accounts>(c, (*row)->AccountID);
    if (!account) return std::unexpected(account.error());
    if (!*account) return Accounts{};
    return std::move(**account);
}

void DefaultAccounts::CheckStatus(db::Database& database) {
    auto rows = database.read([](db::Conn& c) { return db::select<DefaultAccounts>(c); });
    if (!rows) return;
    std::map<std::string, int64_t> mapped;
    for (auto cls : defaultAccountClassesSlice) mapped.emplace(std::string(cls), 0);
    for (const auto& row : *rows) mapped[row.Class] = row.AccountID;
    bool missing = std::ranges::any_of(mapped, [](const auto& e) { return e.second == 0; });
    if (missing)
        helpers::AddNotification("missing_defaultaccounts", "ERROR", "defaultaccounts", "Default accounts",
                                 "One or more default accounts have not been set");
    else
        helpers::RemoveNotificationByID("missing_defaultaccounts");
}

void DefaultAccounts::Handler(api::Router& r) {
    r.get("/defaultaccounts", list);
    r.post("/defaultaccounts", update);
    r.get("/defaultaccounts/class/{class:[A-Z_]+}", getByClass);
    r.get("/defaultaccounts/classes", classes);
}

}  // namespace tolva::services
