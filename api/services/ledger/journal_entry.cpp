// Manual journal entries: routes under /journalentries. Entries are created
// as drafts, edited while draft, confirmed and unconfirmed; every write runs
// the posting gate inside its transaction.
#include <unordered_map>

#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "api/models/api_result.h"
#include "api/models/token.h"
#include "api/router.h"
#include "api/services/ledger/accounting_years_record.h"
#include "api/services/request.h"
#include "api/services/ledger/posting.h"

namespace tolva::services {

void JournalEntryDelete(api::Request& req, api::Response& w);  // journal_entry_delete.cpp

namespace {

using models::APIResult;

std::unexpected<std::string> fail(const char* message) {
    return std::unexpected(std::string(message));
}

// What create and update take from a body: manual entries never carry source
// links, and an entry is either a draft or confirmed.
db::Result<JournalEntry> decodeEntry(api::Request& req) {
    JournalEntry e;
    if (auto d = json::decode(req.body, e); !d) return std::unexpected(d.error());
    e.InvoiceID = e.SalesReceiptID = e.OpeningBalanceID = 0;
    e.PurchaseInvoiceID = e.ExpenseReportID = e.PaymentID = 0;
    if (e.Status != kEntryConfirmed) e.Status = kEntryDraft;
    for (auto& row : e.Accounts) row.Account.reset();  // never stored, never echoed
    e.Username = models::GetUserFromContext(req);
    return e;
}

struct ListFilter {
    std::string from, to, status;
};

// The condition of the list on the entries' table under `alias`.
std::string listCondition(const ListFilter& f, const std::string& alias) {
    std::string cond = alias + "date >= ? AND " + alias + "date <= ?";
    if (!f.status.empty()) cond += " AND " + alias + "status = ?";
    return cond;
}

db::Result<std::vector<JournalEntry>> listEntries(db::Conn& c, const ListFilter& f) {
    db::Values args{f.from, f.to};
    if (!f.status.empty()) args.emplace_back(f.status);
    auto entries = db::select<JournalEntry>(c, listCondition(f, "") + " ORDER BY date DESC, id DESC", args);
    if (!entries) return entries;
    // The rows of every listed entry in one read, each entry's in stored order.
    auto rows = db::query<JournalEntryAccounts>(
        c,
        "SELECT " + db::column_list<JournalEntryAccounts>("r") +
            " FROM journal_entries e JOIN journal_entry_accounts r ON r.journal_entry_id = e.id"
            " WHERE e.deleted IS NULL AND " +
            listCondition(f, "e.") + " ORDER BY r.journal_entry_id, r.id",
        args);
    if (!rows) return std::unexpected(rows.error());
    std::unordered_map<int64_t, size_t> at;
    for (size_t i = 0; i < entries->size(); ++i) at[(*entries)[i].ID] = i;
    for (auto& row : *rows)
        if (auto it = at.find(row.JournalEntryID); it != at.end())
            (*entries)[it->second].Accounts.push_back(std::move(row));
    return entries;
}

void list(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    ListFilter f{helpers::GetFirstDayOfCurrentMonth(), helpers::GetCurrentDate(), req.query_value("status")};
    for (auto [key, value] : {std::pair{"date_start", &f.from}, std::pair{"date_end", &f.to}}) {
        if (auto given = req.query_value(key); !given.empty()) {
            auto d = helpers::GetISO8601Date(given);
            if (!d) return APIResult{}.SetError(w, d.error());
            *value = std::move(*d);
        }
    }
    auto entries = h->Database->read([&](db::Conn& c) { return listEntries(c, f); });
    if (!entries) return APIResult{}.SetError(w, entries.error());
    APIResult{}.SetSuccess(w, *entries);
}

void get(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto entry = h->Database->read([&](db::Conn& c) -> db::Result<JournalEntry> {
        auto found = FindJournalEntry(c, PathID(req));
        if (!found) return std::unexpected(found.error());
        if (!*found) return fail("record not found");
        return std::move(**found);
    });
    if (!entry) return APIResult{}.SetError(w, entry.error());
    APIResult{}.SetSuccess(w, *entry);
}

void create(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto e = decodeEntry(req);
    if (!e) return APIResult{}.SetError(w, e.error());
    e->ID = 0;
    e->Status = kEntryDraft;
    e->Sync = {};
    auto saved = h->Database->write([&](db::Conn& c) { return PostJournalEntry(c, *e); });
    if (!saved) return APIResult{}.SetError(w, saved.error());
    APIResult{}.SetSuccess(w, *e);
}

// Replaces a draft's rows and saves it as sent (a request saying "C" stores
// it confirmed, having passed the whole gate).
void update(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto e = decodeEntry(req);
    if (!e) return APIResult{}.SetError(w, e.error());
    e->ID = PathID(req);
    auto saved = h->Database->write([&](db::Conn& c) -> db::Status {
        auto stored = db::find<JournalEntry>(c, e->ID);
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) return fail("record not found");
        if ((*stored)->Status == kEntryConfirmed) return fail("Confirmed journal entry cannot be changed");
        if (auto v = ValidateJournalEntry(c, *e); !v) return v;
        for (size_t i = 0; i < e->Accounts.size(); ++i) e->Accounts[i].Sorting = static_cast<int64_t>(i);
        if (auto r = db::hard_delete_where<JournalEntryAccounts>(c, "journal_entry_id = ?", e->ID); !r)
            return std::unexpected(r.error());
        e->Sync = (*stored)->Sync;  // the columns an update keeps, as answered
        if (auto s = db::update(c, *e); !s) return s;
        for (auto& row : e->Accounts) {
            row.ID = 0;
            row.JournalEntryID = e->ID;
            if (auto s = db::insert(c, row); !s) return s;
        }
        return {};
    });
    if (!saved) return APIResult{}.SetError(w, saved.error());
    APIResult{}.SetSuccess(w, *e);
}

// Confirm and unconfirm change the status only; the rows are not touched.
void setStatus(api::Request& req, api::Response& w, bool confirming) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    std::string user = models::GetUserFromContext(req);
    auto entry = h->Database->write([&](db::Conn& c) -> db::Result<JournalEntry> {
        auto found = db::find<JournalEntry>(c, PathID(req));
        if (!found) return std::unexpected(found.error());
        if (!*found) return fail("record not found");
        JournalEntry e = std::move(**found);
        if (confirming) {
            if (e.Status == kEntryConfirmed) return fail("Journal entry already confirmed");
            if (!AccountingYears::IsActiveExist(c, e.Date)) return fail("No active accounting year found");
            e.Status = kEntryConfirmed;
        } else {
            if (e.Status != kEntryConfirmed) return fail("Journal entry already in draft state");
            if (e.HasSourceLink()) return fail("This transaction cannot be unconfirmed");
            e.Status = kEntryDraft;
        }
        e.Username = user;
        if (auto s = db::update(c, e); !s) return std::unexpected(s.error());
        return e;
    });
    if (!entry) return APIResult{}.SetError(w, entry.error());
    APIResult{}.SetSuccess(w, *entry);
}

void confirm(api::Request& req, api::Response& w) {
    setStatus(req, w, true);
}
void unconfirm(api::Request& req, api::Response& w) {
    setStatus(req, w, false);
}

}  // namespace

void JournalEntry::Handler(api::Router& r) {
    r.get("/journalentries", list);
    r.post("/journalentries", create);
    r.get("/journalentries/{id:[0-9]+}", get);
    r.put("/journalentries/{id:[0-9]+}", update);
    r.put("/journalentries/confirm/{id:[0-9]+}", confirm);
    r.put("/journalentries/unconfirm/{id:[0-9]+}", unconfirm);
    r.del("/journalentries/{id:[0-9]+}", JournalEntryDelete);
}

}  // namespace tolva::services
