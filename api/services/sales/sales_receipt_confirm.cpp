// Confirming and deleting sales receipts, and taking a receipt back when the
// journal entry it posted is deleted. Each runs in one write transaction: the
// status test, the number, the entry, the payments, the stock and the
// fixed-asset prices commit together or not at all.
#include "api/services/sales/sales_receipt_confirm.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "api/db/orm.h"
#include "api/helpers/json.h"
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
#include "api/services/purchases/means_record.h"
#include "api/services/sales/document_postings.h"
#include "api/services/sales/sales_receipts_internal.h"

namespace tolva::services {

namespace receipts_detail {
namespace {

struct ReceiptRoutes {
    static constexpr std::string_view path = "/salesreceipt";
};

// The lines of a receipt's entry. Sales, tax and cost lines merge by account
// alone, whatever the side; a money line joins a line of its account that
// already carries an amount on its side, else it is a line of its own.
class EntryLines {
  public:
    db::Status post(db::Conn& c, int64_t account_id, double debit, double credit) {
        auto it = at_.find(account_id);
        if (it == at_.end()) {
            auto account = TRY(GetAccountByID(c, account_id));
            JournalEntryAccounts line;
            line.AccountID = account.ID;
            line.Code = account.Code;
            line.Name = account.Name;
            it = at_.emplace(account_id, lines_.size()).first;
            lines_.push_back(std::move(line));
        }
        auto& line = lines_[it->second];
        line.Debit = helpers::AddCents(line.Debit, debit);
        line.Credit = helpers::AddCents(line.Credit, credit);
        return {};
    }

    void money(const Accounts& account, double debit, double credit) {
        bool added = false;
        for (auto& line : lines_) {
            if (line.AccountID != account.ID) continue;
            if ((debit > 0 && line.Debit > 0) || (credit > 0 && line.Credit > 0)) {
                line.Debit = helpers::AddCents(line.Debit, debit);
                line.Credit = helpers::AddCents(line.Credit, credit);
                added = true;
            }
        }
        if (added) return;
        JournalEntryAccounts line;
        line.AccountID = account.ID;
        line.Code = account.Code;
        line.Name = account.Name;
        line.Debit = debit;
        line.Credit = credit;
        lines_.push_back(std::move(line));
    }

    std::vector<JournalEntryAccounts> take() { return std::move(lines_); }

