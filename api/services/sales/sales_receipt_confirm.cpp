// The rules of confirming a sales receipt (payments in full, its entry, the
// payments, the stock, the fixed-asset prices), of deleting it, and of taking
// it back when the journal entry it posted is deleted. The document template
// runs them inside one write transaction with the status test and the
// number, so all of it commits together or not at all.
#include "api/services/sales/sales_receipt_confirm.h"

#include <cmath>

#include "api/db/orm.h"
#include "api/helpers/json.h"
#include "api/helpers/money.h"
#include "api/helpers/nlohmann_json.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/ledger/accounts.h"
#include "api/services/ledger/default_accounts.h"
#include "api/services/ledger/posting.h"
#include "api/services/purchases/means_record.h"
#include "api/services/sales/document_postings.h"
#include "api/services/sales/sales_receipts_internal.h"
#include "api/services/source_reversals.h"

namespace tolva::services {

namespace receipts_detail {
namespace {

// The ledger account of the payment's means: settlement, cash register or
// bank account, the first that it names. None gives an account of id 0,
// which the posting refuses.
db::Result<Accounts> moneyAccount(db::Conn& c, const Payments& p) {
    int64_t account_id = 0;
    if (p.SettlementID >= 1) {
        account_id = TRY(crud::Load<Settlements>(c, p.SettlementID)).AccountID;
    } else if (p.CashRegisterID >= 1) {
        account_id = TRY(crud::Load<CashRegisters>(c, p.CashRegisterID)).AccountID;
    } else if (p.BankAccountID >= 1) {
        account_id = TRY(crud::Load<BankAccounts>(c, p.BankAccountID)).AccountID;
    }
    Accounts account;
    if (account_id > 0) account = TRY(GetAccountByID(c, account_id));
    return account;
}

db::Result<JournalEntry> createJournalEntry(db::Conn& c, const SalesReceipt& r, const std::string& label) {
    JournalEntry e;
    e.Date = r.Date;
    e.SalesReceiptID = r.ID;
    e.Name = label + " #" + r.Number;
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

// The receipt's parsing of a label sent to its confirm route.
std::string labelOf(const api::Request& req) {
    auto body = json::parse(req.body);
    if (!body || !body->is_object() || !body->contains("label")) return {};
    const auto& l = (*body)["label"];
    return l.is_string() ? l.get<std::string>() : l.dump();
}

// A paid receipt gives back the price its confirmation took off the assets
// and moves no stock any more.
db::Status takeBack(db::Conn& c, const SalesReceipt& r) {
    if (r.Status == kPaid) TRY(MoveAssetPrices(c, r, +1));
    return DeleteStockMovements(c, StockFilter{.SalesReceiptID = r.ID});
}

db::Status removeEntries(db::Conn& c, std::string_view column, int64_t id) {
    auto entries = TRY(db::select<JournalEntry>(c, std::string(column) + " = ?", id));
    for (auto& e : entries) TRY(RemoveJournalEntry(c, e));
    return {};
}

// The reversal of an entry that names a receipt. Only a confirmed entry takes
// the receipt back to a draft; its payments keep their status.
db::Status reverseReceiptEntry(db::Conn& c, const JournalEntry& entry) {
    if (entry.Status != kEntryConfirmed) return {};
    SalesReceipt r = TRY(Load(c, entry.SalesReceiptID, kNotFound));
    TRY(takeBack(c, r));
    r.Status = std::string(kDraft);
    return db::update(c, r);
}

}  // namespace

db::Status CheckPaidInFull(const std::vector<Payments>& payments, double total) {
    double paid = 0;
    for (const auto& p : payments) paid += p.Amount + p.ExtWtAmount;
    if (helpers::RoundTwoDecimal(paid) != helpers::RoundTwoDecimal(std::fabs(total)))
        return crud::Fail("Payments and sales receipt total do not match");
    return {};
}

db::Status ReceiptDocument::post(crud::Call& call, SalesReceipt& r, const SalesReceipt* saved) {
    TRY(CheckPaidInFull(r.PaymentRows, r.Total));
    // A save that confirms names no label; the confirm route may.
    const std::string label = saved ? std::string() : labelOf(call.req);
    JournalEntry entry = TRY(createJournalEntry(call.c, r, label.empty() ? std::string("Receipt") : label));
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

db::Status ReceiptDocument::reverse(crud::Call& call, SalesReceipt& r) {
    TRY(takeBack(call.c, r));
    return removeEntries(call.c, "sales_receipt_id", r.ID);
}

db::Status ReceiptDocument::on_delete(crud::Call& call, SalesReceipt& r) {
    TRY(removeEntries(call.c, "sales_receipt_id", r.ID));
    for (auto& p : r.PaymentRows) {
        // Entries a payment of the receipt posted on its own go with it.
        TRY(removeEntries(call.c, "payment_id", p.ID));
        TRY(crud::Remove(call.c, p));
    }
    return DeleteStockMovements(call.c, StockFilter{.SalesReceiptID = r.ID});
}

void ConfirmRoute(api::Request& req, api::Response& w) {
    Receipts::confirm(req, w);
}

void Delete(api::Request& req, api::Response& w) {
    Receipts::delete_(req, w);
}

}  // namespace receipts_detail

SourceReversal SalesReceiptReversal() {
    return &receipts_detail::reverseReceiptEntry;
}

db::Status ConfirmSalesReceiptIn(db::Conn& c, int64_t receipt_id, int64_t user_id) {
    return receipts_detail::Receipts::ConfirmIn(c, receipt_id, user_id);
}

}  // namespace tolva::services
