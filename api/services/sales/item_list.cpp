// The catalogue's pages, GET /items; apart from the routes that store items
// (items.cpp) and from the picker (item_picker.cpp), so that no file builds
// the reads of them all.
#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "api/services/crud.h"
#include "api/services/ledger/accounts.h"
#include "api/services/ref_cache.h"
#include "api/services/sales/contacts_internal.h"
#include "api/services/sales/items_internal.h"

namespace tolva::services {
namespace {

constexpr int64_t kPageSize = 100;
constexpr int64_t kMaxPage = 100'000'000;

// The page asked for by `page` (from 1); anything else gives the first.
int64_t pageOf(const api::Request& req) {
    std::string s = req.query_value("page");
    int64_t page = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), page);
    if (ec == std::errc::result_out_of_range && !s.empty() && s.front() != '-') return kMaxPage;
    if (ec != std::errc() || end != s.data() + s.size() || page < 1) return 1;
    return std::min(page, kMaxPage);
}

// The rights of the catalogue's description (items.cpp): a list asks none
// of the route; `list` asks the V right itself.
struct ItemReads {
    static constexpr std::string_view path = "/items";
    static constexpr auto checks_rights = crud::Get | crud::Create | crud::Update | crud::Delete;
};

// The name and the description in any letter case, the code as LIKE has it.
constexpr std::string_view kListMatches =
    "(name_key(name) LIKE ? ESCAPE '\\' OR sku LIKE ? ESCAPE '\\' OR "
    "name_key(description) LIKE ? ESCAPE '\\')";

// Who may not view items sees an empty catalogue (and no pages).
db::Result<crud::Paged<std::vector<Item>>> list(crud::Call& call) {
    crud::Paged<std::vector<Item>> p;
    if (!crud::Right<ItemReads>(call.acc, "V")) return p;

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
    items_detail::LoadReferences(call.c, p.rows, true);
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

}  // namespace

namespace items_detail {

// The three accounts, the unit and (with `group`) the product group.
void LoadReferences(db::Conn& c, std::vector<Item>& items, bool group) {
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

void RouteList(api::Router& r) {
    crud::Route<ItemReads, crud::Action::List, list>(r, "GET", "/items", api::Effect::Reads);
}

}  // namespace items_detail
}  // namespace tolva::services
