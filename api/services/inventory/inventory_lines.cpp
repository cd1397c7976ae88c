/*
 * Reads the lines of confirmed documents that move stock and sets the stock ledger's cost beside
 * them. Scan turns a kind and a scope into one SQL query and hands its rows to a callback.
 * Valuation::Load sums the ledger's movements per document, side and item beforehand, and Sales
 * and Waybills divide those sums among the scanned lines. Walk runs the scans in a fixed order and
 * calls the average callback between them, so that lines coming later can be valued by it.
 */
#include "api/services/inventory/inventory_lines.h"

#include <charconv>
#include <cmath>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/dates.h"

namespace tolva::services::inventory_lines {
namespace {

// Pieces of SQL that Scan pastes into its query, written against the aliases d for the document
// and r for its row. They are literals; what a request supplies goes in as bound arguments.
struct KindSql {
    std::string_view document, rows, link;
    std::string_view status;     // which documents are confirmed
    std::string_view quantity;   // the row's (positive) quantity
    std::string_view price;      // the row's unit price as read
    std::string_view condition;  // on the row
    std::string_view contact;    // the document's contact
    std::string_view movement;   // the ledger's link to the document; empty: no warehouse filter
    std::string_view key;        // after the date, the document's place on every machine alike
};

const KindSql& SqlOf(Kind kind) {
    static const KindSql kinds[] = {
        {"stocktakings", "stocktaking_rows", "stocktaking_id", "d.status = 'C'", "r.stock_in", "r.price",
         "r.stock_in > 0", "0", "stocktaking_id", "d.number"},
        {"purchase_invoices", "purchase_invoice_rows", "purchase_invoice_id", "d.status IN ('O', 'P')",
         "r.quantity", "r.price", "r.item_id > 0", "d.vendor_id", "purchase_invoice_id", "d.uuid"},
        {"waybills", "waybill_rows", "waybill_id", "d.status = 'C'", "r.quantity", "0", "1 = 1", "0", "",
         "d.uuid"},
        {"stocktakings", "stocktaking_rows", "stocktaking_id", "d.status = 'C'", "r.stock_out", "r.price",
         "r.stock_out > 0", "0", "stocktaking_id", "d.number"},
        {"invoices", "invoice_rows", "invoice_id", "d.status IN ('O', 'P')", "r.quantity", "0",
         "r.item_id > 0", "d.customer_id", "invoice_id", "d.uuid"},
        {"sales_receipts", "sales_receipt_rows", "sales_receipt_id", "d.status IN ('O', 'P')", "r.quantity",
         "0", "r.item_id > 0", "d.customer_id", "sales_receipt_id", "d.uuid"},
    };
    // The enumerator's value is the index, so the entries above must stand in the order Kind
    // declares them: a swap would read one kind's lines under another's sign.
    return kinds[static_cast<int>(kind)];
}

// Ledger keys: sales documents, and the two sides of a waybill.
enum KeyKind { kInvoice, kReceipt, kWaybillIn, kWaybillOut };

// Returns 0 for no filter, a positive id as it is, and -1 for the rest: "12x" leaves text over,
// "-5" is not positive and too many digits overflow. As -1 is not 0, the filters still apply and
// find no row, where 0 would have widened the report to everything.
int64_t ParseID(const std::string& text) {
    if (text.empty() || text == "0") return 0;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || v <= 0) return -1;
    return v;
}

}  // namespace

double Cents(double v) {
    return std::round(v * 100) / 100;
}

namespace {

// NaN and infinity have no integer value and converting them is undefined, so they count as 0.
Fixed Scaled(long double v, long double scale) {
    if (!std::isfinite(v)) return 0;
    return static_cast<Fixed>(std::round(v * scale));
}

// The whole cents of `value` (in cents, unrounded) that fall to a line taking
// its document's running quantity from `before` to `after` of `total`: the
// running parts are rounded, so the lines' parts add up to the rounded value.
Fixed Share(long double value, Fixed before, Fixed after, Fixed total) {
    // Rounds the value of the first q units. With 100 cents over 3 equal lines it gives 33, 67 and
    // 100, so the lines get 33, 34 and 33; rounding each line by itself would give 99.
    auto upto = [&](Fixed q) -> Fixed {
        if (q == 0) return 0;
        const long double part =
            q == total ? 1 : static_cast<long double>(q) / static_cast<long double>(total);
        return Scaled(value * part, 1);
    };
    return upto(after) - upto(before);
}

}  // namespace

