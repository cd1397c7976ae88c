// Product groups: routes under /productgroup. A group may name the warehouse
// in which its items' stock moves when a document names none.
#include <unordered_map>

#include "api/services/crud.h"
#include "api/services/sales/product_group_record.h"

namespace tolva::services {
namespace {

// The live warehouse with that id, if any.
db::Result<std::optional<Warehouses>> findWarehouse(db::Conn& c, int64_t id) {
    return db::find<Warehouses>(c, id);
}

db::Result<std::vector<ProductGroup>> listGroups(db::Conn& c) {
    auto groups = TRY(db::select<ProductGroup>(c, "ORDER BY name"));
    std::unordered_map<int64_t, Warehouses> by_id;
    for (auto& w : TRY(db::select<Warehouses>(c))) by_id.emplace(w.ID, std::move(w));
    for (auto& g : groups)
        if (auto it = by_id.find(g.WarehouseID); it != by_id.end()) g.Warehouse = it->second;
    return groups;
}

struct ProductGroupResource {
    using Record = ProductGroup;
    static constexpr std::string_view path = "/productgroup";
    static constexpr std::string_view not_found = "Product group not found";
    static constexpr bool checks_rights = true;

    static db::Result<std::vector<ProductGroup>> list(crud::Call& call) { return listGroups(call.c); }

    static db::Status validate(crud::Call& call, ProductGroup& g) {
        if (g.Name.empty()) return crud::Fail("Product group name is required");
        g.Warehouse = {};
        if (g.WarehouseID > 0) {
            auto w = TRY(findWarehouse(call.c, g.WarehouseID));
            if (!w) return crud::Fail("Warehouse is invalid");
            g.Warehouse = std::move(*w);
        }
        return {};
    }

    // A stored group is answered with its warehouse; a read by id without it.
    static db::Status shape(crud::Call& call, ProductGroup& g) {
        if (call.action != crud::Action::Create && call.action != crud::Action::Update) return {};
        if (g.WarehouseID > 0)
            if (auto w = TRY(findWarehouse(call.c, g.WarehouseID))) g.Warehouse = std::move(*w);
        return {};
    }
};

}  // namespace

db::Result<ProductGroup> GetProductGroupByID(db::Conn& c, int64_t id) {
    return crud::Load<ProductGroup>(c, id, ProductGroupResource::not_found);
}

void ProductGroup::Handler(api::Router& r) {
    crud::Routes<ProductGroupResource>(r);
}

}  // namespace tolva::services
