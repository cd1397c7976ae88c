// The remaining purchase price of a fixed asset is made by other records: the
// price the user gave (`base_price`, which travels with the asset like the
// user's other fields), raised by the confirmed, live purchase invoices whose
// rows buy it and lowered by the confirmed, live invoices and sales receipts
// whose rows sell it, each row's net amount in whole cents. It is derived on
// every machine from the documents that machine holds, after its own writes
// and after every received page, and kept in `purchase_price` for the reads.
// That write is no edit of the asset (sync/derived.h): a machine that has not
// yet received another's sale never sends its stale price, nor undoes an edit
// made elsewhere.
//
//   // a confirmation, before the document's status is written:
//   TRY(DeriveAssetPrices(c, assets, AssetDocument{AssetDocumentKind::Invoice, inv.ID, true}));
//   // a user's price typed in means the price now:
//   asset.BasePrice = TRY(BasePriceOf(c, asset.ID, asset.PurchasePrice));
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "api/db/sqlite.h"

namespace tolva::services {

enum class AssetDocumentKind { Invoice, SalesReceipt, PurchaseInvoice };

// A document whose status the caller's transaction is changing, counted as it
// will stand (`counts`: confirmed), whatever its stored status says yet.
struct AssetDocument {
    AssetDocumentKind kind = AssetDocumentKind::Invoice;
    int64_t id = 0;
    bool counts = false;
};

// Derives the price of the live assets `ids` (every live asset when empty),
// writing `purchase_price` under Derive where it differs: after a write made
// here, and once over a database from before. An asset without a base price
// (a row from before it, or one received from a version that does not send
// it) first takes the one that makes its stored price the price now, as the
// documents stand here.
db::Status DeriveAssetPrices(db::Conn& c, std::span<const int64_t> ids,
                             std::optional<AssetDocument> changing = std::nullopt);

// The base price that makes `price` the asset's price now: the price less
// what the documents held here bought, plus what they sold.
db::Result<double> BasePriceOf(db::Conn& c, int64_t asset_id, double price);

// After a received page: of assets (`ids`, their local ids), and of invoices,
// sales receipts or purchase invoices, whose removed documents leave no rows
// to name their assets: every asset is derived again (the register is small,
// and only the rows that name an asset are read, by their index). An asset
// without a base price keeps the price it came with: such a record was sent
// by a version that saved the asset with each document, so its price already
// counts the documents its sender held, which may still be arriving here; a
// write made here gives it its base price.
db::Status DeriveReceivedAssets(db::Conn& c, std::span<const int64_t> ids);
db::Status DeriveEveryAssetPrice(db::Conn& c, std::span<const int64_t> documents);

}  // namespace tolva::services
