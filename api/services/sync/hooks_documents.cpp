// The rows of the seven documents: they have no identity on the service and
// travel inside their document; a received document replaces its rows.
#include <array>
#include <map>

#include "api/db/orm.h"
#include "api/helpers/json.h"
#include "api/helpers/nlohmann_json.h"
#include "api/services/sync/hooks_impl.h"

namespace tolva::services::syncrec {
namespace {

// Handles the rows of document services in both directions, driven by one table that names each
// document's row type, JSON key and parent column. Going up, WriteRowsUp reads the stored rows,
// translates their references and writes them as an array inside the document. Coming down,
// DecodeRows and TranslateRowsDown prepare the received rows, RowsHeld tells whether the stored
// ones already match, and if not, DeleteRows and then InsertRows replace them. Rows are compared
// and sent with id and parent at 0, so local ids never make a difference.
struct DocumentLine {
    std::string_view document, row, key, parent;
    bool untranslated_when_deleted = false;
};

constexpr std::array<DocumentLine, 7> kDocuments = {{
    {"ExpenseReport", "ExpenseReportRow", "rows", "expense_report_id"},
    {"Invoice", "InvoiceRow", "rows", "invoice_id"},
    {"JournalEntry", "JournalEntryAccounts", "accounts", "journal_entry_id", true},
    {"PurchaseInvoice", "PurchaseInvoiceRow", "rows", "purchase_invoice_id"},
    {"SalesReceipt", "SalesReceiptRow", "rows", "sales_receipt_id"},
    {"Stocktaking", "StocktakingRow", "rows", "stocktaking_id"},
    {"Waybill", "WaybillRow", "rows", "waybill_id"},
}};

// Built once, on the first call. A row type without a Shape is skipped, so its document then looks
// like a service without rows.
const std::map<std::string_view, RowsOf>& Documents() {
    static const std::map<std::string_view, RowsOf> docs = [] {
        std::map<std::string_view, RowsOf> m;
        for (const auto& d : kDocuments) {
            const Shape* row = ShapeOf(d.row);
            if (!row) continue;
            RowsOf r;
            r.row = row;
            r.key = d.key;
            r.parent_col = row->column(d.parent);
            r.untranslated_when_deleted = d.untranslated_when_deleted;
            // The order by id matters: RowsHeld compares by position, and the rows go up in this
            // order.
            r.select = row->select + " WHERE " + db::quote_ident(d.parent) + " = ? ORDER BY \"id\"";
            r.remove = "DELETE FROM " + row->quoted + " WHERE " + db::quote_ident(d.parent) + " = ?";
            m.emplace(d.document, std::move(r));
        }
        return m;
    }();
    return docs;
}

}  // namespace

// The pointer leads into the static map, so callers may keep it and must not free it.
const RowsOf* DocumentRowsOf(std::string_view service) {
    const auto& m = Documents();
    auto it = m.find(service);
    return it == m.end() ? nullptr : &it->second;
}

namespace {

// Reads each row of `document` and hands it over.
template <class Each>
db::Status EachRow(db::Conn& c, const RowsOf& rows, int64_t document, Each&& each) {
    auto st = c.cached(rows.select);
    if (!st) return std::unexpected(st.error());
    if (auto b = (*st)->bind(1, document); !b) return b;
    for (;;) {
        auto row = (*st)->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        // A fresh instance for each row lets the callback move it away, as ReadRows does.
        Instance rec = Make(*rows.row);
        db::read_columns(**st, *rows.row->columns, rec.get());
        each(rec);
    }
    return {};
}

// A row as it travels: without its own local id and its document's.
void Detach(const RowsOf& rows, Instance& rec) {
    SetId(*rows.row, rec.get(), 0);
    SetIntAt(*rows.row, rec.get(), rows.parent_col, 0);
}

}  // namespace

// The caller must have the document's JSON object open in the writer. On a read failure the array
// is left unclosed, so the output is unusable.
db::Status WriteRowsUp(db::Conn& c, Sync& sync, const RowsOf& rows, int64_t document, bool deleted,
                       bool& pending, json::Writer& w) {
    w.key(rows.key);
    w.begin_array();
    auto r = EachRow(c, rows, document, [&](Instance& rec) {
        // A deleted journal entry's rows skip translation and so cannot set pending. The
        // conversion stands before the || so that later rows are still translated once pending is
        // true.
        if (!(deleted && rows.untranslated_when_deleted))
            pending = ConvertDependencies(sync, *rows.row, rec.get(), true).pending || pending;
        Detach(rows, rec);
        db::write_record(w, *rows.row->json, rec.get());
    });
    if (!r) return r;
    w.end_array();
    return {};
}

// A missing or null key means no rows and is no error. When a row fails to decode, the rows before
// it are already in the output.
json::DecodeResult DecodeRows(const RowsOf& rows, const nlohmann::json& document,
                              std::vector<Instance>& out) {
    const nlohmann::json* list = json::find_key(document, rows.key);
    if (!list || list->is_null()) return {};
    if (!list->is_array()) return std::unexpected(json::mismatch(*list, rows.key, "array"));
    for (const auto& j : *list) {
        Instance rec = Make(*rows.row);
        if (auto r = db::read_record(j, *rows.row->received_json, rec.get(), rows.key); !r) return r;
        out.push_back(std::move(rec));
    }
    return {};
}

void TranslateRowsDown(Sync& sync, const RowsOf& rows, std::vector<Instance>& received, bool& missing) {
    for (auto& rec : received) {
        missing = ConvertDependencies(sync, *rows.row, rec.get(), false, true).missing || missing;
        Detach(rows, rec);
    }
}

db::Status DeleteRows(db::Conn& c, const RowsOf& rows, int64_t document) {
    return Run(c, rows.remove, document);
}

db::Status ReadRows(db::Conn& c, const RowsOf& rows, int64_t document, std::vector<Instance>& out) {
    return EachRow(c, rows, document, [&](Instance& rec) {
        Detach(rows, rec);
        out.push_back(std::move(rec));
    });
}

// Changes the received rows in place, giving them the document's local id, so RowsHeld has to
// compare them before this call. Existing rows are not removed here.
db::Status InsertRows(db::Conn& c, const RowsOf& rows, int64_t document, std::vector<Instance>& received) {
    for (auto& rec : received) {
        SetId(*rows.row, rec.get(), 0);
        SetIntAt(*rows.row, rec.get(), rows.parent_col, document);
        auto st = c.cached(rows.row->insert_new);
        if (!st) return std::unexpected(st.error());
        if (auto b = db::bind_insert(**st, *rows.row->columns, rec.get(), false, db::Texts::Received); !b)
            return b;
        if (auto e = (*st)->exec(); !e) return e;
    }
    return {};
}

db::Result<bool> RowsHeld(db::Conn& c, const RowsOf& rows, int64_t document,
                          const std::vector<Instance>& received) {
    const auto& cols = rows.row->columns->columns;
    // A column with an empty JSON key would escape the comparison below, so such a row type counts
    // as different before anything is read.
    for (size_t i = 0; i < cols.size(); ++i)
        if (!cols[i].primary && static_cast<int>(i) != rows.parent_col && cols[i].key.empty()) return false;
    std::vector<Instance> stored;
    if (auto r = ReadRows(c, rows, document, stored); !r) return std::unexpected(r.error());
    if (stored.size() != received.size()) return false;
    // Stored rows A, B against received B, A differ at index 0 and give false, though the counts
    // match.
    for (size_t i = 0; i < stored.size(); ++i) {
        json::Writer a, b;
        db::write_record(a, *rows.row->json, stored[i].get());
        db::write_record(b, *rows.row->json, received[i].get());
        // A row that cannot be written as JSON counts as different, so the rows are replaced
        // rather than wrongly kept.
        if (!a.ok() || !b.ok() || a.str() != b.str()) return false;
    }
    return true;
}

}  // namespace tolva::services::syncrec
