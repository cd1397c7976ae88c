// The item catalogue: routes under /items and the picker /item that offers
// items and then fixed assets to the document pages.
#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <variant>

#include "api/xlsx/excel.h"
#include "api/helpers/money.h"
#include "api/helpers/notifications.h"
#include "api/services/crud.h"
#include "api/services/inventory/fixed_assets_record.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/ledger/accounts.h"
#include "api/services/sales/contacts_internal.h"
#include "api/services/sales/items_internal.h"

namespace tolva::services {

// One entry of the picker: an item or a fixed asset.
struct ItemObj {
    int64_t ID = 0;
    std::string Name;
    std::string Type;  // "PRODUCT", "SERVICE", "STOCK ITEM" or "FIXED ASSET"
    std::string Code;
    std::variant<Item, FixedAssets> Data;
};

}  // namespace tolva::services

template <>
struct tolva::json::Codec<tolva::services::ItemObj> {
    static void write(Writer& w, const tolva::services::ItemObj& v) {
        w.begin_object();
        w.key("id");
        w.integer(v.ID);
        w.key("name");
        w.string(v.Name);
        w.key("type");
        w.string(v.Type);
        w.key("code");
        w.string(v.Code);
        w.key("item");
        std::visit([&](const auto& data) { json::write(w, data); }, v.Data);
        w.end_object();
    }
};

namespace tolva::services {
namespace {

constexpr int64_t kPageSize = 100;
constexpr int64_t kMaxPage = 100'000'000;

// Reads each referenced record once per request; a reference that cannot be
// read stays empty.
template <class T>
class RefCache {
  public:
    const T& get(db::Conn& c, int64_t id) {
        auto it = cache_.find(id);
        if (it == cache_.end()) {
            auto found = db::find<T>(c, id);
            it = cache_.emplace(id, found && *found ? std::move(**found) : T{}).first;
        }
        return it->second;
    }

  private:
    std::unordered_map<int64_t, T> cache_;
};

// The three accounts, the unit and (with `group`) the product group.
void loadReferences(db::Conn& c, std::vector<Item>& items, bool group) {
    RefCache<Accounts> accounts;
    RefCache<Unit> units;
    RefCache<ProductGroup> groups;
    for (auto& it : items) {
        if (it.SalesAccountID > 0) it.SalesAccount = accounts.get(c, it.SalesAccountID);
        if (it.PurchaseAccountID > 0) it.PurchaseAccount = accounts.get(c, it.PurchaseAccountID);
        if (it.InventoryAccountID > 0) it.InventoryAccount = accounts.get(c, it.InventoryAccountID);
        if (it.UnitID > 0) it.Unit = units.get(c, it.UnitID);
        if (group && it.ProductGroupID > 0) it.ProductGroup = groups.get(c, it.ProductGroupID);
    }
}

// The page asked for by `page` (from 1); anything else gives the first.
int64_t pageOf(const api::Request& req) {
    std::string s = req.query_value("page");
    int64_t page = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), page);
    if (ec == std::errc::result_out_of_range && !s.empty() && s.front() != '-') return kMaxPage;
    if (ec != std::errc() || end != s.data() + s.size() || page < 1) return 1;
    return std::min(page, kMaxPage);
}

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
        loadReferences(call.c, one, true);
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

// The name and the description in any letter case, the code as LIKE has it.
constexpr std::string_view kListMatches =
    "(name_key(name) LIKE ? ESCAPE '\\' OR sku LIKE ? ESCAPE '\\' OR "
    "name_key(description) LIKE ? ESCAPE '\\')";

