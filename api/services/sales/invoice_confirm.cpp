// The rules of confirming an invoice (its entry, the stock, the fixed-asset
// prices), of taking it back, and of taking it back when the journal entry it
// posted is deleted. The document template runs them inside one write
// transaction with the status test and the number, so all of it commits
// together or not at all.
#include "api/db/orm.h"
#include "api/services/crud.h"
#include "api/services/derived_postings.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/ledger/accounts.h"
#include "api/services/ledger/default_accounts.h"
#include "api/services/ledger/posting.h"
#include "api/services/purchases/payment_derived.h"
#include "api/services/purchases/payments_record.h"
#include "api/services/sales/document_derivations.h"
#include "api/services/sales/document_postings.h"
#include "api/services/sales/invoice_document.h"
#include "api/services/source_reversals.h"

namespace tolva::services::invoices_detail {
namespace {

db::Result<JournalEntry> buildEntry(db::Conn& c, const Invoice& inv, const std::string& label) {
    JournalEntry e;
    e.Date = inv.Date;
    e.Name = (label.empty() ? std::string("Invoice") : label) + " #" + inv.Number;
    e.Status = kEntryConfirmed;
    e.Username = inv.Username;
    e.InvoiceID = inv.ID;
    SalesEntryLines lines(true);
    TRY(PostSalesRows(c, lines, inv));
    e.Accounts = lines.take();
    Accounts receivable;
    if (inv.Customer.AccountReceivableID >= 1) {
        auto a = GetAccountByID(c, inv.Customer.AccountReceivableID);
        if (!a) return crud::Fail("Customer account receivable not found");
        receivable = std::move(*a);
    } else {
        auto a = GetDefaultAccountByClass(c, "INVOICE");
        if (!a || a->ID == 0) return crud::Fail("Invoice default account is not set");
        receivable = std::move(*a);
    }
    JournalEntryAccounts line;
    line.AccountID = receivable.ID;
    line.Code = receivable.Code;
    line.Name = receivable.Name;
    if (inv.Total > 0)
        line.Debit = inv.Total;
    else
        line.Credit = -inv.Total;
    e.Accounts.push_back(std::move(line));
    return e;
}

// The payments of the invoice go (a synchronised one is saved once more as
// changed by `username` and soft-deleted, any other removed for good).
db::Status removePayments(db::Conn& c, int64_t invoice_id, const std::string& username) {
    TRY(db::exec(c,
                 "UPDATE payments SET username = ?, edited = ? WHERE invoice_id = ? AND " TOLVA_LIVE_ROW
                 " AND server_id > 0",
                 username, db::now_unix(), invoice_id));
    return db::remove_where<Payments>(c, "invoice_id = ?", invoice_id);
}

// What a confirmation left beside the invoice, taken back: every live entry
// that names the invoice (its own and its payments') but `keep`, the stock
// and the payments. The number stays.
db::Status takeBack(db::Conn& c, const Invoice& inv, const std::string& username, int64_t keep) {
    auto entries = TRY(db::select<JournalEntry>(c, "invoice_id = ? AND id <> ?", inv.ID, keep));
    for (auto& e : entries) TRY(RemoveJournalEntry(c, e));
    TRY(DeleteStockMovements(c, StockFilter{.InvoiceID = inv.ID}));
    return removePayments(c, inv.ID, username);
}

// The reversal of an entry that names an invoice. Only a confirmed entry
// takes the invoice back; a draft carrying a link simply goes. A payment's
// entry takes its payment back to draft, and the invoice's paid status
// follows its payments.
db::Status reverseInvoiceEntry(db::Conn& c, const JournalEntry& entry) {
    if (entry.Status != kEntryConfirmed) return {};
    Invoice inv = TRY(Load(c, entry.InvoiceID, crud::kRecordNotFound));
    if (entry.PaymentID > 0) {
        auto p = TRY(db::find<Payments>(c, entry.PaymentID));
        if (p && p->InvoiceID == inv.ID) TRY(TakePaymentBack(c, p->ID));
        return DeriveInvoicePaid(c, inv.ID);
    }
    if (inv.Status != kDraft) TRY(MoveAssetPrices(c, inv, +1));
    TRY(takeBack(c, inv, inv.Username, entry.ID));
    inv.Status = std::string(kDraft);
    return db::update(c, inv);
}

}  // namespace

db::Status InvoiceDocument::post(crud::Call& call, Invoice& inv, const Invoice* saved) {
    inv.Username = document::UserName(call.req);
    inv.EntryLabel = saved ? saved->Label : std::string();
    JournalEntry entry = TRY(buildEntry(call.c, inv, inv.EntryLabel));
    TRY(PostJournalEntry(call.c, entry));
    TRY(MoveAssetPrices(call.c, inv, -1));
    // A draft holds no entry of its own, so the new one is the invoice's entry.
    inv.JournalEntries.push_back(std::move(entry));
    return {};
}

db::Status InvoiceDocument::move_stock(crud::Call& call, const Invoice& inv) {
    TRY(CreateFromInvoice(call.c, StockOf(inv)));
    // Stored as open: payments confirmed while it was a draft (on another
    // machine) may pay it.
    return DeriveInvoicePaid(call.c, inv.ID);
}

db::Status InvoiceDocument::reverse(crud::Call& call, Invoice& inv) {
    TRY(MoveAssetPrices(call.c, inv, +1));
    return takeBack(call.c, inv, document::UserName(call.req), 0);
}

db::Status InvoiceDocument::on_delete(crud::Call& call, Invoice& inv) {
    // A confirmed invoice was taken back before; a draft's payments are
    // marked deleted.
    const int64_t now = db::now_unix();
    TRY(db::exec(call.c,
                 "UPDATE payments SET deleted = ?, edited = ? WHERE invoice_id = ? AND " TOLVA_LIVE_ROW,
                 db::deleted_time(now), now, inv.ID));
    return DeleteStockMovements(call.c, StockFilter{.InvoiceID = inv.ID});
}

void Open(api::Request& req, api::Response& w) {
    Invoices::confirm(req, w);
}

void Unconfirm(api::Request& req, api::Response& w) {
    Invoices::unconfirm(req, w);
}

void Delete(api::Request& req, api::Response& w) {
    Invoices::delete_(req, w);
}

}  // namespace tolva::services::invoices_detail

tolva::services::SourceReversal tolva::services::InvoiceReversal() {
    return &invoices_detail::reverseInvoiceEntry;
}

namespace tolva::services {

db::Status DeriveInvoicePostings(db::Conn& c, std::span<const int64_t> ids) {
    using namespace invoices_detail;
    for (const int64_t id : ids)
        TRY(DeriveOne(c, "Invoice", id, [&]() -> db::Status {
            auto held = TRY(DerivedEntriesOf(c, "invoice_id", id));
            const StockFilter stock{.InvoiceID = id};
            auto stored = TRY(db::find<Invoice>(c, id));
            if (!stored || (stored->Status != kOpen && stored->Status != kPaid))
                return RemoveDerived(c, held, stock);
            Invoice inv = TRY(Load(c, id, crud::kRecordNotFound));
            JournalEntry wanted = TRY(buildEntry(c, inv, inv.EntryLabel));
            return KeepOrPost(c, held, std::move(wanted), DocumentStock{StockOf(inv), StockSource::Invoice});
        }));
    return {};
}

}  // namespace tolva::services
