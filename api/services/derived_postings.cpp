#include "api/services/derived_postings.h"

#include <cmath>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/log.h"
#include "api/services/crud.h"
#include "api/services/ledger/posting.h"

namespace tolva::services {
namespace {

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
    for (const Link& l : kLinks)
        if (l.column == column)
            return "\"id\" IN (SELECT \"id\" FROM \"journal_entries\" INDEXED BY " +
                   db::quote_ident(l.index) + " WHERE " + db::quote_ident(column) + " = ?" +
                   (column == "payment_id" ? "" : " AND +\"payment_id\" = 0") + ")";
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
    if (held.size() != 1) return false;
    const JournalEntry& e = held.front();
    if (e.Date != wanted.Date || e.Status != wanted.Status || e.Accounts.size() != wanted.Accounts.size())
        return false;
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

}  // namespace

db::Result<bool> MovesAsWanted(db::Conn& c, const StockFilter& stock, const Moved& wanted) {
    const auto [column, id] = DocumentOf(stock);
    if (id <= 0) return wanted.empty();
    std::map<std::pair<int64_t, int64_t>, int64_t> held;
    TRY(db::query_each(
        c,
        "SELECT item_id, warehouse_id, quantity FROM stock_movements WHERE " + std::string(column) + " > 0 AND " +
            std::string(column) + " = ? AND " TOLVA_LIVE_ROW,
        [&](const db::Statement& row) { held[{row.int64(0), row.int64(1)}] += Micro(row.real(2)); }, id));
    std::erase_if(held, [](const auto& kv) { return kv.second == 0; });
    std::map<std::pair<int64_t, int64_t>, int64_t> want;
    for (const auto& [key, q] : wanted) want[key] += Micro(q);
    std::erase_if(want, [](const auto& kv) { return kv.second == 0; });
    return held == want;
}

db::Result<bool> HasMovements(db::Conn& c, const StockFilter& stock) {
    struct Link {
        int64_t id;
        std::string_view column;
    };
    for (const Link& l : {Link{stock.InvoiceID, "invoice_id"}, Link{stock.SalesReceiptID, "sales_receipt_id"},
                          Link{stock.PurchaseInvoiceID, "purchase_invoice_id"},
                          Link{stock.StocktakingID, "stocktaking_id"}, Link{stock.WaybillID, "waybill_id"}}) {
        if (l.id <= 0) continue;
        auto n = TRY(db::query_one<int64_t>(c,
                                            "SELECT count(*) FROM stock_movements WHERE " +
                                                std::string(l.column) + " > 0 AND " + std::string(l.column) +
                                                " = ? AND " TOLVA_LIVE_ROW,
                                            l.id));
        return n.value_or(0) > 0;
    }
    return false;
}

db::Status ValidateWanted(db::Conn& c, JournalEntry& wanted) {
    TRY(ValidateJournalEntry(c, wanted));
    for (size_t i = 0; i < wanted.Accounts.size(); ++i) wanted.Accounts[i].Sorting = static_cast<int64_t>(i);
    return {};
}

db::Status InsertWanted(db::Conn& c, JournalEntry& wanted) {
    return InsertJournalEntry(c, wanted);
}

db::Status Savepoint(db::Conn& c, std::string_view step) {
    return c.exec(step);
}

void ReportUnderived(std::string_view kind, int64_t id, const db::Error& why) {
    helpers::PrintErrorf("Received %s #%v is confirmed but its postings cannot be made here: %s", kind, id,
                         why.text);
}

}  // namespace tolva::services
