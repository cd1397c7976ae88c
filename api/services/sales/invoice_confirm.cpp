// Confirming, unconfirming and deleting invoices, and taking an invoice back
// when the journal entry it posted is deleted. Each runs in one write
// transaction: the status test, the number, the entry, the stock and the
// fixed-asset prices commit together or not at all.
#include <map>
#include <unordered_map>

#include "api/db/orm.h"
#include "api/helpers/money.h"
#include "api/models/token.h"
#include "api/services/auth/users.h"
#include "api/services/core/number_sequence.h"
#include "api/services/crud.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/ledger/accounts.h"
#include "api/services/ledger/default_accounts.h"
#include "api/services/ledger/posting.h"
#include "api/services/ledger/taxes.h"
#include "api/services/purchases/payments_record.h"
#include "api/services/sales/document_postings.h"
#include "api/services/sales/invoices_internal.h"

namespace tolva::services::invoices_detail {
namespace {

struct InvoiceRoutes {
    static constexpr std::string_view path = "/invoices";
};

// Lines of the entry merged by account and side: "<account id>D" for rows of
// a sale, "<account id>K" for returns. Summed in whole cents, as the
// receivable total is.
class EntryLines {
  public:
    db::Status post(db::Conn& c, int64_t account_id, bool sale, double debit, double credit) {
        std::string key = std::to_string(account_id) + (sale ? "D" : "K");
        auto it = at_.find(key);
        if (it == at_.end()) {
            auto account = TRY(GetAccountByID(c, account_id));
            JournalEntryAccounts line;
            line.AccountID = account.ID;
            line.Code = account.Code;
            line.Name = account.Name;
            it = at_.emplace(key, lines_.size()).first;
            lines_.push_back(std::move(line));
        }
        auto& line = lines_[it->second];
        line.Debit = helpers::AddCents(line.Debit, debit);
        line.Credit = helpers::AddCents(line.Credit, credit);
        return {};
    }
    std::vector<JournalEntryAccounts> take() { return std::move(lines_); }

