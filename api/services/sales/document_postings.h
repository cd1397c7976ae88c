// What confirming and undoing a sales document (invoice, receipt) does beside
// its entry: the purchase price of the fixed assets it sells, and the view of
// its rows the stock ledger reads. Included by the confirmations only.
#pragma once

#include <map>

#include "api/helpers/money.h"
#include "api/services/crud.h"
#include "api/services/inventory/fixed_assets_record.h"
#include "api/services/inventory/stock_movement.h"

namespace tolva::services {

// Moves the purchase price of each fixed asset the rows sell by `sign` times
// the net amounts, summed per asset when several rows name one. Rounded to
// cents, so that an undo restores the price exactly.
template <class Doc>
db::Status MoveAssetPrices(db::Conn& c, const Doc& doc, double sign) {
    std::map<int64_t, double> change;
    for (const auto& row : doc.Rows)
        if (row.FixedAssetID > 0) change[row.FixedAssetID] += row.ItemSubtotal;
    for (const auto& [id, amount] : change) {
        auto asset = TRY(crud::Load<FixedAssets>(c, id));
        asset.PurchasePrice = helpers::RoundTwoDecimal(asset.PurchasePrice + sign * amount);
        TRY(db::update(c, asset));
    }
    return {};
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
