/*
 * Writes the records that invoices and their rows refer to into the list's JSON, through one cache
 * per record type held in Refs. The customer and warehouse are written by id, while a row passes
 * through a callback that puts cached records in place of its empty nested ones. The caches live
 * as long as the ListNamed, so one object has to serve the whole answer for invoices to share
 * them.
 */
#include "api/services/sales/invoice_list_named.h"

#include <string_view>

#include "api/services/encoded_refs.h"
#include "api/services/ref_cache.h"

namespace tolva::services::invoices_detail {

struct ListNamed::Refs {
    crud::EncodedRefs<Contact> customers{true};
    crud::EncodedRefs<Warehouses> warehouses{true};
    crud::EncodedRefs<Item> items{true};
    crud::EncodedRefs<FixedAssets> assets{true};
    crud::EncodedRefs<Accounts> accounts{true};
    crud::EncodedRefs<Tax> taxes{true};
    // The accounts that items name, as records.
    RefCache<Accounts> item_accounts;

    const Accounts& itemAccount(db::Conn& c, int64_t id) { return item_accounts.named(c, id); }

    // The unit and accounts are set on the record before it is encoded, since they are nested in
    // the item's JSON. An id of 0 leaves that part at its default.
    void item(json::Writer& w, db::Conn& c, int64_t id) {
        items.write(w, c, id, [&](Item& item) {
            if (item.UnitID > 0) {
                // A failed read and a missing unit end alike: the item is written with an empty
                // Unit and the list goes on.
                auto unit = FindNamed<Unit>(c, item.UnitID);
                item.Unit = unit && *unit ? std::move(**unit) : Unit{};
            }
            if (item.SalesAccountID > 0) item.SalesAccount = itemAccount(c, item.SalesAccountID);
            if (item.PurchaseAccountID > 0) item.PurchaseAccount = itemAccount(c, item.PurchaseAccountID);
            if (item.InventoryAccountID > 0) item.InventoryAccount = itemAccount(c, item.InventoryAccountID);
        });
    }
};

ListNamed::ListNamed() : refs_(std::make_unique<Refs>()) {}
// Defined here because the unique_ptr can only delete Refs where that type is complete.
ListNamed::~ListNamed() = default;

void ListNamed::customer(json::Writer& w, db::Conn& c, int64_t id) {
    refs_->customers.write(w, c, id, [](Contact& k) { AddLabel(k); });
}

void ListNamed::warehouse(json::Writer& w, db::Conn& c, int64_t id) {
    refs_->warehouses.write(w, c, id);
}

void ListNamed::row(json::Writer& out, db::Conn& c, const InvoiceRow& row) {
    Refs& named = *refs_;
    // Returning true tells the writer that the callback wrote the key and its value; false leaves
    // the row's own field to it.
    db::write_with(out, row, [&](std::string_view key, json::Writer& w) {
        if (key == "item") {
            w.key(key);
            named.item(w, c, row.ItemID);
        } else if (key == "fixed_asset") {
            w.key(key);
            named.assets.write(w, c, row.FixedAssetID);
        } else if (key == "account") {
            w.key(key);
            named.accounts.write(w, c, row.AccountID);
        } else if (key == "inv_account") {
            w.key(key);
            // Shares the cache of "account": a row with 7 in both ids has account 7 read once.
            named.accounts.write(w, c, row.InventoryAccountID);
        } else if (key == "tax") {
            w.key(key);
            named.taxes.write(w, c, row.TaxID);
        } else {
            return false;
        }
        return true;
    });
}

}  // namespace tolva::services::invoices_detail