db::Result<std::vector<Item>> LoadItems(db::Conn& c, int64_t item_id) {
    std::vector<Item> items;
    auto add = [&](const db::Statement& row) {
        items.push_back({row.int64(0), row.text(1), row.text(2), row.real(3), !row.is_null(4)});
    };
    // A deleted item is listed while the stock ledger holds movements of it:
    // one deleted on another machine keeps them, one deleted here took its
    // movements with it.
    constexpr std::string_view base =
        "SELECT id, name, sku, purchase_price, deleted FROM items WHERE type = 'I' AND (" TOLVA_LIVE_ROW
        " OR EXISTS (SELECT 1 FROM stock_movements m WHERE m.item_id = items.id AND " TOLVA_LIVE_ROW_OF(
            "m") "))";
    db::Status st = item_id != 0 ? db::query_each(c, std::string(base) + " AND id = ?", add, item_id)
                                 : db::query_each(c, std::string(base) + " ORDER BY name, id", add);
    if (!st) return std::unexpected(st.error());
    return items;
}

db::Status Scan(db::Conn& c, Kind kind, const Scope& scope, const std::function<void(const Line&)>& fn) {
    const KindSql& k = SqlOf(kind);
    std::string sql = "SELECT d.id, r.item_id, " + std::string(k.quantity) + ", " + std::string(k.price);
    if (scope.details) sql += ", d.status, d.number, d.date, " + std::string(k.contact);
    sql += " FROM " + std::string(k.rows) + " r JOIN " + std::string(k.document) + " d ON d.id = r." +
           std::string(k.link) + " WHERE " TOLVA_LIVE_ROW_OF("d") " AND " + std::string(k.status) + " AND " +
           std::string(k.condition);
    // The placeholders are positional, so a condition and its argument have to be appended
    // together and in the same order.
    db::Values args;
    if (scope.from) {
        sql += " AND d.date >= ?";
        args.emplace_back(*scope.from);
    }
    sql += scope.to_inclusive ? " AND d.date <= ?" : " AND d.date < ?";
    args.emplace_back(scope.to);
    if (scope.item_id != 0) {
        sql += " AND r.item_id = ?";
        args.emplace_back(scope.item_id);
    }
    // Waybills have no link here, so their lines come for any warehouse and the callbacks choose
    // by the sides that Valuation reports.
    if (scope.warehouse_id != 0 && !k.movement.empty()) {
        // A document counts with all its lines when any of its movements is
        // in the warehouse. The link's "> 0" lets the partial index serve.
        const std::string m(k.movement);
        sql += " AND EXISTS (SELECT 1 FROM stock_movements m WHERE m." + m + " > 0 AND m." + m +
               " = d.id AND m.warehouse_id = ? AND " TOLVA_LIVE_ROW_OF("m") ")";
        args.emplace_back(scope.warehouse_id);
    }
    // Lines of one day in the same order on every machine, so that a
    // report's running figures agree line by line.
    sql += " ORDER BY d.date, " + std::string(k.key) + ", d.id, r.id";
    // One Line is refilled for each row, so a callback that keeps it must copy it, as Collect
    // does. Without details the strings stay empty and contact_id stays 0.
    Line line;
    return db::query_each(
        c, sql,
        [&](const db::Statement& row) {
            line.doc_id = row.int64(0);
            line.item_id = row.int64(1);
            line.quantity = row.real(2);
            line.price = row.real(3);
            if (scope.details) {
                line.status = row.text(4);
                line.number = row.text(5);
                line.date = row.text(6);
                line.contact_id = row.int64(7);
            }
            fn(line);
        },
        args);
}

