#include "api/services/inventory/fixed_asset_prices.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/cents.h"
#include "api/services/sync/derived.h"

namespace tolva::services {
namespace {

// The rows that name an asset, with their document and whether it counts as
// stored: confirmed ("O" open or "P" paid; a receipt is confirmed paid) and
// live. A purchase adds its net amount, a sale takes it off.
struct Source {
    AssetDocumentKind kind;
    std::string_view sql;
    int sign;
};
// clang-format off
constexpr Source kSources[] = {
    {AssetDocumentKind::Invoice,
     "SELECT r.fixed_asset_id, r.item_subtotal, d.id, d.status IN ('O', 'P') AND " TOLVA_LIVE_ROW_OF("d")
     " FROM invoice_rows r JOIN invoices d ON d.id = r.invoice_id WHERE r.fixed_asset_id > 0",
     -1},
    {AssetDocumentKind::SalesReceipt,
     "SELECT r.fixed_asset_id, r.item_subtotal, d.id, d.status = 'P' AND " TOLVA_LIVE_ROW_OF("d")
     " FROM sales_receipt_rows r JOIN sales_receipts d ON d.id = r.sales_receipt_id "
     "WHERE r.fixed_asset_id > 0",
     -1},
    {AssetDocumentKind::PurchaseInvoice,
     "SELECT r.fixed_asset_id, r.item_subtotal, d.id, d.status IN ('O', 'P') AND " TOLVA_LIVE_ROW_OF("d")
     " FROM purchase_invoice_rows r JOIN purchase_invoices d ON d.id = r.purchase_invoice_id "
     "WHERE r.fixed_asset_id > 0",
     +1},
};
// clang-format on

// What the documents bought less what they sold of one asset, as they are
// stored and as they will stand once the changing document's status is
// written. `any`: some counted row names the asset (without one the price is
// the base price as given, not rounded).
struct Net {
    helpers::Cents stored, will;
    bool any_stored = false, any_will = false;
};

using Nets = std::unordered_map<int64_t, Net>;

// The nets of the assets `only` names (every asset when it is null).
db::Result<Nets> netsOf(db::Conn& c, const std::unordered_set<int64_t>* only,
                        const std::optional<AssetDocument>& changing) {
    Nets out;
    for (const Source& s : kSources) {
        TRY(db::query_each(c, s.sql, [&](const db::Statement& row) {
            const int64_t asset = row.int64(0);
            if (only && !only->contains(asset)) return;
            const helpers::Cents amount = helpers::Cents::Of(row.real(1)) * s.sign;
            const bool counted = row.int64(3) != 0;
            const bool changed = changing && changing->kind == s.kind && changing->id == row.int64(2);
            const bool counts = changed ? changing->counts : counted;
            Net& n = out[asset];
            if (counted) {
                n.stored += amount;
                n.any_stored = true;
            }
            if (counts) {
                n.will += amount;
                n.any_will = true;
            }
        }));
    }
    return out;
}

struct Held {
    int64_t id = 0;
    double price = 0;
    std::optional<double> base;
};

// Writes the price each asset's base and nets make, where it differs, as no
// edit of the asset's own; `fill`: an asset without a base first takes the
// one that makes its stored price the price now, as the documents are stored.
db::Status derive(db::Conn& c, const std::vector<Held>& assets, const Nets& nets, bool fill) {
    const Net none;
    for (const Held& a : assets) {
        if (!a.base && !fill) continue;
        auto found = nets.find(a.id);
        const Net& n = found == nets.end() ? none : found->second;
        const double base = a.base         ? *a.base
                            : n.any_stored ? (helpers::Cents::Of(a.price) - n.stored).value()
                                           : a.price;
        const double price = n.any_will ? (helpers::Cents::Of(base) + n.will).value() : base;
        if (a.base && price == a.price) continue;
        TRY(Derive(c, [&]() -> db::Status {
            TRY(db::exec(c, "UPDATE fixed_assets SET purchase_price = ?, base_price = ? WHERE id = ?", price,
                         base, a.id));
            return {};
        }));
    }
    return {};
}

constexpr std::string_view kHeld =
    "SELECT id, purchase_price, base_price FROM fixed_assets WHERE " TOLVA_LIVE_ROW;

void readHeld(const db::Statement& row, std::vector<Held>& out) {
    Held h{.id = row.int64(0), .price = row.real(1)};
    if (!row.is_null(2)) h.base = row.real(2);
    out.push_back(h);
}

// The live assets `ids` (every one when empty) derived, as derive says.
db::Status deriveHeld(db::Conn& c, std::span<const int64_t> ids, const std::optional<AssetDocument>& changing,
                      bool fill) {
    std::vector<Held> assets;
    if (ids.empty()) {
        TRY(db::query_each(c, kHeld, [&](const db::Statement& row) { readHeld(row, assets); }));
        if (assets.empty()) return {};
        return derive(c, assets, TRY(netsOf(c, nullptr, changing)), fill);
    }
    const std::unordered_set<int64_t> only(ids.begin(), ids.end());
    const std::string one = std::string(kHeld) + " AND id = ?";
    for (const int64_t id : only)
        TRY(db::query_each(
            c, one, [&](const db::Statement& row) { readHeld(row, assets); }, id));
    if (assets.empty()) return {};
    return derive(c, assets, TRY(netsOf(c, &only, changing)), fill);
}

}  // namespace

db::Status DeriveAssetPrices(db::Conn& c, std::span<const int64_t> ids,
                             std::optional<AssetDocument> changing) {
    return deriveHeld(c, ids, changing, true);
}

db::Result<double> BasePriceOf(db::Conn& c, int64_t asset_id, double price) {
    const std::unordered_set<int64_t> only{asset_id};
    const Nets nets = TRY(netsOf(c, &only, std::nullopt));
    auto found = nets.find(asset_id);
    if (found == nets.end() || !found->second.any_stored) return price;
    return (helpers::Cents::Of(price) - found->second.stored).value();
}

db::Status DeriveReceivedAssets(db::Conn& c, std::span<const int64_t> ids) {
    return deriveHeld(c, ids, std::nullopt, false);
}

db::Status DeriveEveryAssetPrice(db::Conn& c, std::span<const int64_t>) {
    return deriveHeld(c, {}, std::nullopt, false);
}

}  // namespace tolva::services
