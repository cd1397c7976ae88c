// The writes of a sales receipt's confirmation before it is stored as paid:
// its journal entry (its rows, and each payment on the account of its means
// with the extended withholding beside it), the fixed-asset prices and the
// payments confirmed; then the stock it moves.
#include "api/db/orm.h"
#include "api/services/derived_postings.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/ledger/accounts.h"
#include "api/services/ledger/default_accounts.h"
#include "api/services/ledger/posting.h"
#include "api/services/purchases/payment_derived.h"
#include "api/services/sales/document_derivations.h"
#include "api/services/sales/document_postings.h"
#include "api/services/sales/sales_receipts_internal.h"

namespace tolva::services::receipts_detail {
namespace {

// The ledger account of the payment's means, as a payment's own entry takes
// it (a means deleted since a receipt was confirmed still names it).
db::Result<Accounts> moneyAccount(db::Conn& c, const Payments& p) {
    const int64_t account_id = TRY(PaymentMoneyAccount(c, p));
    Accounts account;
    if (account_id > 0) account = TRY(GetAccountByID(c, account_id));
    return account;
}

db::Result<JournalEntry> createJournalEntry(db::Conn& c, const SalesReceipt& r) {
    JournalEntry e;
    e.Date = r.Date;
    e.SalesReceiptID = r.ID;
    e.Name = (r.EntryLabel.empty() ? std::string("Receipt") : r.EntryLabel) + " #" + r.Number;
    e.Status = kEntryConfirmed;
    e.Username = r.Username;
    SalesEntryLines lines(false);
    TRY(PostSalesRows(c, lines, r));
    const bool sale = r.Total > 0;
    for (const auto& p : r.PaymentRows) {
        Accounts withholding;
        if (p.ExtWtID > 0) {
            auto found = GetDefaultAccountByClass(c, "EXT_WITHHOLDING");
            if (!found || found->ID == 0) return crud::Fail("No default extended WT account set");
            withholding = std::move(*found);
        }
        Accounts money = TRY(moneyAccount(c, p));
        lines.money(money, sale ? p.Amount : 0, sale ? 0 : p.Amount);
        if (p.ExtWtID > 0) lines.money(withholding, sale ? p.ExtWtAmount : 0, sale ? 0 : p.ExtWtAmount);
    }
    e.Accounts = lines.take();
    return e;
}

}  // namespace

db::Status ReceiptDocument::post(crud::Call& call, SalesReceipt& r, const SalesReceipt* saved) {
    TRY(CheckPaidInFull(r.PaymentRows, r.Total));
    // A save that confirms names no label; the confirm route may.
    r.EntryLabel = saved ? std::string() : LabelOf(call.req);
    JournalEntry entry = TRY(createJournalEntry(call.c, r));
    TRY(PostJournalEntry(call.c, entry));
    TRY(MoveAssetPrices(call.c, r, -1));
    for (auto& p : r.PaymentRows) {
        p.Status = "C";
        TRY(db::update(call.c, p));
    }
    return {};
}

db::Status ReceiptDocument::move_stock(crud::Call& call, const SalesReceipt& r) {
    return CreateFromSalesReceipt(call.c, StockOf(r));
}

}  // namespace tolva::services::receipts_detail

namespace tolva::services {

db::Status DeriveReceiptPostings(db::Conn& c, std::span<const int64_t> ids) {
    using namespace receipts_detail;
    for (const int64_t id : ids)
        TRY(DeriveOne(c, "SalesReceipt", id, [&]() -> db::Status {
            auto held = TRY(DerivedEntriesOf(c, "sales_receipt_id", id));
            const StockFilter stock{.SalesReceiptID = id};
            auto stored = TRY(db::find<SalesReceipt>(c, id));
            if (!stored || stored->Status != kPaid) return RemoveDerived(c, held, stock);
            SalesReceipt r = TRY(Load(c, id, crud::kRecordNotFound));
            JournalEntry wanted = TRY(createJournalEntry(c, r));
            return KeepOrPost(c, held, std::move(wanted), DocumentStock{StockOf(r), StockSource::Receipt});
        }));
    return {};
}

}  // namespace tolva::services
