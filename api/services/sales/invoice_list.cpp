// The list of sales invoices: every invoice of a period with its customer,
// warehouse, rows, payments and journal entries (with their lines), each
// row with its item (and the item's unit and accounts), fixed asset,
// accounts and tax; totals rounded as the invoice's own answer rounds them.
//
// The answer is long (about 30 kB an invoice of three rows), so it is
// written straight from the database to the output: invoices are read in
// batches with their payments and entries, each invoice's rows as they are
// written, and what rows name is read
// and encoded once per answer (invoice_list_named.h). A list of more than
// kLongList invoices and rows together is sent while it is written.
#include <algorithm>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/helpers/dates.h"
#include "api/services/listing.h"
#include "api/services/sales/contacts_internal.h"
#include "api/services/sales/invoice_batch.h"
#include "api/services/sales/invoice_list_named.h"
#include "api/services/sales/invoices_internal.h"

namespace tolva::services::invoices_detail {

namespace {

struct ListRoutes {
    static constexpr std::string_view path = "/invoices";
};

// Lists of more invoices and rows together (about a megabyte) are long.
constexpr int64_t kLongList = 100;

// The request's filters as a condition on the invoices table.
struct Filter {
    std::string cond;
    db::Values args;
};

db::Result<Filter> readFilter(const api::Request& req) {
    std::string start = req.query_value("date_start");
    std::string end = req.query_value("date_end");
    if (start.empty()) start = helpers::GetFirstDayOfCurrentMonth();
    if (end.empty()) end = helpers::GetCurrentDate();
    start = TRY(helpers::GetISO8601Date(start));
    end = TRY(helpers::GetISO8601Date(end));
    Filter f{TOLVA_LIVE_ROW " AND (date >= ? AND date <= ?", {start, end}};
    if (std::string s = req.query_value("status"); !s.empty()) {
        f.cond += " AND status = ?";
        f.args.emplace_back(s);
    }
    if (std::string q = req.query_value("q"); !q.empty()) {
        f.cond += " AND number LIKE ? ESCAPE '\\'";
        f.args.emplace_back(contacts_detail::ContainsPattern(q));
    }
    if (std::string cu = req.query_value("customer_id"); !cu.empty() && cu != "0") {
        f.cond += " AND customer_id = ?";
        f.args.emplace_back(cu);
    }
    f.cond += ")";
    return f;
}

// Invoices and rows together that the filter lists.
db::Result<int64_t> countEntries(db::Conn& c, const Filter& f) {
    db::Values twice = f.args;
    twice.insert(twice.end(), f.args.begin(), f.args.end());
    auto n = TRY(db::query_one<int64_t>(c,
                                        "SELECT count(*) + (SELECT count(*) FROM invoice_rows WHERE "
                                        "invoice_id IN (SELECT id FROM invoices WHERE " +
                                            f.cond + ")) FROM invoices WHERE " + f.cond,
                                        twice));
    return n.value_or(0);
}

// The invoice's rows are read as they are written, each into the same
// record: a list of thousands of rows is never held, nor grown by moving.
db::Status writeInvoice(db::Conn& c, ListNamed& named, const InvoiceBatch& b, Invoice& inv, json::Writer& out) {
    RoundInvoiceTotals(inv);
    db::Status read;
    db::write_with(out, inv, [&](std::string_view key, json::Writer& w) {
        if (key == "customer") {
            w.key(key);
            named.customer(w, c, inv.CustomerID);
        } else if (key == "warehouse") {
            w.key(key);
            named.warehouse(w, c, inv.WarehouseID);
        } else if (key == "rows") {
            w.key(key);
            w.begin_array();
            read = db::select_each<InvoiceRow>(
                c, "invoice_id = ? ORDER BY id", [&](const InvoiceRow& row) { named.row(w, c, row); },
                inv.ID);
            w.end_array();
        } else if (key == "payments") {
            w.key(key);
            json::write(w, b.payments(inv.ID));
        } else if (key == "journal_entries") {
            w.key(key);
            json::write(w, b.entries(inv.ID));
        } else {
            return false;
        }
        return true;
    });
    return read;
}

db::Status writeList(db::Conn& c, const Filter& f, json::Writer& out) {
    auto ids = TRY(db::query<int64_t>(
        c, "SELECT id FROM invoices WHERE " + f.cond + " ORDER BY date DESC, number DESC", f.args));
    ListNamed named;
    out.begin_array();
    for (size_t from = 0; from < ids.size(); from += kBatch) {
        auto part = std::span<const int64_t>(ids).subspan(from, std::min(kBatch, ids.size() - from));
        auto batch = TRY(ReadInvoiceBatch(c, part));
        for (auto& inv : batch.invoices) {
            TRY(writeInvoice(c, named, batch, inv, out));
            if (!out.flush_point()) return crud::Fail("The answer could not be sent");
        }
    }
    out.end_array();
    return {};
}

}  // namespace

void List(api::Request& req, api::Response& w) {
    crud::RunListing<ListRoutes>(req, w, [](crud::Call& call) -> db::Result<crud::Listing> {
        Filter f = TRY(readFilter(call.req));
        const int64_t entries = TRY(countEntries(call.c, f));
        return crud::Listing{entries > kLongList, [f = std::move(f)](db::Conn& c, json::Writer& out) {
                                 return writeList(c, f, out);
                             }};
    });
}

}  // namespace tolva::services::invoices_detail