  private:
    std::unordered_map<int64_t, size_t> at_;
    std::vector<JournalEntryAccounts> lines_;
};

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
    EntryLines lines;
    for (const auto& row : r.Rows) {
        if (row.Quantity > 0)
            TRY(lines.post(c, row.AccountID, 0, row.ItemSubtotal));
        else
            TRY(lines.post(c, row.AccountID, -row.ItemSubtotal, 0));
    }
    auto sales_accounts = GetTaxesSalesAccountMap(c);
    for (const auto& row : r.Rows) {
        if (row.TaxTotal == 0) continue;
        auto it = sales_accounts.find(row.TaxID);
        if (it == sales_accounts.end()) return crud::Fail("Tax sales account is not set");
        if (row.Quantity > 0)
            TRY(lines.post(c, it->second, 0, row.TaxTotal));
        else
            TRY(lines.post(c, it->second, -row.TaxTotal, 0));
    }
    // The cost of an inventory item is its row's net sales amount.
    for (const auto& row : r.Rows) {
        if (row.InventoryAccountID <= 0 || row.ItemRec.Type != "I") continue;
        if (row.Quantity > 0) {
            TRY(lines.post(c, row.ItemRec.PurchaseAccountID, row.ItemSubtotal, 0));
            TRY(lines.post(c, row.InventoryAccountID, 0, row.ItemSubtotal));
        } else {
            TRY(lines.post(c, row.ItemRec.PurchaseAccountID, 0, -row.ItemSubtotal));
            TRY(lines.post(c, row.InventoryAccountID, -row.ItemSubtotal, 0));
        }
    }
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

// A receipt stored without what a read adds to it.
db::Status storeBare(db::Conn& c, const SalesReceipt& r) {
    SalesReceipt bare = r;
    bare.Rows.clear();
    bare.PaymentRows.clear();
    bare.JournalEntries.clear();
    return db::update(c, bare);
}

db::Result<std::string> remove(crud::Call& call) {
    SalesReceipt r = TRY(Load(call.c, PathID(call.req), kNotFound));
    // A paid receipt gives back the price its confirmation took off the assets.
    if (r.Status == kPaid) TRY(MoveAssetPrices(call.c, r, +1));
    for (auto& e : r.JournalEntries) TRY(RemoveJournalEntry(call.c, e));
    for (auto& p : r.PaymentRows) {
        // Entries a payment of the receipt posted on its own go with it.
        auto entries = TRY(db::select<JournalEntry>(call.c, "payment_id = ?", p.ID));
        for (auto& e : entries) TRY(RemoveJournalEntry(call.c, e));
        TRY(crud::Remove(call.c, p));
    }
    TRY(crud::RemoveRows(call.c, &SalesReceiptRow::SalesReceiptID, r.ID));
    TRY(DeleteStockMovements(call.c, StockFilter{.SalesReceiptID = r.ID}));
    SalesReceipt bare = TRY(crud::Load<SalesReceipt>(call.c, r.ID));
    TRY(crud::Remove(call.c, bare));
    return std::string();
}

// The reversal of an entry that names a receipt. Only a confirmed entry takes
// the receipt back to a draft; its payments keep their status.
db::Status reverseReceiptEntry(db::Conn& c, const JournalEntry& entry) {
    if (entry.Status != kEntryConfirmed) return {};
    SalesReceipt r = TRY(Load(c, entry.SalesReceiptID, kNotFound));
    if (r.Status == kPaid) TRY(MoveAssetPrices(c, r, +1));
    r.Status = std::string(kDraft);
    TRY(DeleteStockMovements(c, StockFilter{.SalesReceiptID = r.ID}));
    return storeBare(c, r);
}

}  // namespace

db::Status Confirm(db::Conn& c, int64_t id, int64_t user_id, const std::string& label) {
    SalesReceipt r = TRY(Load(c, id, kNotFound));
    if (r.Status != kDraft) return crud::Fail("Confirm failed: Sales receipt not in draft state");
    Users user;
    user.ID = user_id;
    TRY(GetByID(c, user));
    // Read and advanced inside this transaction: concurrent confirmations
    // never share a number, and a rollback takes none.
    auto taken = TakeNumber(c, user.ReceiptSequenceID, r.Date);
    if (!taken)
        return std::unexpected(taken.error().error);
    r.Number = taken->Number;
    double paid = 0;
    for (const auto& p : r.PaymentRows) paid += p.Amount + p.ExtWtAmount;
    if (helpers::RoundTwoDecimal(paid) != helpers::RoundTwoDecimal(std::fabs(r.Total)))
        return crud::Fail("Payments and sales receipt total do not match");
    JournalEntry entry = TRY(createJournalEntry(c, r, label.empty() ? std::string("Receipt") : label));
    TRY(PostJournalEntry(c, entry));
    TRY(MoveAssetPrices(c, r, -1));
    r.Status = std::string(kPaid);
    TRY(storeBare(c, r));
    for (auto& p : r.PaymentRows) {
        p.Status = "C";
        TRY(db::update(c, p));
    }
    TRY(CreateFromSalesReceipt(c, StockOf(r)));
    return {};
}

void ConfirmRoute(api::Request& req, api::Response& w) {
    crud::Run<ReceiptRoutes>(req, w, crud::Action::Update, [](crud::Call& call) -> db::Result<std::string> {
        std::string label;
        auto body = json::parse(call.req.body);
        if (body && body->is_object() && body->contains("label")) {
            const auto& l = (*body)["label"];
            label = l.is_string() ? l.get<std::string>() : l.dump();
        }
        auto token = models::GetToken(call.req);
        if (!token) return crud::Fail(token.error());
        TRY(Confirm(call.c, PathID(call.req), static_cast<int64_t>(token->UserID), label));
        return std::string();
    });
}

void Delete(api::Request& req, api::Response& w) {
    crud::Run<ReceiptRoutes>(req, w, crud::Action::Delete, remove);
}

void RegisterReversal() {
    RegisterSourceReversal(SourceReversalStep::SalesReceipt, &reverseReceiptEntry);
}

}  // namespace receipts_detail

db::Status ConfirmSalesReceiptIn(db::Conn& c, int64_t receipt_id, int64_t user_id) {
    return receipts_detail::Confirm(c, receipt_id, user_id, "Receipt");
}

}  // namespace tolva::services
