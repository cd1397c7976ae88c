// Warehouses: routes under /warehouses. The first warehouse receives the
// whole stock history: its insert rebuilds the stock ledger in the same
// transaction.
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

    // A warehouse goes only while no product group and no live movement
    // names it: its movements carry the stock history and are never removed
    // with it.
    static db::Status can_delete(crud::Call& call, const Warehouses& w) {
        auto groups = TRY(db::query_one<int64_t>(
            call.c, "SELECT count(*) FROM product_groups WHERE warehouse_id = ? AND " TOLVA_LIVE_ROW, w.ID));
        if (groups.value_or(0) > 0) return crud::Fail("The warehouse is in use in product groups");
        int64_t movements = 0;
        Fixed stock = 0;  // millionths, exact however much the warehouse held
        TRY(db::query_each(
            call.c, "SELECT quantity FROM stock_movements WHERE warehouse_id = ? AND " TOLVA_LIVE_ROW,
            [&](const db::Statement& row) {
                ++movements;
                stock += ToMicro(row.real(0));
            },
            w.ID));
        if (stock != 0) return crud::Fail("There are still products in stock");
        if (movements > 0) return crud::Fail("The warehouse has stock movements");
        return {};
    }
};

}  // namespace

void Warehouses::Handler(api::Router& r) {
    crud::Routes<WarehouseResource>(r);
}

}  // namespace tolva::services
