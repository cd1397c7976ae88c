// What a document's confirmation makes (its journal entry, its stock
// movements), brought in line with the document as it stands on this machine
// after a received page: a confirmed document has exactly one set, a draft
// or deleted one none. The local confirmation makes the same set through
// the same builders; both write as derived (sync/derived.h), so the set is
// never sent and one confirmation made on two machines counts once.
//
//   auto held = TRY(DerivedEntriesOf(c, "invoice_id", id));
//   if (!confirmed) return RemoveDerived(c, held, StockFilter{.InvoiceID = id});
//   JournalEntry wanted = TRY(build(c, inv));
//   return KeepOrPost(c, held, std::move(wanted), DocumentStock{StockOf(inv), StockSource::Invoice});
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/db/sqlite.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/ledger/journal_entry_record.h"

namespace tolva::services {

// The live entries that the document made, with their lines: those whose
// `column` names it (a payment's entries, which name the document it pays
// too, are the payment's and left out unless `column` is "payment_id").
db::Result<std::vector<JournalEntry>> DerivedEntriesOf(db::Conn& c, std::string_view column, int64_t id);
// Its condition on the entries (one value to bind: the document's id); empty
// for a column that links no document.
std::string DerivedEntriesWhere(std::string_view column);

// Whether `held` is exactly the entry `wanted` would be: one entry of the same
// date, label, user, notes and status, and the same lines (account, debit and
// credit in cents, in order). The lines' copies of the account's name and code
// are the account's, not the document's.
bool SameEntry(const std::vector<JournalEntry>& held, const JournalEntry& wanted);

// Removes the entries and the stock movements the filter names (none when the
// filter names nothing).
db::Status RemoveDerived(db::Conn& c, std::vector<JournalEntry>& entries, const StockFilter& stock);

// Whether the document's live movements are exactly `planned`
// (PlannedMovements): the same quantity of each item on each date in each
// warehouse, coming in or going out, and what comes in by its own row at the
// same price. What goes out is costed by the ledger (and may be split by the
// layers it meets), so its price is the costing's, not the document's.
db::Result<bool> MovesAsPlanned(db::Conn& c, const StockFilter& stock,
                                const std::vector<StockMovement>& planned);

// Runs one document's derivation in a savepoint: a document whose set cannot
// be made here (an account or accounting year this machine lacks) keeps none,
// and the refusal is logged naming it, so that the rest of the page is
// derived; a storage fault fails the page.
template <class F>
db::Status DeriveOne(db::Conn& c, std::string_view kind, int64_t id, F&& f);

// What a document moves: its rows as the ledger reads them.
struct DocumentStock {
    StockDocument doc;
    StockSource source;
};

// The document's whole derived set brought to what it makes now: its entry
// `wanted` (validated and its lines numbered here, as a confirmation posts
// them) and its movements, each made again when any part of it differs from
// what is held. What every document with an entry derives once it is known
// to be confirmed; `stock` is empty for a document that moves none.
db::Status KeepOrPost(db::Conn& c, std::vector<JournalEntry>& held, JournalEntry wanted,
                      const std::optional<DocumentStock>& stock);

db::Status Savepoint(db::Conn& c, std::string_view step);
void ReportUnderived(std::string_view kind, int64_t id, const db::Error& why);

template <class F>
db::Status DeriveOne(db::Conn& c, std::string_view kind, int64_t id, F&& f) {
    if (auto s = Savepoint(c, "SAVEPOINT derived_set"); !s) return s;
    db::Status r = f();
    if (r) return Savepoint(c, "RELEASE derived_set");
    if (auto s = Savepoint(c, "ROLLBACK TO derived_set"); !s) return s;
    if (auto s = Savepoint(c, "RELEASE derived_set"); !s) return s;
    if (db::retryable(r.error())) return r;
    ReportUnderived(kind, id, r.error());
    return {};
}

}  // namespace tolva::services
