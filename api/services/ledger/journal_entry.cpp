// Manual journal entries: routes under /journalentries. Entries are created
// as drafts, edited while draft, confirmed and unconfirmed; every write runs
// the posting gate inside its transaction.
#include <unordered_map>

#include "api/helpers/dates.h"
#include "api/models/token.h"
#include "api/services/crud.h"
#include "api/services/document_read.h"
#include "api/services/ledger/accounting_years_record.h"
#include "api/services/ledger/posting.h"

namespace tolva::services {

db::Status DeleteJournalEntry(crud::Call& call);  // journal_entry_delete.cpp

namespace {

struct ListFilter {
    std::string from, to, status;
};

// The condition of the list on the entries' table under `alias`.
std::string listCondition(const ListFilter& f, const std::string& alias) {
    std::string cond = alias + "date >= ? AND " + alias + "date <= ?";
    if (!f.status.empty()) cond += " AND " + alias + "status = ?";
    return cond;
}

// Dated newest first; the rows of every listed entry come in one read, each
// entry's in stored order.
db::Result<std::vector<JournalEntry>> listEntries(crud::Call& call) {
    ListFilter f{helpers::GetFirstDayOfCurrentMonth(), helpers::GetCurrentDate(),
                 call.req.query_value("status")};
    for (auto [key, value] : {std::pair{"date_start", &f.from}, std::pair{"date_end", &f.to}})
        if (auto given = call.req.query_value(key); !given.empty())
            *value = TRY(helpers::GetISO8601Date(given));

    db::Values args{f.from, f.to};
    if (!f.status.empty()) args.emplace_back(f.status);
    auto entries =
        TRY(db::select<JournalEntry>(call.c, listCondition(f, "") + " ORDER BY date DESC, id DESC", args));
    auto rows = TRY(db::query<JournalEntryAccounts>(
        call.c,
        "SELECT " + db::column_list<JournalEntryAccounts>("r") +
            " FROM journal_entries e JOIN journal_entry_accounts r ON r.journal_entry_id = e.id"
            " WHERE " TOLVA_LIVE_ROW_OF("e") " AND " +
            listCondition(f, "e.") + " ORDER BY r.journal_entry_id, r.id",
        args));
    std::unordered_map<int64_t, size_t> at;
    for (size_t i = 0; i < entries.size(); ++i) at[entries[i].ID] = i;
    for (auto& row : rows)
        if (auto it = at.find(row.JournalEntryID); it != at.end())
            entries[it->second].Accounts.push_back(std::move(row));
    return entries;
}

// What create and update take from a body: manual entries never carry source
// links, and an entry is either a draft or confirmed.
db::Result<JournalEntry> decodeEntry(crud::Call& call) {
    auto e = TRY(crud::Decode<JournalEntry>(call.req));
    e.InvoiceID = e.SalesReceiptID = e.OpeningBalanceID = 0;
    e.PurchaseInvoiceID = e.ExpenseReportID = e.PaymentID = 0;
    if (e.Status != kEntryConfirmed) e.Status = kEntryDraft;
    for (auto& row : e.Accounts) row.Account.reset();  // never stored, never echoed
    e.Username = models::GetUserFromContext(call.req);
    return e;
}

// A line's account is what a confirmation cannot do without.
constexpr document::Required kLineRequired[] = {{"account_id", "Unknown account ID #0"}};

// A record deleted since it was picked (here, by another machine, or
// removed for good) is named as the confirmation names it, before the
// posting gate finds the account unknown.
db::Status checkSavedLinks(db::Conn& c, const JournalEntry& e) {
    TRY(document::CheckSavedLinks(c, document::LinksOf(e)));
    for (size_t i = 0; i < e.Accounts.size(); ++i)
        TRY(document::CheckSavedLinks(c, document::LinksOf(e.Accounts[i]), i + 1));
    return {};
}

// No rights check of its own (the role middleware only). Every write goes
// through the posting gate.
struct EntryResource {
    using Record = JournalEntry;
    static constexpr std::string_view path = "/journalentries";
    static constexpr auto rows = &JournalEntry::Accounts;
    static constexpr auto row_parent = &JournalEntryAccounts::JournalEntryID;
    static constexpr std::string_view row_order = "sorting, id";
    // The single read is the entry's own (getEntry).
    static constexpr unsigned routes = crud::List | crud::Create | crud::Update | crud::Delete;

