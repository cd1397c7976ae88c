// The routes of the three inventory reports: GET /inventoryreport (stock and
// value at a date), GET /inventorymovement and GET /costofgoods (a period).
// Each asks the V right of its own entity, whatever the caller's role, and
// reads in one transaction; the computations are in their own files.
#include <charconv>

#include "api/helpers/dates.h"
#include "api/services/crud.h"
#include "api/services/inventory/inventory_lines.h"
#include "api/services/inventory/inventory_reports.h"

namespace tolva::services {
namespace {

using inventory_lines::ReadPeriod;

// A warehouse id; anything but a number above 0 means every warehouse.
int64_t warehouseOf(const std::string& text) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || v < 1) return 0;
    return v;
}

// The stock at `date` (today when absent).
db::Result<std::vector<InventoryReport>> stockAt(crud::Call& call) {
    std::string date = call.req.query_value("date");
    date = date.empty() ? helpers::GetCurrentDate() : TRY(helpers::GetISO8601Date(date));
    return ComputeInventoryReport(call.c, date, warehouseOf(call.req.query_value("warehouse_id")));
}

// A report of the request's period.
template <class T, db::Result<std::vector<T>> (*Compute)(db::Conn&, const InventoryPeriod&)>
db::Result<std::vector<T>> ofPeriod(crud::Call& call) {
    return Compute(call.c, TRY(ReadPeriod(call.req)));
}

}  // namespace

void InventoryReport::Handler(api::Router& r) {
    crud::Route<crud::Report<"/inventoryreport">, crud::Action::List, stockAt>(r, "GET", "/inventoryreport",
                                                                               api::Effect::Reads);
}

void InventoryMovement::Handler(api::Router& r) {
    crud::Route<crud::Report<"/inventorymovement">, crud::Action::List,
                ofPeriod<InventoryMovement, ComputeInventoryMovement>>(r, "GET", "/inventorymovement",
                                                                       api::Effect::Reads);
}

void CostOfGoodsSold::Handler(api::Router& r) {
    crud::Route<crud::Report<"/costofgoods">, crud::Action::List,
                ofPeriod<CostOfGoodsSold, ComputeCostOfGoodsSold>>(r, "GET", "/costofgoods",
                                                                   api::Effect::Reads);
}

}  // namespace tolva::services
