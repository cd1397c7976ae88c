// Warehouses: routes under /warehouses. The first warehouse receives the
// whole stock history: its insert rebuilds the stock ledger in the same
// transaction.
#include <unordered_map>

#include "api/services/crud.h"
#include "api/services/inventory/fixed_quantity.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/inventory/warehouses_record.h"

namespace tolva::services {
namespace {

struct WarehouseResource {
    using Record = Warehouses;
    static constexpr std::string_view path = "/warehouses";
    static constexpr bool checks_rights = true;
    static constexpr std::string_view list_where = "ORDER BY name";

    static db::Status validate(crud::Call&, Warehouses& w) {
        if (w.Name.empty()) return crud::Fail("Warehouse name is mandatory");
        return {};
    }

    // Whether this is the first warehouse is decided in the insert's own
    // transaction, so two first warehouses at once cannot both rebuild.
    static db::Status after_write(crud::Call& call, Warehouses& w) {
        if (call.action != crud::Action::Create) return {};
        auto others = TRY(db::count<Warehouses>(call.c, "id <> ?", w.ID));
        if (others == 0) TRY(CreateInitial(call.c, w.ID));
        return {};
    }

    // A warehouse goes once no product group names it and it holds none of
    // any item. Its movements stay: outs are costed across warehouses, so
    // they carry cost layers and costs of the other warehouses' stock, and
    // the reports of past dates read them. The last warehouse stays while
    // any movement exists: the next first warehouse would rebuild the whole
    // ledger over the one kept.
    static db::Status can_delete(crud::Call& call, const Warehouses& w) {
        auto groups = TRY(db::query_one<int64_t>(
            call.c, "SELECT count(*) FROM product_groups WHERE warehouse_id = ? AND " TOLVA_LIVE_ROW, w.ID));
        if (groups.value_or(0) > 0) return crud::Fail("The warehouse is in use in product groups");
        std::unordered_map<int64_t, Fixed> stock;  // by item, in millionths: exact however much it held
        TRY(db::query_each(
            call.c, "SELECT item_id, quantity FROM stock_movements WHERE warehouse_id = ? AND " TOLVA_LIVE_ROW,
            [&](const db::Statement& row) { stock[row.int64(0)] += ToMicro(row.real(1)); }, w.ID));
        for (const auto& [item, quantity] : stock)
            if (quantity != 0) return crud::Fail("There are still products in stock");
        if (TRY(db::count<Warehouses>(call.c, "id <> ?", w.ID)) > 0) return {};
        auto movement = TRY(db::query_one<int64_t>(
            call.c, "SELECT 1 FROM stock_movements WHERE " TOLVA_LIVE_ROW " LIMIT 1"));
        if (movement) return crud::Fail("The last warehouse cannot be deleted while stock movements exist");
        return {};
    }
};

}  // namespace

void Warehouses::Handler(api::Router& r) {
    crud::Routes<WarehouseResource>(r);
}

}  // namespace tolva::services
