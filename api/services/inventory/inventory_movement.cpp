// GET /inventorymovement: each inventory item's opening stock and value, the
// period's document lines in date order with the running stock and value
// after each, and the period's totals.
#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "api/db/orm.h"
#include "api/models/api_result.h"
#include "api/router.h"
#include "api/services/inventory/inventory_lines.h"
#include "api/services/inventory/inventory_reports.h"
#include "api/services/request.h"

namespace tolva::services {
namespace {

using namespace inventory_lines;

struct Row {
    InventoryMovement report;
    double average = 0;
};

class Computation {
  public:
    Computation(db::Conn& c, const Period& p) : c_(c), p_(p) {}

    db::Result<std::vector<InventoryMovement>> Run() {
        auto items = LoadItems(c_, p_.item_id);
        if (!items) return std::unexpected(items.error());
        for (auto& it : *items) {
            at_.emplace(it.id, rows_.size());
            rows_.push_back({{.ItemID = it.id,
                              .ItemName = std::move(it.name),
                              .ItemCode = std::move(it.sku),
                              .PurchasePrice = it.purchase_price,
                              .InitialDate = p_.start}});
        }
        if (rows_.empty()) return std::vector<InventoryMovement>{};
        auto ledger = Valuation::Load(c_, p_.end, p_.item_id);
        if (!ledger) return std::unexpected(ledger.error());
        ledger_ = std::move(*ledger);
        if (auto s = Opening(); !s) return std::unexpected(s.error());
        if (auto s = Contacts(); !s) return std::unexpected(s.error());
        if (auto s = Lines(); !s) return std::unexpected(s.error());

        std::vector<InventoryMovement> out;
        for (auto& row : rows_) {
            auto& r = row.report;
            auto& lines = r.Documents.items;
            std::ranges::stable_sort(lines, {}, &InventoryDocument::Date);
            double stock = r.InitialBalance, value = r.InitialMoney;
            for (auto& l : lines) {
                if (l.Quantityout > 0) {
                    value -= l.Salestotal;
                    l.Inmoney = value;
                } else if (l.Quantityin > 0) {
                    value += l.Purchasetotal;
                    l.Inmoney = value;
                }
                stock += l.Quantityin - l.Quantityout;
                l.Instock = stock;
                r.QuantityInTotal += l.Quantityin;
                r.QuantityInMoneyTotal += l.Purchasetotal;
                r.QuantityOutTotal += l.Quantityout;
                r.QuantityOutMoneyTotal += l.Salestotal;
            }
            r.Instock = stock;
            r.Inmoney = value;
            if (!IsZero(r.InitialBalance) || !lines.empty()) out.push_back(std::move(r));
        }
        return out;
    }

  private:
    Row* RowOf(int64_t item) {
        auto i = at_.find(item);
        return i == at_.end() ? nullptr : &rows_[i->second];
    }

    // The cost of a sales line from the ledger, as a unit price; 0 when the
    // ledger has not costed it whole.
    double SalesUnitCost(Kind kind, const Line& l) const {
        if (l.quantity == 0) return 0;
        return ledger_.SalesCost(kind, l.doc_id, l.item_id, l.quantity) / l.quantity;
    }

    db::Status Opening() {
        const Scope scope{
            .to = p_.start, .to_inclusive = false, .item_id = p_.item_id, .warehouse_id = p_.warehouse_id};
        // A line's value; one of exactly 0 takes the running average.
        auto add = [&](int64_t item, double quantity, double value) {
            Row* r = RowOf(item);
            if (!r) return;
            if (value == 0) value = r->average * quantity;
            r->report.InitialBalance += quantity;
            r->report.InitialMoney += value;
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
                add(l.item_id, -l.quantity, -ledger_.SalesCost(kind, l.doc_id, l.item_id, l.quantity));
            };
        };
        if (auto s = Scan(c_, Kind::StockFound, scope, ins); !s) return s;
        if (auto s = Scan(c_, Kind::Purchase, scope, ins); !s) return s;
        for (auto& r : rows_)
            r.average = r.report.InitialBalance > 0 ? r.report.InitialMoney / r.report.InitialBalance : 0;
        if (auto s = Scan(c_, Kind::Waybill, scope, waybill); !s) return s;
        if (auto s = Scan(c_, Kind::StockMissed, scope, outs); !s) return s;
        if (auto s = Scan(c_, Kind::Invoice, scope, sales(Kind::Invoice)); !s) return s;
        if (auto s = Scan(c_, Kind::Receipt, scope, sales(Kind::Receipt)); !s) return s;
        for (auto& r : rows_)
            if (r.report.InitialBalance < 0) r.report.InitialMoney = 0;
        return {};
    }

