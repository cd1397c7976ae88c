// What a sales document (invoice, receipt) names, as its answers carry it:
// the customer (with its label), the warehouse, and per row the tax, fixed
// asset, item (with its unit and accounts), account and inventory account,
// each read once per request. Include from the sales .cpp files only (it
// brings orm.h).
#pragma once

#include <string_view>
#include <vector>

#include "api/services/inventory/fixed_assets_record.h"
#include "api/services/inventory/warehouses_record.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/ledger/journal_entry_record.h"
#include "api/services/ledger/tax_record.h"
#include "api/services/ref_cache.h"
#include "api/services/sales/contact_record.h"
#include "api/services/sales/item_record.h"
#include "api/services/sales/unit_record.h"

namespace tolva::services {

struct SalesRefs {
    RefCache<Contact> contacts;
    RefCache<Warehouses> warehouses;
    RefCache<Tax> taxes;
    RefCache<FixedAssets> assets;
    RefCache<Item> items;
    RefCache<Accounts> accounts;
    RefCache<Unit> units;
};

// The customer, the warehouse and what each row names. A reference that
// cannot be read stays empty.
template <class Doc>
void CompleteSalesDocument(db::Conn& c, SalesRefs& refs, Doc& doc) {
    if (doc.CustomerID > 0) {
        doc.Customer = refs.contacts.get(c, doc.CustomerID);
        AddLabel(doc.Customer);
    }
    if (doc.WarehouseID > 0) doc.Warehouse = refs.warehouses.get(c, doc.WarehouseID);
    for (auto& row : doc.Rows) {
        if (row.TaxID > 0) row.TaxRec = refs.taxes.get(c, row.TaxID);
        if (row.FixedAssetID > 0) row.FixedAsset = refs.assets.get(c, row.FixedAssetID);
        if (row.ItemID > 0) {
            row.ItemRec = refs.items.get(c, row.ItemID);
            auto& item = row.ItemRec;
            if (item.UnitID > 0) item.Unit = refs.units.get(c, item.UnitID);
            if (item.SalesAccountID > 0) item.SalesAccount = refs.accounts.get(c, item.SalesAccountID);
            if (item.PurchaseAccountID > 0)
                item.PurchaseAccount = refs.accounts.get(c, item.PurchaseAccountID);
            if (item.InventoryAccountID > 0)
                item.InventoryAccount = refs.accounts.get(c, item.InventoryAccountID);
        }
        if (row.AccountID > 0) row.Account = refs.accounts.get(c, row.AccountID);
        if (row.InventoryAccountID > 0) row.InventoryAccount = refs.accounts.get(c, row.InventoryAccountID);
    }
}

// The live journal entries whose `column` names the document `id`, by id,
// each with its lines. `column` is one of ours ("invoice_id"), never outside text.
db::Result<std::vector<JournalEntry>> EntriesNaming(db::Conn& c, std::string_view column, int64_t id);

}  // namespace tolva::services
