// The inventory report: each inventory item's stock and its value at a date,
// for every warehouse or one. Ins are valued at their own prices; outs of
// sales at their first-in-first-out cost when the ledger costed them whole,
// else at the average price of the ins.
#include <unordered_map>

#include "api/db/record_impl.h"
#include "api/db/try.h"
#include "api/services/inventory/inventory_lines.h"
#include "api/services/inventory/inventory_reports.h"

namespace tolva::services {
namespace {

using namespace inventory_lines;

struct Row {
    InventoryReport report;
    Fixed quantity = 0, value = 0;  // millionths, cents
    double average = 0;
};

}  // namespace

db::Result<std::vector<InventoryReport>> ComputeInventoryReport(db::Conn& c, const std::string& date,
                                                                int64_t warehouse) {
    using namespace inventory_lines;
    auto items = LoadItems(c, 0);
    if (!items) return std::unexpected(items.error());
    std::vector<Row> rows;
    std::unordered_map<int64_t, size_t> at;
    for (auto& it : *items) {
        at.emplace(it.id, rows.size());
        rows.push_back({{.ItemID = it.id,
                         .ItemName = std::move(it.name),
                         .Deleted = it.deleted,
                         .ItemCode = std::move(it.sku)}});
    }
    if (rows.empty()) return std::vector<InventoryReport>{};
    auto ledger = Valuation::Load(c, date, 0);
    if (!ledger) return std::unexpected(ledger.error());

    const Scope scope{.to = date, .warehouse_id = warehouse};
    auto move = [&](int64_t item, double quantity, Fixed value) {
        auto i = at.find(item);
        if (i == at.end()) return;
        rows[i->second].quantity += ToMicro(quantity);
        rows[i->second].value += value;
    };
    auto sales = [&](const Line& l, std::optional<Fixed> cost) {
        auto i = at.find(l.item_id);
        if (i == at.end()) return;
        move(l.item_id, -l.quantity, -cost.value_or(ToCents(rows[i->second].average * l.quantity)));
    };
    auto average = [&] {
        for (auto& r : rows) r.average = r.quantity > 0 ? FromCents(r.value) / FromMicro(r.quantity) : 0;
    };
    TRY(Walk(c, *ledger, scope, {.move = move, .sales = sales, .average = average}));

    std::vector<InventoryReport> out;
    for (auto& r : rows) {
        if (r.quantity <= 0) continue;
        r.report.Quantity = FromMicro(r.quantity);
        r.report.Inmoney = FromCents(r.value);
        out.push_back(std::move(r.report));
    }
    return out;
}

}  // namespace tolva::services
