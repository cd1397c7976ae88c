// GET /costofgoods: each inventory item's opening stock and value, what came
// in and went out during the period with its value, and the closing stock.
// What went out is valued at its first-in-first-out cost where the ledger
// costed a sales line whole, else at the running average price.
#include <unordered_map>

#include "api/db/record_impl.h"
#include "api/models/api_result.h"
#include "api/router.h"
#include "api/services/inventory/inventory_lines.h"
#include "api/services/inventory/inventory_reports.h"
#include "api/services/request.h"

namespace tolva::services {
namespace {

using namespace inventory_lines;

struct Row {
    CostOfGoodsSold report;
    double average = 0;
};

class Computation {
  public:
    Computation(db::Conn& c, const inventory_lines::Period& p) : c_(c), p_(p) {}

    db::Result<std::vector<CostOfGoodsSold>> Run() {
        auto ledger = Valuation::Load(c_, p_.end, p_.item_id);
        if (!ledger) return std::unexpected(ledger.error());
        ledger_ = std::move(*ledger);
        auto items = LoadItems(c_, p_.item_id);
        if (!items) return std::unexpected(items.error());
        for (auto& it : *items) {
            at_.emplace(it.id, rows_.size());
            rows_.push_back({{.ID = it.id, .Name = std::move(it.name), .Code = std::move(it.sku)}});
        }
        if (rows_.empty()) return std::vector<CostOfGoodsSold>{};
        if (auto s = Opening(); !s) return std::unexpected(s.error());
        if (auto s = PeriodLines(); !s) return std::unexpected(s.error());

        std::vector<CostOfGoodsSold> out;
        for (auto& row : rows_) {
            auto& r = row.report;
            r.Instock = r.InitialBalance + r.QuantityIn - r.QuantityOut;
            // The period's net value in; the opening value is not part of it.
            const double net = r.QuantityInMoney - r.QuantityOutMoney;
            r.Inmoney = net > 0 ? net : 0;
            if (!IsZero(r.InitialBalance) || !IsZero(r.Instock)) out.push_back(std::move(r));
        }
        return out;
    }

  private:
    Row* RowOf(int64_t item) {
        auto i = at_.find(item);
        return i == at_.end() ? nullptr : &rows_[i->second];
    }

    // Adds one line of signed quantity q and value v through `to`.
    using Sink = void (Computation::*)(Row&, double, double);
    void ToOpening(Row& r, double q, double v) {
        r.report.InitialBalance += q;
        r.report.InitialBalanceInMoney += v;
    }
    void ToPeriod(Row& r, double q, double v) {
        if (q > 0) {
            r.report.QuantityIn += q;
            r.report.QuantityInMoney += v;
        } else if (q < 0) {
            r.report.QuantityOut -= q;
            r.report.QuantityOutMoney -= v;
        }
    }

    // The lines of one scope in their order; `average` sets the running
    // average price at its point.
    db::Status Take(const Scope& scope, Sink to, const std::function<void()>& average) {
        auto add = [&](int64_t item, double q, double v) {
            if (Row* r = RowOf(item)) (this->*to)(*r, q, v);
        };
        auto ins = [&](const Line& l) { add(l.item_id, l.quantity, l.quantity * l.price); };
        auto outs = [&](const Line& l) { add(l.item_id, -l.quantity, -l.quantity * l.price); };
        auto waybill = [&](const Line& l) {
            auto s = ledger_.Waybill(l.doc_id, l.item_id, l.quantity);
            const int64_t w = p_.warehouse_id;
            if (w == 0 || s.target == w) add(l.item_id, l.quantity, s.in_value);
            if (w == 0 || (s.source == w && s.target != w)) add(l.item_id, -l.quantity, -s.out_value);
        };
        auto sales = [&](Kind kind) {
            return [&, kind](const Line& l) {
                Row* r = RowOf(l.item_id);
                if (!r) return;
                double cost = ledger_.SalesCost(kind, l.doc_id, l.item_id, l.quantity);
                if (cost == 0) cost = r->average * l.quantity;
                (this->*to)(*r, -l.quantity, -cost);
            };
        };
        if (auto s = Scan(c_, Kind::StockFound, scope, ins); !s) return s;
        if (auto s = Scan(c_, Kind::Purchase, scope, ins); !s) return s;
        if (auto s = Scan(c_, Kind::Waybill, scope, waybill); !s) return s;
        average();
        if (auto s = Scan(c_, Kind::StockMissed, scope, outs); !s) return s;
        if (auto s = Scan(c_, Kind::Invoice, scope, sales(Kind::Invoice)); !s) return s;
        return Scan(c_, Kind::Receipt, scope, sales(Kind::Receipt));
    }

    db::Status Opening() {
        const Scope scope{
            .to = p_.start, .to_inclusive = false, .item_id = p_.item_id, .warehouse_id = p_.warehouse_id};
        auto s = Take(scope, &Computation::ToOpening, [&] {
            for (auto& r : rows_)
                if (r.report.InitialBalance > 0)
                    r.average = r.report.InitialBalanceInMoney / r.report.InitialBalance;
        });
        if (!s) return s;
        for (auto& r : rows_)
            if (r.report.InitialBalance < 0) r.report.InitialBalanceInMoney = 0;
        return {};
    }

    db::Status PeriodLines() {
        const Scope scope{
            .from = p_.start, .to = p_.end, .item_id = p_.item_id, .warehouse_id = p_.warehouse_id};
        return Take(scope, &Computation::ToPeriod, [&] {
            for (auto& r : rows_)
                if (r.report.QuantityIn > r.report.QuantityOut)
                    r.average = r.report.QuantityInMoney / r.report.QuantityIn;
        });
    }

    db::Conn& c_;
    const inventory_lines::Period& p_;
    std::vector<Row> rows_;
    std::unordered_map<int64_t, size_t> at_;
    Valuation ledger_;
};

void list(api::Request& req, api::Response& w) {
    using models::APIResult;
    if (auto e = CanView(req, "CostOfGoodsSold"); !e) return APIResult{}.SetError(w, e.error());
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto period = ReadPeriod(req);
    if (!period) return APIResult{}.SetError(w, period.error());
    auto rows = h->Database->read([&](db::Conn& c) { return ComputeCostOfGoodsSold(c, *period); });
    if (!rows) return APIResult{}.SetError(w, rows.error());
    APIResult{}.SetSuccess(w, *rows);
}

}  // namespace

db::Result<std::vector<CostOfGoodsSold>> ComputeCostOfGoodsSold(db::Conn& c, const InventoryPeriod& p) {
    return Computation(c, p).Run();
}

void CostOfGoodsSold::Handler(api::Router& r) {
    r.get("/costofgoods", list);
}

}  // namespace tolva::services