    static db::Result<std::vector<JournalEntry>> list(crud::Call& call) { return listEntries(call); }

    // Always a draft.
    static db::Result<JournalEntry> create(crud::Call& call) {
        auto e = TRY(decodeEntry(call));
        e.ID = 0;
        e.Status = kEntryDraft;
        e.Sync = {};
        TRY(checkSavedLinks(call.c, e));
        TRY(PostJournalEntry(call.c, e));
        return e;
    }

    // Replaces a draft's rows and saves it as sent (a request saying "C"
    // stores it confirmed, having passed the whole gate).
    static db::Result<JournalEntry> update(crud::Call& call) {
        auto e = TRY(decodeEntry(call));
        e.ID = PathID(call.req);
        auto stored = TRY(crud::Load<JournalEntry>(call.c, e.ID));
        if (stored.Status == kEntryConfirmed) return crud::Fail("Confirmed journal entry cannot be changed");
        TRY(checkSavedLinks(call.c, e));
        TRY(ValidateJournalEntry(call.c, e));
        for (size_t i = 0; i < e.Accounts.size(); ++i) e.Accounts[i].Sorting = static_cast<int64_t>(i);
        e.Sync = stored.Sync;  // the columns an update keeps, as answered
        TRY(db::update(call.c, e));
        TRY(crud::ReplaceRows(call.c, row_parent, e.ID, e.Accounts));
        return e;
    }

    static db::Status remove(crud::Call& call) { return DeleteJournalEntry(call); }
};

// The entry with its lines in stored order; a draft also names the deleted
// records it posts through.
db::Result<document::Shown<JournalEntry>> getEntry(crud::Call& call) {
    auto e = TRY(crud::Load<JournalEntry>(call.c, PathID(call.req)));
    e.Accounts = TRY(crud::LoadRows(call.c, EntryResource::row_parent, e.ID, EntryResource::row_order));
    const bool draft = e.Status != kEntryConfirmed;
    return document::Show(call.c, std::move(e), draft, &JournalEntry::Accounts);
}

// Confirm and unconfirm change the status only; the rows are not touched.
db::Result<JournalEntry> setStatus(crud::Call& call, bool confirming) {
    auto e = TRY(crud::Load<JournalEntry>(call.c, PathID(call.req)));
    if (confirming) {
        if (e.Status == kEntryConfirmed) return crud::Fail("Journal entry already confirmed");
        if (!TRY(AccountingYears::IsActiveExist(call.c, e.Date)))
            return crud::Fail("No active accounting year found");
        // The draft's accounts were checked when it was saved; one deleted
        // since (here or on another machine) is not posted to, nor is none.
        const auto lines =
            TRY(crud::LoadRows(call.c, &JournalEntryAccounts::JournalEntryID, e.ID, "sorting, id"));
        TRY(document::CheckRecordLinks(call.c, e, lines, {}, kLineRequired));
        e.Status = kEntryConfirmed;
    } else {
        if (e.Status != kEntryConfirmed) return crud::Fail("Journal entry already in draft state");
        if (e.HasSourceLink()) return crud::Fail("This transaction cannot be unconfirmed");
        e.Status = kEntryDraft;
    }
    e.Username = models::GetUserFromContext(call.req);
    TRY(db::update(call.c, e));
    return e;
}

db::Result<JournalEntry> confirmEntry(crud::Call& call) {
    return setStatus(call, true);
}
db::Result<JournalEntry> unconfirmEntry(crud::Call& call) {
    return setStatus(call, false);
}

}  // namespace

void JournalEntry::Handler(api::Router& r) {
    using crud::Action;
    crud::Routes<EntryResource>(r);
    crud::Route<EntryResource, Action::Get, getEntry>(r, "GET", "/journalentries/{id:[0-9]+}",
                                                      api::Effect::Reads);
    crud::Route<EntryResource, Action::Update, confirmEntry>(r, "PUT", "/journalentries/confirm/{id:[0-9]+}");
    crud::Route<EntryResource, Action::Update, unconfirmEntry>(r, "PUT",
                                                               "/journalentries/unconfirm/{id:[0-9]+}");
}

}  // namespace tolva::services
