// The rules of confirming a purchase invoice (its entry, the fixed-asset
// prices, the stock), of taking it back, of deleting it and of taking it back
// when the entry it posted is deleted. The document template runs them inside
// one write transaction with the status test, so all of it commits together
// or not at all.
#include "api/helpers/cents.h"
#include "api/helpers/money.h"
#include "api/services/crud.h"
#include "api/services/derived_postings.h"
#include "api/services/purchases/document_derivations.h"
#include "api/services/document.h"
#include "api/services/inventory/fixed_asset_prices.h"
#include "api/services/inventory/fixed_assets_record.h"
#include "api/services/ledger/accounts.h"
#include "api/services/ledger/default_accounts.h"
#include "api/services/ledger/posting.h"
#include "api/services/ledger/taxes.h"
#include "api/services/purchases/payment_derived.h"
#include "api/services/purchases/purchase_invoices_internal.h"
#include "api/services/sales/contact_record.h"
#include "api/services/source_reversals.h"
#include "api/services/sync/derived.h"

namespace tolva::services::purchases {
namespace {

// The fixed assets the rows buy derive their price again, the invoice counted
// as it will stand once its status is written (sign +1: confirmed, buying;
// -1: taken back). A bought asset without a starting price starts from its
// new price: that is set once, as a change of the asset's own, and travels.
db::Status moveAssetPrices(db::Conn& c, const PurchaseInvoice& inv, int sign) {
    std::vector<int64_t> assets;
    for (const auto& row : inv.Rows)
        if (row.FixedAssetID > 0) assets.push_back(row.FixedAssetID);
    if (assets.empty()) return {};
    for (const int64_t id : assets) TRY(crud::Load<FixedAssets>(c, id, "Invalid fixed asset"));
    TRY(DeriveAssetPrices(c, assets, AssetDocument{AssetDocumentKind::PurchaseInvoice, inv.ID, sign > 0}));
    if (sign <= 0) return {};
    for (const int64_t id : assets)
        TRY(db::exec(c,
                     "UPDATE fixed_assets SET starting_price = purchase_price, edited = ? "
                     "WHERE id = ? AND starting_price = 0",
                     db::now_unix(), id));
    return {};
}

// The lines of the entry, one per account, filled by the net pass and the tax
// pass; a line is never netted (a debit and a credit on one account both stay).
// Amounts add in whole cents, as the invoice's total does.
struct Lines {
    std::vector<JournalEntryAccounts> rows;
    std::unordered_map<int64_t, size_t> at;