  private:
    std::unordered_map<std::string, size_t> at_;
    std::vector<JournalEntryAccounts> lines_;
};

db::Result<JournalEntry> buildEntry(db::Conn& c, const Invoice& inv, const std::string& label) {
    JournalEntry e;
    e.Date = inv.Date;
    e.Name = (label.empty() ? std::string("Invoice") : label) + " #" + inv.Number;
    e.Status = kEntryConfirmed;
    e.Username = inv.Username;
    e.InvoiceID = inv.ID;
    EntryLines lines;
    for (const auto& row : inv.Rows) {
        const bool sale = row.Quantity > 0;
        if (sale)
            TRY(lines.post(c, row.AccountID, true, 0, row.ItemSubtotal));
        else
            TRY(lines.post(c, row.AccountID, false, -row.ItemSubtotal, 0));
    }
    auto sales_accounts = GetTaxesSalesAccountMap(c);
    for (const auto& row : inv.Rows) {
        if (row.TaxTotal == 0) continue;
        auto it = sales_accounts.find(row.TaxID);
        if (it == sales_accounts.end()) return crud::Fail("Tax sales account is not set");
        const bool sale = row.Quantity > 0;
        if (sale)
            TRY(lines.post(c, it->second, true, 0, row.TaxTotal));
        else
            TRY(lines.post(c, it->second, false, -row.TaxTotal, 0));
    }
    // The cost of an inventory item is its row's net sales amount.
    for (const auto& row : inv.Rows) {
        if (row.InventoryAccountID <= 0 || row.ItemRec.Type != "I") continue;
        const bool sale = row.Quantity > 0;
        if (sale) {
            TRY(lines.post(c, row.ItemRec.PurchaseAccountID, true, row.ItemSubtotal, 0));
            TRY(lines.post(c, row.InventoryAccountID, true, 0, row.ItemSubtotal));
        } else {
            TRY(lines.post(c, row.ItemRec.PurchaseAccountID, false, 0, -row.ItemSubtotal));
            TRY(lines.post(c, row.InventoryAccountID, false, -row.ItemSubtotal, 0));
        }
    }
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
    if (!TRY(db::table_exists(c, "payments"))) return {};
    TRY(db::exec(
        c, "UPDATE payments SET username = ? WHERE invoice_id = ? AND deleted IS NULL AND server_id > 0",
        username, invoice_id));
    return db::remove_where<Payments>(c, "invoice_id = ?", invoice_id);
}

// Every live entry that names the invoice (its own and its payments'),
// except `keep`, with its lines.
db::Status removeEntries(db::Conn& c, int64_t invoice_id, int64_t keep = 0) {
    auto entries = TRY(db::select<JournalEntry>(c, "invoice_id = ? AND id <> ?", invoice_id, keep));
    for (auto& e : entries) TRY(RemoveJournalEntry(c, e));
    return {};
}

// Takes a confirmed invoice back to a draft: asset prices, entries, stock and
// payments; the number stays.
db::Status unconfirmWrites(db::Conn& c, Invoice& inv, const std::string& username) {
    TRY(MoveAssetPrices(c, inv, +1));
    TRY(removeEntries(c, inv.ID));
    inv.Status = std::string(kDraft);
    inv.Username = username;
    TRY(DeleteStockMovements(c, StockFilter{.InvoiceID = inv.ID}));
    TRY(db::update(c, inv));
    TRY(removePayments(c, inv.ID, username));
    return {};
}

db::Result<Invoice> answerOf(db::Conn& c, int64_t id, std::string_view not_found) {
    auto inv = TRY(Load(c, id, not_found));
    RoundInvoiceTotals(inv);
    RoundRowTotals(inv.Rows);
    return inv;
}

db::Result<Invoice> unconfirm(crud::Call& call) {
    auto loaded = Load(call.c, PathID(call.req), crud::kRecordNotFound);
    if (!loaded)
        return crud::NotFoundAs(loaded.error(), "Invoice not found. " + std::string(crud::kRecordNotFound));
    Invoice inv = std::move(*loaded);
    if (inv.Status != kOpen) return crud::Fail("Unconfirm failed: Invoice is not in open state");
    TRY(unconfirmWrites(call.c, inv, models::GetUserFromContext(call.req)));
    return answerOf(call.c, inv.ID, "Invoice not found after update");
}

db::Result<std::string> remove(crud::Call& call) {
    Invoice inv = TRY(Load(call.c, PathID(call.req), crud::kRecordNotFound));
    const std::string username = models::GetUserFromContext(call.req);
    if (inv.Status == kOpen || inv.Status == kPaid) {
        // A confirmed invoice goes as its unconfirmation would take it back.
        TRY(unconfirmWrites(call.c, inv, username));
    } else if (TRY(db::table_exists(call.c, "payments"))) {
        TRY(db::exec(call.c, "UPDATE payments SET deleted = ? WHERE invoice_id = ? AND deleted IS NULL",
                     db::deleted_time(db::now_unix()), inv.ID));
    }
    TRY(crud::RemoveRows(call.c, &InvoiceRow::InvoiceID, inv.ID));
    TRY(DeleteStockMovements(call.c, StockFilter{.InvoiceID = inv.ID}));
    Invoice bare = TRY(crud::Load<Invoice>(call.c, inv.ID));
    TRY(crud::Remove(call.c, bare));
    return std::string();
}

// The reversal of an entry that names an invoice. Only a confirmed entry
// takes the invoice back; a draft carrying a link simply goes.
db::Status reverseInvoiceEntry(db::Conn& c, const JournalEntry& entry) {
    if (entry.Status != kEntryConfirmed) return {};
    Invoice inv = TRY(Load(c, entry.InvoiceID, crud::kRecordNotFound));
    if (entry.PaymentID > 0) {
        inv.Status = std::string(kOpen);
        if (TRY(db::table_exists(c, "payments")))
            TRY(db::exec(c,
                         "UPDATE payments SET status = 'D', edited = ? "
                         "WHERE id = ? AND invoice_id = ? AND deleted IS NULL",
                         db::now_unix(), entry.PaymentID, inv.ID));
        TRY(db::update(c, inv));
        return {};
    }
    if (inv.Status != kDraft) TRY(MoveAssetPrices(c, inv, +1));
    inv.Status = std::string(kDraft);
    TRY(removePayments(c, inv.ID, inv.Username));
    TRY(removeEntries(c, inv.ID, entry.ID));
    TRY(DeleteStockMovements(c, StockFilter{.InvoiceID = inv.ID}));
    TRY(db::update(c, inv));
    return {};
}

}  // namespace

db::Result<Invoice> Confirm(db::Conn& c, const api::Request& req, int64_t id, const std::string& label) {
    auto loaded = Load(c, id, "Invoice not found");
    if (!loaded) return crud::Fail("Invoice not found");
    Invoice inv = std::move(*loaded);
    if (inv.Status != kDraft) return crud::Fail("Confirm failed: Invoice is not in draft state");
    auto token = models::GetToken(req);
    if (!token) return crud::Fail(token.error());
    Users user;
    user.ID = static_cast<int64_t>(token->UserID);
    TRY(GetByID(c, user));
    // Read and advanced inside this transaction: concurrent confirmations
    // never share a number, and a rollback takes none.
    auto taken = TakeNumber(c, user.InvoiceSequenceID, inv.Date);
    if (!taken)
        return std::unexpected(taken.error().kind == NumberFailure::NotSet
                                   ? db::Error("Number sequence is not set")
                                   : taken.error().error);
    inv.Status = std::string(kOpen);
    inv.Username = models::GetUserFromContext(req);
    inv.Number = taken->Number;
    JournalEntry entry = TRY(buildEntry(c, inv, label));
    TRY(PostJournalEntry(c, entry));
    TRY(MoveAssetPrices(c, inv, -1));
    TRY(db::update(c, inv));
    TRY(CreateFromInvoice(c, StockOf(inv)));
    // A draft holds no entry of its own, so the new one is the invoice's entry.
    inv.JournalEntries.push_back(std::move(entry));
    RoundInvoiceTotals(inv);
    RoundRowTotals(inv.Rows);
    return inv;
}

void Open(api::Request& req, api::Response& w) {
    crud::Run<InvoiceRoutes>(req, w, crud::Action::Update, [](crud::Call& call) {
        return Confirm(call.c, call.req, PathID(call.req), "");
    });
}

void Unconfirm(api::Request& req, api::Response& w) {
    crud::Run<InvoiceRoutes>(req, w, crud::Action::Update, unconfirm);
}

void Delete(api::Request& req, api::Response& w) {
    crud::Run<InvoiceRoutes>(req, w, crud::Action::Delete, remove);
}

void RegisterReversal() {
    RegisterSourceReversal(SourceReversalStep::Invoice, &reverseInvoiceEntry);
}

}  // namespace tolva::services::invoices_detail
