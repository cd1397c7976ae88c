// The cost of goods sold: each inventory item's opening stock and value, what came
// in and went out during the period with its value, and the closing stock.
// What went out is valued at its first-in-first-out cost where the ledger
// costed a sales line whole, else at the running average price.
#include <unordered_map>

#include "api/db/record_impl.h"
#include "api/db/try.h"
#include "api/services/inventory/inventory_lines.h"
#include "api/services/inventory/inventory_reports.h"

namespace tolva::services {
namespace {

using namespace inventory_lines;

// An item's figures: quantities in millionths, values in cents.
struct Row {
    CostOfGoodsSold report;
    Fixed opening = 0, opening_value = 0;
    Fixed in = 0, in_value = 0;
    Fixed out = 0, out_value = 0;  // positive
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
            rows_.push_back({{.ID = it.id,
                              .Name = std::move(it.name),
                              .Deleted = it.deleted,
                              .Code = std::move(it.sku)}});
        }
        if (rows_.empty()) return std::vector<CostOfGoodsSold>{};
        if (auto s = Opening(); !s) return std::unexpected(s.error());
        if (auto s = PeriodLines(); !s) return std::unexpected(s.error());

        std::vector<CostOfGoodsSold> out;
        for (auto& row : rows_) {
            auto& r = row.report;
            const Fixed closing = row.opening + row.in - row.out;
            if (row.opening == 0 && closing == 0) continue;
            r.InitialBalance = FromMicro(row.opening);
            r.InitialBalanceInMoney = FromCents(row.opening_value);
            r.QuantityIn = FromMicro(row.in);
            r.QuantityInMoney = FromCents(row.in_value);
            r.QuantityOut = FromMicro(row.out);
            r.QuantityOutMoney = FromCents(row.out_value);
            r.Instock = FromMicro(closing);
            // The period's net value in; the opening value is not part of it.
            const Fixed net = row.in_value - row.out_value;
            r.Inmoney = net > 0 ? FromCents(net) : 0;
            out.push_back(std::move(r));
        }
        return out;
    }

  private:
    Row* RowOf(int64_t item) {
        auto i = at_.find(item);
        return i == at_.end() ? nullptr : &rows_[i->second];
    }

    // Adds one line of signed quantity q and value v (cents) through `to`.
    using Sink = void (Computation::*)(Row&, double, Fixed);
    void ToOpening(Row& r, double q, Fixed v) {
        r.opening += ToMicro(q);
        r.opening_value += v;
    }
    void ToPeriod(Row& r, double q, Fixed v) {
        const Fixed quantity = ToMicro(q);
        if (quantity > 0) {
            r.in += quantity;
            r.in_value += v;
        } else if (quantity < 0) {
            r.out -= quantity;
            r.out_value -= v;
        }
    }

    // The lines of one scope into `to`; `average` sets the running average
    // price after the waybills.
    db::Status Take(const Scope& scope, Sink to, const std::function<void()>& average) {
        auto move = [&](int64_t item, double q, Fixed v) {
            if (Row* r = RowOf(item)) (this->*to)(*r, q, v);
        };
        auto sales = [&](const Line& l, std::optional<Fixed> cost) {
            Row* r = RowOf(l.item_id);
            if (!r) return;
            (this->*to)(*r, -l.quantity, -cost.value_or(ToCents(r->average * l.quantity)));
        };
        return Walk(c_, ledger_, scope, {.move = move, .sales = sales, .average = average});
    }

    db::Status Opening() {
        TRY(Take(Before(p_), &Computation::ToOpening, [&] {
            for (auto& r : rows_)
                if (r.opening > 0) r.average = FromCents(r.opening_value) / FromMicro(r.opening);
        }));
        for (auto& r : rows_)
            if (r.opening < 0) r.opening_value = 0;
        return {};
    }

    db::Status PeriodLines() {
        return Take(Within(p_), &Computation::ToPeriod, [&] {
            for (auto& r : rows_)
                if (r.in > r.out) r.average = FromCents(r.in_value) / FromMicro(r.in);
        });
    }

    db::Conn& c_;
    const inventory_lines::Period& p_;
    std::vector<Row> rows_;
    std::unordered_map<int64_t, size_t> at_;
    Valuation ledger_;
};

}  // namespace

db::Result<std::vector<CostOfGoodsSold>> ComputeCostOfGoodsSold(db::Conn& c, const InventoryPeriod& p) {
    return Computation(c, p).Run();
}

}  // namespace tolva::services
