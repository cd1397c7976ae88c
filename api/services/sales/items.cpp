// The item catalogue: the routes under /items that store and read one item
// (the list is item_list.cpp, the picker /item item_picker.cpp).
#include <optional>

#include "api/xlsx/excel.h"
#include "api/helpers/money.h"
#include "api/helpers/notifications.h"
#include "api/services/crud.h"
#include "api/services/document.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/ledger/accounts.h"
#include "api/services/sales/items_internal.h"

namespace tolva::services {
namespace {

bool isValidType(std::string_view t) {
    return t == "P" || t == "S" || t == "I";
}

bool isIncomeStatement(const Accounts& a) {
    return a.Type == "ISR" || a.Type == "ISE";
}

// An account by id: nothing when there is none, the database error else.
db::Result<std::optional<Accounts>> findAccount(db::Conn& c, int64_t id) {
    return db::find<Accounts>(c, id);
}

struct ItemResource {
    using Record = Item;
    static constexpr std::string_view path = "/items";
    static constexpr auto checks_rights = crud::Get | crud::Create | crud::Update | crud::Delete;

    static db::Status validate(crud::Call& call, Item& item) { return items_detail::Rules(call.c, item); }

    // A stored item and a read by id answer with the three accounts, the
    // unit and the product group.
    static db::Status shape(crud::Call& call, Item& item) {
        std::vector<Item> one{std::move(item)};
        items_detail::LoadReferences(call.c, one, true);
        item = std::move(one.front());
        return {};
    }

    // The item's movements go with it, in the deletion's own transaction,
    // after what its outs consumed went back to the cost layers.
    static db::Status on_delete(crud::Call& call, const Item& item) {
        return DeleteStockMovements(call.c, {.ItemID = item.ID});
    }

    static void status(db::Database& database) { Item::CheckStatus(database); }
};

using Resource = crud::Resource<ItemResource>;

}  // namespace

namespace items_detail {

db::Status Rules(db::Conn& c, Item& item) {
    if (item.Name.empty()) return crud::Fail("Item name is mandatory");
    if (!item.SKU.empty()) {
        auto n = TRY(db::count<Item>(c, "sku = ? AND id <> ?", item.SKU, item.ID));
        if (n > 0) return crud::Fail("Item with code " + item.SKU + " already exist");
    }
    if (!isValidType(item.Type))
        return crud::Fail("Item type must be P - product, S - service, I - inventory item");

    // An account deleted since it was picked is named, as a document's save
    // names it; an id no account ever had is invalid.
    auto invalid = [&](std::string_view key, std::string_view text) -> db::Status {
        TRY(document::CheckSavedLink(c, item, key));
        return crud::Fail(text);
    };
    item.SalesAccount = {};
    if (item.SalesAccountID == 0) return crud::Fail("Sales account is mandatory");
    if (item.SalesAccountID > 0) {
        auto a = findAccount(c, item.SalesAccountID);
        if (!a || !*a) return invalid("sales_account_id", "Sales account is invalid");
        item.SalesAccount = std::move(**a);
    }
    if (!isIncomeStatement(item.SalesAccount))
        return crud::Fail("Sales account can be only revenue or expence account");

    item.PurchaseAccount = {};
    if (item.PurchaseAccountID == 0) return crud::Fail("Purchase account is mandatory");
    if (item.PurchaseAccountID > 0) {
        auto a = TRY(findAccount(c, item.PurchaseAccountID));
        if (!a) return invalid("purchase_account_id", "Purchase account is invalid");
        item.PurchaseAccount = std::move(*a);
    }
    if (!isIncomeStatement(item.PurchaseAccount))
        return crud::Fail("Purchase account can be only revenue or expence account");

    item.InventoryAccount = {};
    if (item.Type == "I") {
        if (item.InventoryAccountID == 0) return crud::Fail("Inventory account is mandatory");
        auto a = item.InventoryAccountID > 0 ? TRY(findAccount(c, item.InventoryAccountID))
                                             : std::optional<Accounts>();
        if (!a) return invalid("inventory_account_id", "Inventory account is invalid");
        item.InventoryAccount = std::move(*a);
    } else {
        item.InventoryAccountID = 0;
    }
    // Documents take their prices from here: keep them within what a row may hold.
    TRY(helpers::CheckAmount("price", item.Price));
    TRY(helpers::CheckAmount("purchase_price", item.PurchasePrice));
    return {};
}

}  // namespace items_detail

db::Result<Item> GetItemByID(db::Conn& c, int64_t id) {
    return crud::Load<Item>(c, id, "Item not found");
}

void Item::CheckStatus(db::Database& database) {
    auto n = database.read([](db::Conn& c) { return db::count<Item>(c); });
    if (!n) return;
    if (*n > 0)
        helpers::AddNotification("wizard_item", "SUCCESS", "item", "Item", "Item is good",
                                 std::string("wizard"));
    else
        helpers::AddNotification("wizard_item", "ERROR", "item", "Item", "No items", std::string("wizard"));
}

void Item::Handler(api::Router& r) {
    items_detail::RouteList(r);
    r.post("/items", &Resource::create);
    crud::RouteOn<ItemResource, crud::Action::Create, items_detail::ImportFile>(r, "POST", "/items/import");
    r.get_reading("/items/{id:[0-9]+}", &Resource::get);
    r.put("/items/{id:[0-9]+}", &Resource::update);
    r.del("/items/{id:[0-9]+}", &Resource::delete_);
    items_detail::RoutePicker(r);
}

}  // namespace tolva::services
