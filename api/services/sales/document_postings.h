// What confirming and undoing a sales document (invoice, receipt) does: the
// lines its rows post, the price of the fixed assets it sells derived again,
// and the view of its rows the stock ledger reads. Included by the
// confirmations only.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "api/helpers/money.h"
#include "api/services/crud.h"
#include "api/services/inventory/fixed_asset_prices.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/ledger/journal_entry_record.h"
#include "api/services/ledger/taxes.h"

namespace tolva::services {

// The lines of a sales document's entry, summed in whole cents. Rows merge
// by account; with `by_side` (an invoice) a sale and a return on one account
// stay two lines, otherwise (a receipt) they make one line with both sides.
class SalesEntryLines {
  public:
    explicit SalesEntryLines(bool by_side) : by_side_(by_side) {}

    // Adds to the line of the account (and side), opened on first use.
    db::Status post(db::Conn& c, int64_t account_id, bool sale, double debit, double credit);
    // A money line joins a line of its account that already carries an
    // amount on its side, else it is a line of its own.
    void money(const Accounts& account, double debit, double credit);
    std::vector<JournalEntryAccounts> take() { return std::move(lines_); }

  private:
    bool by_side_;
    std::unordered_map<std::string, size_t> at_;
    std::vector<JournalEntryAccounts> lines_;
};

// The lines of the rows: each row's net on its account, its tax on the tax's
// sales account ("Tax sales account is not set" when it has none), and for an
// inventory item its cost (the row's net amount) from the inventory account
// to the item's purchase account. A row of a negative quantity (a return)
// posts the other side.
template <class Doc>
db::Status PostSalesRows(db::Conn& c, SalesEntryLines& lines, const Doc& doc) {
    for (const auto& row : doc.Rows) {
        if (row.Quantity > 0)
            TRY(lines.post(c, row.AccountID, true, 0, row.ItemSubtotal));
        else
            TRY(lines.post(c, row.AccountID, false, -row.ItemSubtotal, 0));
    }
    const auto sales_accounts = GetTaxesSalesAccountMap(c);
    for (const auto& row : doc.Rows) {
        if (row.TaxTotal == 0) continue;
        auto it = sales_accounts.find(row.TaxID);
        if (it == sales_accounts.end()) return crud::Fail("Tax sales account is not set");
        if (row.Quantity > 0)
            TRY(lines.post(c, it->second, true, 0, row.TaxTotal));
        else
            TRY(lines.post(c, it->second, false, -row.TaxTotal, 0));
    }
    for (const auto& row : doc.Rows) {
        if (row.InventoryAccountID <= 0 || row.ItemRec.Type != "I") continue;
        if (row.Quantity > 0) {
            TRY(lines.post(c, row.ItemRec.PurchaseAccountID, true, row.ItemSubtotal, 0));
            TRY(lines.post(c, row.InventoryAccountID, true, 0, row.ItemSubtotal));
        } else {
            TRY(lines.post(c, row.ItemRec.PurchaseAccountID, false, 0, -row.ItemSubtotal));
            TRY(lines.post(c, row.InventoryAccountID, false, -row.ItemSubtotal, 0));
        }
    }
    return {};
}

// Which document a sale is, as the asset prices count it.
struct Invoice;
struct SalesReceipt;
constexpr AssetDocumentKind AssetKindOf(const Invoice*) {
    return AssetDocumentKind::Invoice;
}
constexpr AssetDocumentKind AssetKindOf(const SalesReceipt*) {
    return AssetDocumentKind::SalesReceipt;
}

// The fixed assets the rows sell derive their price again, the document
// counted as it will stand once its status is written (sign -1: confirmed,
// selling; +1: taken back), whatever its stored status says yet.
template <class Doc>
db::Status MoveAssetPrices(db::Conn& c, const Doc& doc, double sign) {
    std::vector<int64_t> assets;
    for (const auto& row : doc.Rows)
        if (row.FixedAssetID > 0) assets.push_back(row.FixedAssetID);
    if (assets.empty()) return {};
    return DeriveAssetPrices(c, assets, AssetDocument{AssetKindOf(&doc), doc.ID, sign < 0});
}

// The rows that move stock; a fixed asset is no stock.
template <class Doc>
StockDocument StockOf(const Doc& doc) {
    StockDocument d{.ID = doc.ID, .Date = doc.Date, .WarehouseID = doc.WarehouseID};
    for (const auto& row : doc.Rows) {
        if (row.ItemID <= 0 || row.FixedAssetID > 0) continue;
        d.Rows.push_back({.ItemID = row.ItemID,
                          .ItemType = row.ItemRec.Type,
                          .ProductGroupID = row.ItemRec.ProductGroupID,
                          .Price = row.Price,
                          .Quantity = row.Quantity});
    }
    return d;
}

}  // namespace tolva::services
