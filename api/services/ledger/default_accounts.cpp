// Default accounts: routes under /defaultaccounts, the posting look-up and
// the setup-status check.
#include "api/services/ledger/default_accounts.h"

#include <algorithm>
#include <map>

#include "api/helpers/notifications.h"
#include "api/services/crud.h"
#include "api/services/ledger/accounts.h"

namespace tolva::services {
namespace {

// Rows (lowest id first) with their accounts.
db::Result<std::vector<DefaultAccounts>> withAccounts(db::Conn& c, std::vector<DefaultAccounts> rows) {
    // A row whose account can't be found stays in the result with an empty Account, so the output
    // has as many rows as the input. A database error, by contrast, ends the whole call.
    for (auto& row : rows)
        if (auto account = TRY(db::find<Accounts>(c, row.AccountID))) row.Account = std::move(*account);
    return rows;
}

// The first failed check answers. The two checks on the row itself come before the one that needs
// the database.
db::Status validateRequest(db::Conn& c, const DefaultAccounts& row) {
    if (!IsDefaultAccountClass(row.Class)) return crud::Fail("Class in mandatory");
    if (row.AccountID == 0) return crud::Fail("AccountID is mandatory");
    // An account with sub-accounts is refused, so in the built-in chart 1100 can't be chosen but
    // 1110 can.
    if (TRY(IsSubAccountsExist(c, row.AccountID)))
        return crud::Fail("Only child accounts are allowed to use");
    return {};
}

struct DefaultAccountResource {
    using Record = DefaultAccounts;
    static constexpr std::string_view path = "/defaultaccounts";
    // Only the list route comes from the generic set; Handler registers saving and the read by
    // class on its own.
    static constexpr unsigned routes = crud::List;

    static db::Result<std::vector<DefaultAccounts>> list(crud::Call& call) {
        return withAccounts(call.c, TRY(db::select<DefaultAccounts>(call.c)));
    }
    static void status(db::Database& database) { DefaultAccounts::CheckStatus(database); }
};

// Every row is validated before any is written, and all are written in one
// transaction; the answer is every row, without its account.
db::Result<std::vector<DefaultAccounts>> saveAll(crud::Call& call) {
    auto body = TRY(crud::Decode<DefaultAccountRequest>(call.req));
    // This loop has to finish before the next one starts, so a bad last row is refused before the
    // first row is written.
    for (const auto& row : body.Accounts) TRY(validateRequest(call.c, row));
    for (const auto& sent : body.Accounts) {
        // Builds a fresh record from the four stored parts, so an Account object sent along in the
        // body is not carried over.
        DefaultAccounts row;
        row.ID = sent.ID;
        row.Class = sent.Class;
        row.AccountID = sent.AccountID;
        row.Sync = sent.Sync;
        // An ID of 0 means a new row and any other ID updates that row. Rows missing from the body
        // are left as they are, as nothing here deletes.
        TRY(row.ID == 0 ? db::insert(call.c, row) : db::update(call.c, row));
    }
    return db::select<DefaultAccounts>(call.c);
}

// The row of the path's class with the lowest id, with its account.
db::Result<DefaultAccounts> ofClass(crud::Call& call) {
    auto cls = call.req.var("class");
    if (!IsDefaultAccountClass(cls)) return crud::Fail("Class is invalid");
    auto row = TRY(db::first<DefaultAccounts>(call.c, "class = ? ORDER BY id", cls));
    if (!row) return crud::Fail("Default account not found");
    // The single row is wrapped in a list to reuse withAccounts. That function keeps the number of
    // rows, so front() below is valid.
    auto rows = TRY(withAccounts(call.c, {std::move(*row)}));
    return std::move(rows.front());
}

void classes(api::Request& req, api::Response& w) {
    crud::Serve(req, w, [](crud::Bare&) -> db::Result<std::vector<std::string>> {
        return std::vector<std::string>(defaultAccountClassesSlice.begin(), defaultAccountClassesSlice.end());
    });
}

}  // namespace

bool IsDefaultAccountClass(std::string_view cls) {
    // The match is exact: "SALE" is found, while "sale" and an empty text are not.
    return std::ranges::find(defaultAccountClassesSlice, cls) != defaultAccountClassesSlice.end();
}

db::Result<Accounts> GetDefaultAccountByClass(db::Conn& c, std::string_view cls) {
    auto row = db::first<DefaultAccounts>(c, "class = ? ORDER BY id", std::string(cls));
    if (!row) return std::unexpected(row.error());
    // Two layers are unpacked here: the outer test above catches a failed query, this one a query
    // that worked but found no row.
    if (!*row) return std::unexpected(db::Error::not_found("Default account not found"));
    auto account = db::find<Accounts>(c, (*row)->AccountID);
    if (!account) return std::unexpected(account.error());
    if (!*account) return Accounts{};
    return std::move(**account);
}

void DefaultAccounts::CheckStatus(db::Database& database) {
    auto rows = database.read([](db::Conn& c) { return db::select<DefaultAccounts>(c); });
    // When the read fails the status is unknown, so an existing notification is neither raised nor
    // withdrawn.
    if (!rows) return;
    std::map<std::string, int64_t> mapped;
    // Each class starts at 0, so a class without any row counts as missing, just like a row stored
    // with AccountID 0.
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
    crud::Routes<DefaultAccountResource>(r);
    crud::Route<DefaultAccountResource, crud::Action::Update, saveAll>(r, "POST", "/defaultaccounts");
    // The pattern admits only capitals and underscores, which covers the seven classes. A new
    // class name with a digit would not reach ofClass unless the pattern changed too.
    crud::Route<DefaultAccountResource, crud::Action::Get, ofClass>(
        r, "GET", "/defaultaccounts/class/{class:[A-Z_]+}", api::Effect::Reads);
    r.get_reading("/defaultaccounts/classes", classes);
}

}  // namespace tolva::services
