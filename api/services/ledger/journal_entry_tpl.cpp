// Journal entry templates: routes under /journalentrytpl. No rights check of
// their own (the role middleware only).
#include <unordered_map>

#include "api/db/orm.h"
#include "api/helpers/clock.h"
#include "api/models/api_result.h"
#include "api/router.h"
#include "api/services/ledger/accounts.h"
#include "api/services/ledger/journal_entry_tpl_record.h"
#include "api/services/request.h"

namespace tolva::services {
namespace {

using models::APIResult;

std::unexpected<std::string> fail(const char* message) {
    return std::unexpected(std::string(message));
}

// Debits and credits need not balance and negative amounts pass; every row
// names one existing leaf account and one side.
std::expected<void, std::string> validateRequest(db::Conn& c, const JournalEntryTpl& t) {
    if (t.Name.empty()) return fail("Template name is mandatory");
    if (t.Accounts.size() < 2) return fail("Template must have minimum two accounts included");
    for (const auto& row : t.Accounts) {
        if (row.AccountID == 0) return fail("AccountID is mandatory");
        auto account = db::find<Accounts>(c, row.AccountID);
        if (!account) return std::unexpected(account.error());
        if (!*account) return std::unexpected("Unknown account ID #" + std::to_string(row.AccountID));
        if (row.Debit > 0 && row.Credit > 0) return fail("Account must have only debit or credit");
        if (row.Debit == 0 && row.Credit == 0) return fail("Account must have at least debit or credit");
        auto group = IsSubAccountsExist(c, row.AccountID);
        if (!group) return std::unexpected(group.error());
        if (*group) return fail("Only child accounts are allowed to use");
    }
    return {};
}

db::Status insertRows(db::Conn& c, JournalEntryTpl& t) {
    for (auto& row : t.Accounts) {
        row.ID = 0;
        row.JournalEntryTplID = t.ID;
        if (auto s = db::insert(c, row); !s) return s;
    }
    return {};
}

db::Result<JournalEntryTpl> decode(const api::Request& req) {
    JournalEntryTpl t;
    if (auto d = json::decode(req.body, t); !d) return std::unexpected(d.error());
    return t;
}

void list(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto all = h->Database->read([](db::Conn& c) -> db::Result<std::vector<JournalEntryTpl>> {
        auto templates = db::select<JournalEntryTpl>(c);
        if (!templates) return templates;
        auto rows = db::select<JournalEntryTplAccount>(c);
        if (!rows) return std::unexpected(rows.error());
        std::unordered_map<int64_t, size_t> at;
        for (size_t i = 0; i < templates->size(); ++i) at[(*templates)[i].ID] = i;
        for (auto& row : *rows)
            if (auto it = at.find(row.JournalEntryTplID); it != at.end())
                (*templates)[it->second].Accounts.push_back(std::move(row));
        return templates;
    });
    if (!all) return APIResult{}.SetError(w, all.error());
    APIResult{}.SetSuccess(w, *all);
}

void get(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto t = h->Database->read([&](db::Conn& c) -> db::Result<JournalEntryTpl> {
        auto found = db::find<JournalEntryTpl>(c, PathID(req));
        if (!found) return std::unexpected(found.error());
        if (!*found) return fail("Journal entry template not found");
        auto rows = db::select<JournalEntryTplAccount>(c, "journal_entry_tpl_id = ?", (*found)->ID);
        if (!rows) return std::unexpected(rows.error());
        (*found)->Accounts = std::move(*rows);
        return std::move(**found);
    });
    if (!t) return APIResult{}.SetError(w, t.error());
    APIResult{}.SetSuccess(w, *t);
}

void create(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto t = decode(req);
    if (!t) return APIResult{}.SetError(w, t.error());
    t->ID = 0;
    t->Added = t->Edited = helpers::UnixNow();
    auto saved = h->Database->write([&](db::Conn& c) -> db::Status {
        if (auto v = validateRequest(c, *t); !v) return v;
        if (auto s = db::insert(c, *t); !s) return s;
        return insertRows(c, *t);
    });
    if (!saved) return APIResult{}.SetError(w, saved.error());
    APIResult{}.SetSuccess(w, *t);
}

// The rows are replaced as a whole.
void update(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto t = decode(req);
    if (!t) return APIResult{}.SetError(w, t.error());
    t->ID = PathID(req);
    auto saved = h->Database->write([&](db::Conn& c) -> db::Status {
        if (auto v = validateRequest(c, *t); !v) return v;
        auto stored = db::find<JournalEntryTpl>(c, t->ID);
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) return fail("record not found");
        t->Added = (*stored)->Added;
        t->Edited = helpers::UnixNow();
        if (auto r = db::hard_delete_where<JournalEntryTplAccount>(c, "journal_entry_tpl_id = ?", t->ID); !r)
            return std::unexpected(r.error());
        if (auto s = db::update(c, *t); !s) return s;
        return insertRows(c, *t);
    });
    if (!saved) return APIResult{}.SetError(w, saved.error());
    APIResult{}.SetSuccess(w, *t);
}

// An id that names no template is a success as well.
void delete_(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    int64_t id = PathID(req);
    auto removed = h->Database->write([&](db::Conn& c) -> db::Status {
        if (auto d = db::hard_delete<JournalEntryTpl>(c, id); !d) return std::unexpected(d.error());
        if (auto r = db::hard_delete_where<JournalEntryTplAccount>(c, "journal_entry_tpl_id = ?", id); !r)
            return std::unexpected(r.error());
        return {};
    });
    if (!removed) return APIResult{}.SetError(w, removed.error());
    APIResult{}.SetSuccess(w, std::string());
}

}  // namespace

void JournalEntryTpl::Handler(api::Router& r) {
    r.get("/journalentrytpl", list);
    r.post("/journalentrytpl", create);
    r.get("/journalentrytpl/{id:[0-9]+}", get);
    r.put("/journalentrytpl/{id:[0-9]+}", update);
    r.del("/journalentrytpl/{id:[0-9]+}", delete_);
}

}  // namespace tolva::services