// Who may not view items sees an empty catalogue (and no pages).
db::Result<crud::Paged<std::vector<Item>>> list(crud::Call& call) {
    crud::Paged<std::vector<Item>> p;
    if (!crud::Right<ItemResource>(call.acc, "V")) return p;

    std::string cond;
    db::Values args;
    if (std::string q = call.req.query_value("q"); !q.empty()) {
        cond = kListMatches;
        const std::string name = contacts_detail::NameContainsPattern(q);
        args = {name, contacts_detail::ContainsPattern(q), name};
    }
    if (std::string g = call.req.query_value("productGroupID"); !g.empty() && g != "0") {
        if (!cond.empty()) cond += " AND ";
        cond += "product_group_id = ?";
        args.emplace_back(g);
    }
    const int64_t page = pageOf(call.req);
    const int64_t n = TRY(db::count<Item>(call.c, cond, args));
    p.total_pages = std::max<int64_t>(1, (n + kPageSize - 1) / kPageSize);
    db::Values paged = args;
    paged.insert(paged.end(), {kPageSize, (page - 1) * kPageSize});
    p.rows = TRY(db::select<Item>(call.c, cond + " ORDER BY name, id LIMIT ? OFFSET ?", paged));
    loadReferences(call.c, p.rows, true);
    // The taxes with their total rate; without them the list still answers.
    if (auto taxes = db::select<Tax>(call.c)) {
        std::unordered_map<int64_t, Tax> by_id;
        for (auto& t : *taxes) {
            t.GetTaxRate();
            by_id.emplace(t.ID, std::move(t));
        }
        for (auto& it : p.rows)
            if (auto f = by_id.find(it.VatrateID); f != by_id.end()) it.Vatrate = f->second;
    }
    return p;
}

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
    loadReferences(c, items, false);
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

db::Status Rules(db::Conn& c, Item& item) {
    if (item.Name.empty()) return crud::Fail("Item name is mandatory");
    if (!item.SKU.empty()) {
        auto n = TRY(db::count<Item>(c, "sku = ? AND id <> ?", item.SKU, item.ID));
        if (n > 0) return crud::Fail("Item with code " + item.SKU + " already exist");
    }
    if (!isValidType(item.Type))
        return crud::Fail("Item type must be P - product, S - service, I - inventory item");

    item.SalesAccount = {};
    if (item.SalesAccountID == 0) return crud::Fail("Sales account is mandatory");
    if (item.SalesAccountID > 0) {
        auto a = findAccount(c, item.SalesAccountID);
        if (!a || !*a) return crud::Fail("Sales account is invalid");
        item.SalesAccount = std::move(**a);
    }
    if (!isIncomeStatement(item.SalesAccount))
        return crud::Fail("Sales account can be only revenue or expence account");

    item.PurchaseAccount = {};
    if (item.PurchaseAccountID == 0) return crud::Fail("Purchase account is mandatory");
    if (item.PurchaseAccountID > 0) {
        auto a = TRY(findAccount(c, item.PurchaseAccountID));
        if (!a) return crud::Fail("Purchase account is invalid");
        item.PurchaseAccount = std::move(*a);
    }
    if (!isIncomeStatement(item.PurchaseAccount))
        return crud::Fail("Purchase account can be only revenue or expence account");

    item.InventoryAccount = {};
    if (item.Type == "I") {
        if (item.InventoryAccountID == 0) return crud::Fail("Inventory account is mandatory");
        auto a = item.InventoryAccountID > 0 ? TRY(findAccount(c, item.InventoryAccountID))
                                             : std::optional<Accounts>();
        if (!a) return crud::Fail("Inventory account is invalid");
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
    crud::Route<ItemResource, crud::Action::List, list>(r, "GET", "/items");
    r.post("/items", &Resource::create);
    crud::RouteOn<ItemResource, crud::Action::Create, items_detail::ImportFile>(r, "POST", "/items/import");
    r.get("/items/{id:[0-9]+}", &Resource::get);
    r.put("/items/{id:[0-9]+}", &Resource::update);
    r.del("/items/{id:[0-9]+}", &Resource::delete_);
    crud::Route<ItemResource, crud::Action::List, getItem>(r, "GET", "/item");
}

}  // namespace tolva::services
