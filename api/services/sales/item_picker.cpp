// The picker GET /item that offers items and then fixed assets to the
// document pages.
#include <string>
#include <vector>

#include "api/services/crud.h"
#include "api/services/inventory/fixed_assets_record.h"
#include "api/services/ledger/accounts.h"
#include "api/services/ref_cache.h"
#include "api/services/sales/contacts_internal.h"
#include "api/services/sales/items_internal.h"
#include "api/services/sales/picker_entry.h"

namespace tolva::services {
namespace {

// An entry of the picker: an item or a fixed asset, typed "PRODUCT",
// "SERVICE", "STOCK ITEM" or "FIXED ASSET".
struct ItemPicker {
    static constexpr std::string_view key = "item";
    static constexpr bool with_code = true;
};
using ItemObj = PickerEntry<ItemPicker, Item, FixedAssets>;

constexpr int64_t kPageSize = 100;

// The rights of the catalogue's description (items.cpp): a list asks none.
struct ItemReads {
    static constexpr std::string_view path = "/items";
    static constexpr auto checks_rights = crud::Get | crud::Create | crud::Update | crud::Delete;
};

constexpr std::string_view kPickMatches = "(name_key(name) LIKE ? ESCAPE '\\' OR sku LIKE ? ESCAPE '\\')";

std::string_view pickerType(std::string_view type) {
    if (type == "P") return "PRODUCT";
    if (type == "S") return "SERVICE";
    return "STOCK ITEM";
}

// At most a hundred matching items by name, then every matching fixed asset.
db::Result<std::vector<ItemObj>> pick(db::Conn& c, const std::string& q) {
    std::string cond;
    db::Values args;
    if (!q.empty()) {
        cond = kPickMatches;
        args = {contacts_detail::NameContainsPattern(q), contacts_detail::ContainsPattern(q)};
    }
    args.emplace_back(kPageSize);
    auto items = TRY(db::select<Item>(c, cond + " ORDER BY name, id LIMIT ?", args));
    items_detail::LoadReferences(c, items, false);
    std::vector<ItemObj> out;
    for (auto& it : items) {
        std::string type(pickerType(it.Type));
        out.push_back(ItemObj{it.ID, it.Name, std::move(type), it.SKU, std::move(it)});
    }
    db::Values asset_args;
    std::string asset_cond = "ORDER BY id";
    if (!q.empty()) {
        asset_cond = "name_key(name) LIKE ? ESCAPE '\\' ORDER BY id";
        asset_args.emplace_back(contacts_detail::NameContainsPattern(q));
    }
    auto assets = TRY(db::select<FixedAssets>(c, asset_cond, asset_args));
    RefCache<Accounts> accounts;
    RefCache<Unit> units;
    for (auto& a : assets) {
        if (a.UnitID > 0) a.Unit = units.get(c, a.UnitID);
        if (a.ExpenseAccountID > 0) a.ExpenseAccount = accounts.get(c, a.ExpenseAccountID);
        if (a.AmortizationAccountID > 0) a.AmortizationAccount = accounts.get(c, a.AmortizationAccountID);
        if (a.FixedAssetsAccountID > 0) a.FixedAssetsAccount = accounts.get(c, a.FixedAssetsAccountID);
        out.push_back(ItemObj{a.ID, a.Name, "FIXED ASSET", a.Code, std::move(a)});
    }
    return out;
}

db::Result<std::vector<ItemObj>> getItem(crud::Call& call) {
    return pick(call.c, call.req.query_value("q"));
}

}  // namespace

namespace items_detail {

void RoutePicker(api::Router& r) {
    crud::Route<ItemReads, crud::Action::List, getItem>(r, "GET", "/item", api::Effect::Reads);
}

}  // namespace items_detail
}  // namespace tolva::services