size_t Valuation::KeyHash::operator()(const Key& k) const {
    size_t h = std::hash<int64_t>{}(k.doc);
    h ^= std::hash<int64_t>{}(k.item) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h * 31 + static_cast<size_t>(k.kind);
}

db::Result<Valuation> Valuation::Load(db::Conn& c, const std::string& end, int64_t item_id) {
    Valuation v;
    auto list = GetStockMovements(c, end, item_id > 0 ? item_id : 0);
    if (!list) return std::unexpected(list.error());
    for (const auto& m : *list) {
        // The first positive link decides the key. Movements with none of these links, such as
        // those of purchases and stocktakings, are left out, because such lines are valued at
        // their own price.
        int kind = -1;
        int64_t doc = 0;
        if (m.InvoiceID > 0) {
            kind = kInvoice, doc = m.InvoiceID;
        } else if (m.SalesReceiptID > 0) {
            kind = kReceipt, doc = m.SalesReceiptID;
        } else if (m.WaybillID > 0) {
            kind = m.Quantity > 0 ? kWaybillIn : kWaybillOut, doc = m.WaybillID;
        } else {
            continue;
        }
        Sum& s = v.sums_[Key{kind, doc, m.ItemID}];
        // Quantities are rounded to millionths per movement, so that Sales can compare sums
        // exactly. The value keeps its fractions until Share rounds it, and has the quantity's
        // sign: 3 units out at 2.50 add -750 cents.
        s.quantity += ToMicro(m.Quantity);
        s.value += static_cast<long double>(m.Price) * m.Quantity * 100;
        s.warehouse = m.WarehouseID;
    }
    return v;
}

const Valuation::Sum* Valuation::Find(int kind, int64_t doc, int64_t item) const {
    auto it = sums_.find(Key{kind, doc, item});
    return it == sums_.end() ? nullptr : &it->second;
}

namespace {

// The scope's lines of one kind, kept in scan order, and per document and
// item the quantity of all its lines.
struct Collected {
    struct Running {
        Fixed total = 0, done = 0;
    };
    struct DocItem {
        int64_t doc, item;
        bool operator==(const DocItem&) const = default;
    };
    struct Hash {
        size_t operator()(const DocItem& k) const {
            size_t h = std::hash<int64_t>{}(k.doc);
            return h ^ (std::hash<int64_t>{}(k.item) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
        }
    };
    std::vector<Line> lines;
    std::unordered_map<DocItem, Running, Hash> by_doc;