    db::Status Contacts() {
        auto exists = db::table_exists(c_, "contacts");
        if (!exists) return std::unexpected(exists.error());
        if (!*exists) return {};
        return db::query_each(c_,
                              "SELECT id, name, first_name, last_name FROM contacts WHERE deleted IS NULL",
                              [&](const db::Statement& row) {
                                  std::string name = row.text(1);
                                  if (name.empty() && !row.text_view(2).empty())
                                      name = row.text(2) + " " + row.text(3);
                                  names_.emplace(row.int64(0), std::move(name));
                              });
    }

    // Appends one line of the period at unit price p, signed quantity q.
    void Append(const Line& l, std::string_view type, double q, double p) {
        Row* r = RowOf(l.item_id);
        if (!r) return;
        InventoryDocument d{.DocID = l.doc_id,
                            .Number = l.number,
                            .Date = l.date,
                            .Type = std::string(type),
                            .Status = l.status,
                            .ContactID = l.contact_id};
        if (auto n = names_.find(l.contact_id); l.contact_id != 0 && n != names_.end())
            d.ContactName = n->second;
        char price[48];
        std::snprintf(price, sizeof price, "%.2f", Cents(p));
        d.ItemPrice = price;
        if (q > 0) {
            d.Quantityin = q;
            d.Purchaseprice = Cents(p);
            d.Purchasetotal = Cents(p * q);
        } else if (q < 0) {
            d.Quantityout = -q;
            d.Salesprice = Cents(p);
            d.Salestotal = Cents(-q * p);
        }
        r->report.Documents.items.push_back(std::move(d));
    }

    db::Status Lines() {
        const Scope scope{.from = p_.start,
                          .to = p_.end,
                          .item_id = p_.item_id,
                          .warehouse_id = p_.warehouse_id,
                          .details = true};
        auto ins = [&](std::string_view type) {
            return [&, type](const Line& l) { Append(l, type, l.quantity, l.price); };
        };
        auto waybill = [&](const Line& l) {
            auto s = ledger_.Waybill(l.doc_id, l.item_id, l.quantity);
            const int64_t w = p_.warehouse_id;
            const double q = l.quantity;
            if (q == 0) return;
            if (w == 0 || (s.source == w && s.target != w)) Append(l, "WAYBILL", -q, s.out_value / q);
            if (w == 0 || s.target == w) Append(l, "WAYBILL", q, s.in_value / q);
        };
        auto sales = [&](Kind kind, std::string_view type) {
            return [&, kind, type](const Line& l) {
                Row* r = RowOf(l.item_id);
                if (!r) return;
                double p = SalesUnitCost(kind, l);
                if (p == 0) p = r->average;
                Append(l, type, -l.quantity, p);
            };
        };
        if (auto s = Scan(c_, Kind::StockFound, scope, ins("STOCKTAKING")); !s) return s;
        if (auto s = Scan(c_, Kind::Purchase, scope, ins("PURCHASE")); !s) return s;
        for (auto& row : rows_) {
            double q = row.report.InitialBalance, v = row.report.InitialMoney;
            for (const auto& d : row.report.Documents.items) {
                q += d.Quantityin;
                v += d.Purchasetotal;
            }
            if (q > 0) row.average = v / q;
        }
        if (auto s = Scan(c_, Kind::Waybill, scope, waybill); !s) return s;
        if (auto s = Scan(c_, Kind::StockMissed, scope,
                          [&](const Line& l) { Append(l, "STOCKTAKING", -l.quantity, l.price); });
            !s)
            return s;
        if (auto s = Scan(c_, Kind::Invoice, scope, sales(Kind::Invoice, "INVOICE")); !s) return s;
        return Scan(c_, Kind::Receipt, scope, sales(Kind::Receipt, "RECEIPT"));
    }

    db::Conn& c_;
    const Period& p_;
    std::vector<Row> rows_;
    std::unordered_map<int64_t, size_t> at_;
    Valuation ledger_;
    std::unordered_map<int64_t, std::string> names_;
};

void list(api::Request& req, api::Response& w) {
    using models::APIResult;
    if (auto e = CanView(req, "InventoryMovement"); !e) return APIResult{}.SetError(w, e.error());
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto period = ReadPeriod(req);
    if (!period) return APIResult{}.SetError(w, period.error());
    auto rows = h->Database->read([&](db::Conn& c) { return ComputeInventoryMovement(c, *period); });
    if (!rows) return APIResult{}.SetError(w, rows.error());
    APIResult{}.SetSuccess(w, *rows);
}

}  // namespace

db::Result<std::vector<InventoryMovement>> ComputeInventoryMovement(db::Conn& c, const InventoryPeriod& p) {
    return Computation(c, p).Run();
}

void InventoryMovement::Handler(api::Router& r) {
    r.get("/inventorymovement", list);
}

}  // namespace tolva::services