    JournalEntryAccounts* find(int64_t account) {
        auto it = at.find(account);
        return it == at.end() ? nullptr : &rows[it->second];
    }
    JournalEntryAccounts& add(const Accounts& account) {
        at[account.ID] = rows.size();
        return rows.emplace_back(
            JournalEntryAccounts{.AccountID = account.ID, .Name = account.Name, .Code = account.Code});
    }
    static void grow(JournalEntryAccounts& line, double quantity, double amount) {
        if (quantity > 0)
            line.Debit = helpers::AddCents(line.Debit, amount);
        else
            line.Credit = helpers::AddCents(line.Credit, -amount);
    }
};

db::Result<JournalEntry> buildEntry(db::Conn& c, const PurchaseInvoice& inv, const std::string& label) {
    JournalEntry e;
    e.Date = inv.EntryDate.empty() ? inv.Date : inv.EntryDate;
    e.Name = (label.empty() ? std::string("Purchase Invoice") : label) + " #" + inv.Number;
    e.Status = kEntryConfirmed;
    e.Username = inv.Username;
    e.PurchaseInvoiceID = inv.ID;

    Lines lines;
    for (const auto& row : inv.Rows) {
        auto* line = lines.find(row.AccountID);
        if (!line) {
            Accounts account;
            if (auto found = FindAccount(c, row.AccountID); found && *found) account = **found;
            account.ID = row.AccountID;
            line = &lines.add(account);
        }
        Lines::grow(*line, row.Quantity, row.ItemSubtotal);
    }
    const auto purchase_accounts = GetTaxesPurchaseAccountMap(c);
    for (const auto& row : inv.Rows) {
        if (row.TaxTotal == 0) continue;
        auto it = purchase_accounts.find(row.TaxID);
        if (it == purchase_accounts.end()) return crud::Fail("Tax purchase account does not exist");
        auto* line = lines.find(it->second);
        if (!line) line = &lines.add(TRY(GetAccountByID(c, it->second)));
        Lines::grow(*line, row.Quantity, row.TaxTotal);
    }

    helpers::Cents withheld_sum;
    for (const auto& row : inv.Rows) withheld_sum.add(row.ExtWtAmount);
    const double withheld = withheld_sum.value();
    const auto total = helpers::Cents::Of(inv.Total);

    // A confirmed invoice's vendor deleted since still names its payable.
    auto vendors = TRY(Deriving() ? db::select_including_deleted<Contact>(c, "id = ?", inv.VendorID)
                                  : db::select<Contact>(c, "id = ?", inv.VendorID));
    if (vendors.empty()) return crud::Fail("Vendor account payable not found");
    const Contact& vendor = vendors.front();
    Accounts payable;
    if (vendor.AccountPayableID > 0) {
        auto found = GetAccountByID(c, vendor.AccountPayableID);
        if (!found) return crud::Fail("Vendor account payable not found");
        payable = *found;
    } else {
        auto found = GetDefaultAccountByClass(c, "PURCHASE_INVOICE");
        if (!found) return crud::Fail("Purchase invoice default account is not set");
        payable = *found;
    }
    JournalEntryAccounts due{.AccountID = payable.ID, .Name = payable.Name, .Code = payable.Code};
    if (inv.Total > 0)
        due.Credit = (total - withheld_sum).value();
    else
        due.Debit = (-total - withheld_sum).value();
    lines.rows.push_back(due);

    if (withheld > 0) {
        auto found = GetDefaultAccountByClass(c, "EXT_WITHHOLDING");
        if (!found) return crud::Fail("Expanded WH tax account is not set");
        JournalEntryAccounts ewt{.AccountID = found->ID, .Name = found->Name, .Code = found->Code};
        (inv.Total > 0 ? ewt.Credit : ewt.Debit) = withheld;
        lines.rows.push_back(ewt);
    }
    e.Accounts = std::move(lines.rows);
    return e;
}

// The items the rows name, by id (a missing item moves nothing).
db::Result<std::unordered_map<int64_t, Item>> itemsOf(db::Conn& c, const PurchaseInvoice& inv) {
    std::unordered_map<int64_t, Item> items;
    for (const auto& row : inv.Rows) {
        if (row.ItemID <= 0 || items.contains(row.ItemID)) continue;
        // An item deleted since still moves what a confirmed invoice moved.
        auto found = TRY(Deriving() ? db::select_including_deleted<Item>(c, "id = ?", row.ItemID)
                                    : db::select<Item>(c, "id = ?", row.ItemID));
        if (!found.empty()) items.emplace(row.ItemID, std::move(found.front()));
    }
    return items;
}

}  // namespace

StockDocument StockDocumentOf(const PurchaseInvoice& inv, const std::unordered_map<int64_t, Item>& items) {
    StockDocument doc{.ID = inv.ID, .Date = inv.Date, .WarehouseID = inv.WarehouseID};
    for (const auto& row : inv.Rows) {
        auto it = items.find(row.ItemID);
        if (row.ItemID <= 0 || it == items.end()) continue;
        doc.Rows.push_back({.ItemID = row.ItemID,
                            .ItemType = it->second.Type,
                            .ProductGroupID = it->second.ProductGroupID,
                            .Price = row.Price,
                            .Quantity = row.Quantity});
    }
    return doc;
}

db::Status PostInvoice(crud::Call& call, PurchaseInvoice& inv, const std::string& label) {
    inv.Username = document::UserName(call.req);
    inv.EntryLabel = label;
    auto entry = TRY(buildEntry(call.c, inv, inv.EntryLabel));
    TRY(PostJournalEntry(call.c, entry));
    return moveAssetPrices(call.c, inv, +1);
}

db::Status MoveInvoiceStock(db::Conn& c, const PurchaseInvoice& inv) {
    auto items = TRY(itemsOf(c, inv));
    return CreateFromPurchase(c, StockDocumentOf(inv, items));
}

db::Status TakeBack(db::Conn& c, PurchaseInvoice& inv, const std::string& username, int64_t keep_entry_id,
                    std::vector<Payments>* payments) {
    TRY(moveAssetPrices(c, inv, -1));
    TRY(db::exec(c,
                 "DELETE FROM journal_entry_accounts WHERE journal_entry_id IN "
                 "(SELECT id FROM journal_entries WHERE purchase_invoice_id = ? AND id <> ?)",
                 inv.ID, keep_entry_id));
    auto entries =
        TRY(db::select<JournalEntry>(c, "purchase_invoice_id = ? AND id <> ?", inv.ID, keep_entry_id));
    for (auto& e : entries) TRY(RemoveJournalEntry(c, e));
    TRY(DeleteStockMovements(c, StockFilter{.PurchaseInvoiceID = inv.ID}));
    inv.JournalEntries.clear();
    auto paid = TRY(db::select<Payments>(c, "purchase_invoice_id = ?", inv.ID));
    for (auto& p : paid) {
        p.Username = username;
        TRY(crud::Remove(c, p));
    }
    if (payments) *payments = std::move(paid);
    return {};
}

db::Status RemoveInvoiceLinks(crud::Call& call, PurchaseInvoice& inv) {
    // A confirmed invoice was taken back before; a draft's payments go here.
    auto paid = TRY(db::select<Payments>(call.c, "purchase_invoice_id = ?", inv.ID));
    for (auto& p : paid) TRY(crud::Remove(call.c, p));
    TRY(DeleteStockMovements(call.c, StockFilter{.PurchaseInvoiceID = inv.ID}));
    inv.Username = document::UserName(call.req);
    return {};
}

namespace {

// Deleting a journal entry that names a purchase invoice. A payment's entry
// sets that payment back to draft, and the invoice's paid status follows its
// payments; the invoice's own entry takes the invoice back to draft as its
// unconfirmation does (the deletion then removes the entry itself).
db::Status reverseFromEntry(db::Conn& c, const JournalEntry& entry) {
    if (entry.PaymentID > 0) {
        TRY(TakePaymentBack(c, entry.PaymentID));
        return DerivePurchaseInvoicePaid(c, entry.PurchaseInvoiceID);
    }
    auto found = TRY(db::find<PurchaseInvoice>(c, entry.PurchaseInvoiceID));
    if (!found || (found->Status != kPurchaseOpen && found->Status != kPurchasePaid)) return {};
    auto inv = TRY(LoadInvoice(c, found->ID));
    const std::string user = inv.Username;
    TRY(TakeBack(c, inv, user, entry.ID));
    inv.Status = kPurchaseDraft;
    return db::update(c, inv);
}

}  // namespace

}  // namespace tolva::services::purchases

namespace tolva::services {

SourceReversal PurchaseInvoiceReversal() {
    return &purchases::reverseFromEntry;
}

}  // namespace tolva::services

namespace tolva::services {

db::Status DerivePurchaseInvoicePostings(db::Conn& c, std::span<const int64_t> ids) {
    using namespace purchases;
    for (const int64_t id : ids)
        TRY(DeriveOne(c, "PurchaseInvoice", id, [&]() -> db::Status {
            auto held = TRY(DerivedEntriesOf(c, "purchase_invoice_id", id));
            const StockFilter stock{.PurchaseInvoiceID = id};
            auto stored = TRY(db::find<PurchaseInvoice>(c, id));
            if (!stored || (stored->Status != kPurchaseOpen && stored->Status != kPurchasePaid))
                return RemoveDerived(c, held, stock);
            PurchaseInvoice inv = TRY(LoadInvoice(c, id));
            JournalEntry wanted = TRY(buildEntry(c, inv, inv.EntryLabel));
            auto items = TRY(itemsOf(c, inv));
            return KeepOrPost(c, held, std::move(wanted),
                              DocumentStock{StockDocumentOf(inv, items), StockSource::Purchase});
        }));
    return {};
}

}  // namespace tolva::services