    Running& Of(const Line& l) { return by_doc[DocItem{l.doc_id, l.item_id}]; }
};

// Reads the scope's lines to the end before any is costed, because even the first line's share
// depends on the total of its document and item. A failed scan therefore ends before any callback
// has run.
db::Result<Collected> Collect(db::Conn& c, Kind kind, const Scope& scope) {
    Collected out;
    auto st = Scan(c, kind, scope, [&](const Line& l) {
        out.lines.push_back(l);
        out.Of(l).total += ToMicro(l.quantity);
    });
    if (!st) return std::unexpected(st.error());
    return out;
}

}  // namespace

db::Status Valuation::Sales(db::Conn& c, Kind kind, const Scope& scope, const SalesFn& fn) const {
    auto got = Collect(c, kind, scope);
    if (!got) return std::unexpected(got.error());
    const int key = kind == Kind::Invoice ? kInvoice : kReceipt;
    for (const Line& l : got->lines) {
        auto& run = got->Of(l);
        const Fixed before = run.done;
        run.done += ToMicro(l.quantity);
        // Outs are negative: they cover the lines when their sum is minus
        // the lines' total.
        const Sum* s = Find(key, l.doc_id, l.item_id);
        // Lines of 2 and 3 units need movements of exactly -5; with -4 the ledger costed a part,
        // and neither line gets a cost. Absent rather than 0 lets the caller choose its own
        // fallback.
        if (!s || run.total == 0 || s->quantity != -run.total || s->value == 0) {
            fn(l, std::nullopt);
            continue;
        }
        // For 1001 cents over those 5 units the first line gets 400 and the second the remaining
        // 601.
        fn(l, Share(-s->value, before, run.done, run.total));
    }
    return {};
}

db::Status Valuation::Waybills(db::Conn& c, const Scope& scope, const WaybillFn& fn) const {
    auto got = Collect(c, Kind::Waybill, scope);
    if (!got) return std::unexpected(got.error());
    for (const Line& l : got->lines) {
        auto& run = got->Of(l);
        const Fixed before = run.done;
        run.done += ToMicro(l.quantity);
        // Both sides are looked up independently; one that the ledger does not hold keeps
        // warehouse 0 and cost 0, and the line is still passed on.
        Sides sides;
        if (const Sum* in = Find(kWaybillIn, l.doc_id, l.item_id); in && in->quantity > 0) {
            sides.target = in->warehouse;
            sides.in_value = Share(in->value, before, run.done, in->quantity);
        }
        if (const Sum* out = Find(kWaybillOut, l.doc_id, l.item_id); out && out->quantity < 0) {
            sides.source = out->warehouse;
            sides.out_value = Share(-out->value, before, run.done, -out->quantity);
        }
        fn(l, sides);
    }
    return {};
}

std::expected<Period, std::string> ReadPeriod(const api::Request& req) {
    Period p;
    // An absent or empty parameter takes the fallback. A date that cannot be converted fails the
    // whole reading, while a bad id does not: it becomes -1.
    auto date = [&](std::string_view name, std::string fallback) -> std::expected<std::string, std::string> {
        auto text = req.query_value(name);
        if (text.empty()) return fallback;
        return helpers::GetISO8601Date(text);
    };
    auto start = date("date_start", helpers::GetFirstDayOfCurrentMonth());
    if (!start) return std::unexpected(start.error());
    auto end = date("date_end", helpers::GetCurrentDate());
    if (!end) return std::unexpected(end.error());
    p.start = std::move(*start);
    p.end = std::move(*end);
    p.item_id = ParseID(req.query_value("item_id"));
    p.warehouse_id = ParseID(req.query_value("warehouse_id"));
    return p;
}

// Leaves out the start day that Within includes, so a document of that day counts in the period
// and not in the opening as well.
Scope Before(const Period& p) {
    return {.to = p.start, .to_inclusive = false, .item_id = p.item_id, .warehouse_id = p.warehouse_id};
}

Scope Within(const Period& p) {
    return {.from = p.start, .to = p.end, .item_id = p.item_id, .warehouse_id = p.warehouse_id};
}

// All three callbacks must be set, since calling an empty std::function throws. Purchases come
// before the waybills and sales because the average is taken from what `move` has received by
// then.
db::Status Walk(db::Conn& c, const Valuation& ledger, const Scope& scope, const Pass& pass) {
    auto ins = [&](const Line& l) { pass.move(l.item_id, l.quantity, ToCents(l.quantity * l.price)); };
    auto outs = [&](const Line& l) { pass.move(l.item_id, -l.quantity, -ToCents(l.quantity * l.price)); };
    auto waybill = [&](const Line& l, const Valuation::Sides& s) {
        const int64_t w = scope.warehouse_id;
        // Without a warehouse both sides are passed, so the quantities cancel out while each
        // carries its own cost.
        if (w == 0 || s.target == w) pass.move(l.item_id, l.quantity, s.in_value);
        if (w == 0 || (s.source == w && s.target != w)) pass.move(l.item_id, -l.quantity, -s.out_value);
    };
    TRY(Scan(c, Kind::StockFound, scope, ins));
    TRY(Scan(c, Kind::Purchase, scope, ins));
    if (pass.at == AverageAt::BeforeWaybills) pass.average();
    TRY(ledger.Waybills(c, scope, waybill));
    if (pass.at == AverageAt::AfterWaybills) pass.average();
    TRY(Scan(c, Kind::StockMissed, scope, outs));
    TRY(ledger.Sales(c, Kind::Invoice, scope, pass.sales));
    return ledger.Sales(c, Kind::Receipt, scope, pass.sales);
}

}  // namespace tolva::services::inventory_lines
