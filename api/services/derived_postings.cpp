/*
 * Keeps the journal entry and stock movements derived from a document in step with it, rewriting
 * them only when they differ. KeepOrPost drives this: it compares the held entries with the wanted
 * one, replaces entry and movements together on a mismatch, and otherwise checks the movements
 * alone. Held entries need their account rows loaded in sorting order, as DerivedEntriesOf does,
 * because rows are compared by position.
 */
#include "api/services/derived_postings.h"

#include <cmath>
#include <map>
#include <tuple>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/log.h"
#include "api/services/crud.h"
#include "api/services/ledger/posting.h"

namespace tolva::services {
namespace {

// Rounding to whole cents hides floating-point noise: 0.1 + 0.2 and 0.3 both give 30.
int64_t Cents(double v) {
    return std::llround(v * 100.0);
}

}  // namespace

std::string DerivedEntriesWhere(std::string_view column) {
    // Each link's own index, named: the payment link is 0 on every entry of
    // a document, and statistics that made it look narrow would have the
    // engine walk them all.
    struct Link {
        std::string_view column, index;
    };
    static constexpr Link kLinks[] = {{"invoice_id", "idx_journal_entries_invoice"},
                                      {"sales_receipt_id", "idx_journal_entries_sales_receipt"},
                                      {"purchase_invoice_id", "idx_journal_entries_purchase_invoice"},
                                      {"expense_report_id", "idx_journal_entries_expense_report"},
                                      {"payment_id", "idx_journal_entries_payment"}};
    // SQLite rejects the statement if an INDEXED BY index can't be used, so these names must match
    // the schema. The unary plus keeps the payment_id term from steering index choice; the term
    // itself leaves out entries that also carry a payment.
    for (const Link& l : kLinks)
        if (l.column == column)
            return "\"id\" IN (SELECT \"id\" FROM \"journal_entries\" INDEXED BY " +
                   db::quote_ident(l.index) + " WHERE " + db::quote_ident(column) + " = ?" +
                   (column == "payment_id" ? "" : " AND +\"payment_id\" = 0") + ")";
    // An unlisted column gives an empty condition, which DerivedEntriesOf turns into an error
    // before querying.
    return {};
}

db::Result<std::vector<JournalEntry>> DerivedEntriesOf(db::Conn& c, std::string_view column, int64_t id) {
    const std::string cond = DerivedEntriesWhere(column);
    if (cond.empty())
        return std::unexpected(db::Error::storage_fault("No entries are linked by " + std::string(column)));
    auto entries = TRY(db::select<JournalEntry>(c, cond, id));
    for (auto& e : entries)
        e.Accounts = TRY(crud::LoadRows(c, &JournalEntryAccounts::JournalEntryID, e.ID, "sorting, id"));
    return entries;
}

bool SameEntry(const std::vector<JournalEntry>& held, const JournalEntry& wanted) {
    // No entry, or several, counts as a mismatch, so KeepOrPost clears them and posts a single
    // one.
    if (held.size() != 1) return false;
    const JournalEntry& e = held.front();
    if (e.Date != wanted.Date || e.Name != wanted.Name || e.Username != wanted.Username ||
        e.Notes != wanted.Notes || e.Status != wanted.Status || e.Accounts.size() != wanted.Accounts.size())
        return false;
    // Sizes were found equal above, so the index is valid in both lists; the same rows in another
    // order don't match.
    for (size_t i = 0; i < e.Accounts.size(); ++i) {
        const auto &a = e.Accounts[i], &b = wanted.Accounts[i];
        if (a.AccountID != b.AccountID || Cents(a.Debit) != Cents(b.Debit) || Cents(a.Credit) != Cents(b.Credit))
            return false;
    }
    return true;
}

db::Status RemoveDerived(db::Conn& c, std::vector<JournalEntry>& entries, const StockFilter& stock) {
    for (auto& e : entries) TRY(RemoveJournalEntry(c, e));
    entries.clear();
    return DeleteStockMovements(c, stock);
}

namespace {

// The column and id of the document a filter names.
std::pair<std::string_view, int64_t> DocumentOf(const StockFilter& stock) {
    // The first positive id in this order wins; a filter with none gives id 0.
    if (stock.InvoiceID > 0) return {"invoice_id", stock.InvoiceID};
    if (stock.SalesReceiptID > 0) return {"sales_receipt_id", stock.SalesReceiptID};
    if (stock.PurchaseInvoiceID > 0) return {"purchase_invoice_id", stock.PurchaseInvoiceID};
    if (stock.StocktakingID > 0) return {"stocktaking_id", stock.StocktakingID};
    if (stock.WaybillID > 0) return {"waybill_id", stock.WaybillID};
    return {{}, 0};
}

int64_t Micro(double q) {
    return std::llround(q * kQuantityScale);
}

// A movement as the document dictates it: date, item, warehouse, in or out,
// and the price of what comes in by the document's own row (-1 otherwise).
using MoveKey = std::tuple<std::string, int64_t, int64_t, bool, int64_t>;
using Moves = std::map<MoveKey, int64_t>;  // quantity in millionths

void Add(Moves& to, const StockMovement& m, bool priced_ins) {
    const int64_t q = Micro(m.Quantity);
    // Quantities that round to zero leave no key, so they can't cause a mismatch.
    if (q == 0) return;
    const bool in = q > 0;
    // Rows with equal keys add up, so 2 and 3 in match a single 5. Direction is in the key, so 5
    // in and 5 out stay apart instead of cancelling.
    to[{m.Date, m.ItemID, m.WarehouseID, in, in && priced_ins ? Cents(m.Price) : -1}] += q;
}

}  // namespace

db::Result<bool> MovesAsPlanned(db::Conn& c, const StockFilter& stock,
                                const std::vector<StockMovement>& planned) {
    const auto [column, id] = DocumentOf(stock);
    // With no document to look up, the plan matches only if it is empty.
    if (id <= 0) return planned.empty();
    // A transfer's arrival comes in at what its departure cost.
    const bool priced_ins = stock.WaybillID <= 0;
    Moves held, want;
    for (const auto& m : TRY(db::select<StockMovement>(
             c, std::string(column) + " > 0 AND " + std::string(column) + " = ? AND " TOLVA_LIVE_ROW, id)))
        Add(held, m, priced_ins);
    for (const auto& m : planned) Add(want, m, priced_ins);
    return held == want;
}

db::Status KeepOrPost(db::Conn& c, std::vector<JournalEntry>& held, JournalEntry wanted,
                      const std::optional<DocumentStock>& stock) {
    // Validation comes before any removal, so a rejected entry leaves the held postings in place.
    TRY(ValidateJournalEntry(c, wanted));
    // Numbering rows by position lets a later load, ordered by sorting, return them in the order
    // SameEntry expects.
    for (size_t i = 0; i < wanted.Accounts.size(); ++i) wanted.Accounts[i].Sorting = static_cast<int64_t>(i);
    const StockFilter filter = stock ? MovementsOf(stock->source, stock->doc.ID) : StockFilter{};
    if (!SameEntry(held, wanted)) {
        TRY(RemoveDerived(c, held, filter));
        TRY(InsertJournalEntry(c, wanted));
        if (!stock) return {};
        return CreateFrom(c, stock->doc, stock->source);
    }
    if (!stock) return {};
    // An unchanged entry doesn't prove unchanged stock: another warehouse, for instance, shows up
    // only in the movements.
    const auto planned = TRY(PlannedMovements(c, stock->doc, stock->source));
    if (TRY(MovesAsPlanned(c, filter, planned))) return {};
    // Only the movements are rebuilt here; the matching journal entry stays as it is.
    TRY(DeleteStockMovements(c, filter));
    return CreateFrom(c, stock->doc, stock->source);
}

db::Status Savepoint(db::Conn& c, std::string_view step) {
    return c.exec(step);
}

// Logs and returns nothing, so the caller carries on with the document left confirmed.
void ReportUnderived(std::string_view kind, int64_t id, const db::Error& why) {
    helpers::PrintErrorf("Received %s #%v is confirmed but its postings cannot be made here: %s", kind, id,
                         why.text);
}

}  // namespace tolva::services
