// The chart of accounts service: routes under /accounts.
#include "api/services/ledger/accounts.h"

#include <unordered_set>

#include "api/access/access.h"
#include "api/db/orm.h"
#include "api/models/api_result.h"
#include "api/router.h"
#include "api/services/ledger/accounts_internal.h"
#include "api/services/request.h"

namespace tolva::services {
namespace {

using models::APIResult;
using Check = std::expected<void, std::string>;

std::string upper(std::string s) {
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return s;
}

// On the type as sent: no cash-flow type without a cash-flow line, and the
// side of an income-statement account follows from its type.
void normaliseCashFlow(Accounts& a) {
    if (a.CashFlowStatementsID == 0) {
        a.CashFlowType.clear();
        return;
    }
    if (a.CashFlowStatementsID > 0 && !a.CashFlowType.empty()) {
        if (a.Type == kAccountTypeRevenues)
            a.CashFlowType = "C";
        else if (a.Type == kAccountTypeExpenses)
            a.CashFlowType = "D";
    }
}

// True when `id` is met walking up the parent chain from `start`. The walk
// stops at the top, at a missing account and on a cycle in stored data.
db::Result<bool> isAboveOrSelf(db::Conn& c, int64_t id, int64_t start) {
    std::unordered_set<int64_t> seen;
    for (int64_t cur = start; cur > 0 && seen.insert(cur).second;) {
        if (cur == id) return true;
        auto parent =
            db::query_one<int64_t>(c, "SELECT parent FROM accounts WHERE id = ? AND deleted IS NULL", cur);
        if (!parent) return std::unexpected(parent.error());
        if (!*parent) break;
        cur = **parent;
    }
    return false;
}

// The rules of create and update; the first failing one answers. A
// sub-account takes its parent's type.
Check validateRequest(db::Conn& c, access::Access& acc, Accounts& a) {
    acc.SetEntityNameManually("Accounts");
    if (auto e = acc.HasAccess(a.ID == 0 ? "A" : "E"); !e) return e;
    if (a.Name.empty()) return std::unexpected(std::string("Account name is mandatory"));
    if (a.Code.empty()) return std::unexpected(std::string("Account code is mandatory"));
    if (a.Parent == 0 && !IsAccountType(a.Type))
        return std::unexpected(std::string(
            "Parent account requires type (BS(LR) - balance sheet account | IS - income statement account)"));
    if (a.Parent > 0) {
        const std::string invalid = "Parent account is invalid";
        auto parent = db::find<Accounts>(c, a.Parent);
        if (!parent || !*parent || a.ID == a.Parent) return std::unexpected(invalid);
        // Never beneath one of its own sub-accounts.
        if (a.ID > 0) {
            auto cycle = isAboveOrSelf(c, a.ID, (*parent)->Parent);
            if (!cycle) return std::unexpected(cycle.error());
            if (*cycle) return std::unexpected(invalid);
        }
        a.Type = (*parent)->Type;
        if (!IsAccountType(a.Type))
            return std::unexpected(std::string("Parent account type is empty or invalid"));
    }
    if (!a.DefaultBalance.empty() && a.DefaultBalance != "D" && a.DefaultBalance != "C")
        return std::unexpected(
            std::string("Default balance is invalid (must be empty, D - debit, C - credit)"));
    if (a.IncStateID > 0) {
        auto line = db::find<IS>(c, a.IncStateID);
        if (!line) return std::unexpected(line.error());
        if (!*line) return std::unexpected(std::string("Invalid incoming statement"));
    }
    if (a.CashFlowStatementsID > 0) {
        auto line = db::find<CashFlowStatements>(c, a.CashFlowStatementsID);
        if (!line || !*line) return std::unexpected(std::string("Invalid cashflow statement"));
        if (a.CashFlowType != "C" && a.CashFlowType != "D" && a.CashFlowType != "DC")
            return std::unexpected(std::string("Missing cashflow debit and/or credit"));
    }
    return {};
}

// Journal rows of any entry, or a contact's receivable or payable account;
// a failed count counts as a use.
bool isUsed(db::Conn& c, int64_t id) {
    auto rows =
        db::query_one<int64_t>(c, "SELECT count(*) FROM journal_entry_accounts WHERE account_id = ?", id);
    if (!rows || !*rows || **rows > 0) return true;
    auto contacts = db::query_one<int64_t>(c,
                                           "SELECT count(*) FROM contacts WHERE deleted IS NULL AND "
                                           "(account_receivable_id = ? OR account_payable_id = ?)",
                                           id, id);
    return !contacts || !*contacts || **contacts > 0;
}

// Answers as the list does for the request's query.
void answerList(api::Request& req, api::Response& w, db::Database& database) {
    APIResult r;
    auto q = req.query_value("q");
    auto type = req.query_value("type");
    auto list = database.read([&](db::Conn& c) { return accounts_detail::ListAccounts(c, q, type); });
    if (!list) return r.SetError(w, list.error());
    r.SetSuccess(w, *list);
}

void list(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    answerList(req, w, *h->Database);
}

void get(api::Request& req, api::Response& w) {
    APIResult r;
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto account = h->Database->read([&](db::Conn& c) -> db::Result<Accounts> {
        auto found = db::find<Accounts>(c, PathID(req));
        if (!found) return std::unexpected(found.error());
        if (!*found) return std::unexpected(std::string("Account not found"));
        Accounts a = std::move(**found);
        if (a.Parent > 0)
            if (auto p = db::find<Accounts>(c, a.Parent); p && *p)
                a.ParentAccount = IncState{(*p)->ID, (*p)->Name, (*p)->Parent, (*p)->Code, (*p)->Type};
        if (a.IncStateID > 0)
            if (auto line = db::find<IS>(c, a.IncStateID); line && *line) a.IncState = std::move(**line);
        return a;
    });
    if (!account) return r.SetError(w, account.error());
    r.SetSuccess(w, *account);
}

// Decodes the body and applies what create and update do before validating.
db::Result<Accounts> decodeAccount(const api::Request& req) {
    Accounts a;
    if (auto d = json::decode(req.body, a); !d) return std::unexpected(d.error());
    a.Type = upper(a.Type);
    a.Protected = 0;
    normaliseCashFlow(a);
    return a;
}

void create(api::Request& req, api::Response& w) {
    APIResult r;
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto a = decodeAccount(req);
    if (!a) return r.SetError(w, a.error());
    auto acc = access::ForRequest(req);
    auto saved = h->Database->write([&](db::Conn& c) -> db::Status {
        if (auto v = validateRequest(c, acc, *a); !v) return v;
        return db::insert(c, *a);
    });
    if (!saved) return r.SetError(w, saved.error());
    answerList(req, w, *h->Database);
}

void update(api::Request& req, api::Response& w) {
    APIResult r;
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto a = decodeAccount(req);
    if (!a) return r.SetError(w, a.error());
    a->ID = PathID(req);
    auto acc = access::ForRequest(req);
    auto saved = h->Database->write([&](db::Conn& c) -> db::Status {
        if (auto v = validateRequest(c, acc, *a); !v) return v;
        auto stored = db::find<Accounts>(c, a->ID);
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) return std::unexpected(std::string("record not found"));
        if ((*stored)->Protected != 1) return db::update(c, *a);
        // A protected account keeps everything but its name, code and line.
        Accounts& s = **stored;
        if (!a->Name.empty()) s.Name = a->Name;
        if (!a->Code.empty()) s.Code = a->Code;
        if (a->IncStateID != 0) s.IncStateID = a->IncStateID;
        return db::update(c, s);
    });
    if (!saved) return r.SetError(w, saved.error());
    answerList(req, w, *h->Database);
}

void unarchive(api::Request& req, api::Response& w) {
    APIResult r;
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto acc = access::ForRequest(req);
    acc.SetEntityNameManually("Accounts");
    if (auto e = acc.HasAccess("E"); !e) return r.SetError(w, e.error());
    auto account = h->Database->write([&](db::Conn& c) -> db::Result<Accounts> {
        auto found = db::find<Accounts>(c, PathID(req));
        if (!found) return std::unexpected(found.error());
        if (!*found) return std::unexpected(std::string("Account is invalid"));
        Accounts a = std::move(**found);
        a.IsArchived = 0;
        if (auto s = db::update(c, a); !s) return std::unexpected(s.error());
        return a;
    });
    if (!account) return r.SetError(w, account.error());
    r.SetSuccess(w, *account);
}

// An account in use is archived; one that is not is removed, its direct
// sub-accounts moving up one level.
void delete_(api::Request& req, api::Response& w) {
    APIResult r;
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto acc = access::ForRequest(req);
    auto archived = h->Database->write([&](db::Conn& c) -> db::Result<std::optional<Accounts>> {
        auto found = db::find<Accounts>(c, PathID(req));
        if (!found || !*found) return std::unexpected(std::string("Account is invalid"));
        Accounts a = std::move(**found);
        if (a.Protected == 1) return std::unexpected(std::string("Protected account can't be deleted."));
        acc.SetEntityNameManually("Accounts");
        if (auto e = acc.HasAccess("D"); !e) return std::unexpected(e.error());
        if (isUsed(c, a.ID)) {
            a.IsArchived = 1;
            if (auto s = db::update(c, a); !s) return std::unexpected(s.error());
            return std::optional<Accounts>(std::move(a));
        }
        auto subs = db::select<Accounts>(c, "parent = ?", a.ID);
        if (!subs) return std::unexpected(subs.error());
        for (auto& sub : *subs) {
            sub.Parent = a.Parent;
            if (auto s = db::update(c, sub); !s) return std::unexpected(s.error());
        }
        if (a.Sync.ServerID > 0) {
            if (auto s = db::update(c, a); !s) return std::unexpected(s.error());
            if (auto d = db::soft_delete<Accounts>(c, a.ID); !d) return std::unexpected(d.error());
        } else if (auto d = db::hard_delete<Accounts>(c, a.ID); !d) {
            return std::unexpected(d.error());
        }
        return std::optional<Accounts>();
    });
    if (!archived) return r.SetError(w, archived.error());
    if (*archived) return r.SetSuccess(w, **archived);
    r.SetSuccess(w, std::string());
}

}  // namespace

void Accounts::Handler(api::Router& r) {
    r.get("/accounts", list);
    r.get("/accounts/{id:[0-9]+}", get);
    r.post("/accounts", create);
    r.put("/accounts/{id:[0-9]+}", update);
    r.get("/accounts/unarchive/{id:[0-9]+}", unarchive);
    r.del("/accounts/{id:[0-9]+}", delete_);
}

}  // namespace tolva::services
