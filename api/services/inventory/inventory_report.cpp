// GET /inventoryreport: each inventory item's stock and its value at a date,
// for every warehouse or one. Ins are valued at their own prices; outs of
// sales at their first-in-first-out cost when the ledger costed them whole,
// else at the average price of the ins.
#include <charconv>
#include <unordered_map>

#include "api/db/record_impl.h"
#include "api/helpers/dates.h"
#include "api/models/api_result.h"
#include "api/router.h"
#include "api/services/inventory/inventory_lines.h"
#include "api/services/inventory/inventory_reports.h"
#include "api/services/request.h"

namespace tolva::services {
namespace {

using namespace inventory_lines;

struct Row {
    InventoryReport report;
    Fixed quantity = 0, value = 0;  // millionths, cents
    double average = 0;
};

// A warehouse id; anything but a number above 0 means every warehouse.
int64_t WarehouseOf(const std::string& text) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || v < 1) return 0;
    return v;
}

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
        rows.push_back({{.ItemID = it.id, .ItemName = std::move(it.name), .ItemCode = std::move(it.sku)}});
    }
    if (rows.empty()) return std::vector<InventoryReport>{};
    auto ledger = Valuation::Load(c, date, 0);
    if (!ledger) return std::unexpected(ledger.error());

    const Scope scope{.to = date, .warehouse_id = warehouse};
    auto add = [&](int64_t item, double quantity, Fixed value) {
        auto i = at.find(item);
        if (i == at.end()) return;
        rows[i->second].quantity += ToMicro(quantity);
        rows[i->second].value += value;
    };
    auto ins = [&](const Line& l) { add(l.item_id, l.quantity, ToCents(l.quantity * l.price)); };
    auto outs = [&](const Line& l) { add(l.item_id, -l.quantity, -ToCents(l.quantity * l.price)); };
    auto waybill = [&](const Line& l, const Valuation::Sides& s) {
        if (warehouse == 0) {
            add(l.item_id, -l.quantity, -s.out_value);
            add(l.item_id, l.quantity, s.in_value);
        } else if (s.target == warehouse) {
            add(l.item_id, l.quantity, s.in_value);
        } else if (s.source == warehouse) {
            add(l.item_id, -l.quantity, -s.out_value);
        }
    };
    auto sales = [&](const Line& l, std::optional<Fixed> cost) {
        auto i = at.find(l.item_id);
        if (i == at.end()) return;
        add(l.item_id, -l.quantity, -cost.value_or(ToCents(rows[i->second].average * l.quantity)));
    };

    if (auto s = Scan(c, Kind::StockFound, scope, ins); !s) return std::unexpected(s.error());
    if (auto s = Scan(c, Kind::Purchase, scope, ins); !s) return std::unexpected(s.error());
    if (auto s = ledger->Waybills(c, scope, waybill); !s) return std::unexpected(s.error());
    for (auto& r : rows) r.average = r.quantity > 0 ? FromCents(r.value) / FromMicro(r.quantity) : 0;
    if (auto s = Scan(c, Kind::StockMissed, scope, outs); !s) return std::unexpected(s.error());
    if (auto s = ledger->Sales(c, Kind::Invoice, scope, sales); !s) return std::unexpected(s.error());
    if (auto s = ledger->Sales(c, Kind::Receipt, scope, sales); !s) return std::unexpected(s.error());

    std::vector<InventoryReport> out;
    for (auto& r : rows) {
        if (r.quantity <= 0) continue;
        r.report.Quantity = FromMicro(r.quantity);
        r.report.Inmoney = FromCents(r.value);
        out.push_back(std::move(r.report));
    }
    return out;
}

namespace {

void list(api::Request& req, api::Response& w) {
    using models::APIResult;
    if (auto e = CanView(req); !e) return APIResult{}.SetError(w, e.error());
    auto h = RequestDatabase(req, w);
    if (!h) return;
    std::string date = req.query_value("date");
    if (date.empty()) {
        date = helpers::GetCurrentDate();
    } else {
        auto d = helpers::GetISO8601Date(date);
        if (!d) return APIResult{}.SetError(w, d.error());
        date = std::move(*d);
    }
    const int64_t warehouse = WarehouseOf(req.query_value("warehouse_id"));
    auto rows = h->Database->read([&](db::Conn& c) { return ComputeInventoryReport(c, date, warehouse); });
    if (!rows) return APIResult{}.SetError(w, rows.error());
    APIResult{}.SetSuccess(w, *rows);
}

}  // namespace

void InventoryReport::Handler(api::Router& r) {
    r.get("/inventoryreport", list);
}

}  // namespace tolva::services
