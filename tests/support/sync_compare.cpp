// What the synchronisation tests compare between the two machines: each
// synchronised table's rows named the same way on both (see sync_fixture.h).
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "api/app.h"
#include "api/db/orm.h"
#include "api/models/db.h"
#include "api/services/entity_registry.h"
#include "tests/support/sync_fixture.h"

namespace tolva::test {

namespace {

// The column that ties a document's rows to their document, per row table.
// Every registry line that is not synchronised on its own but belongs to a
// synchronised service must be listed (checked in Content).
const std::map<std::string_view, std::string_view>& RowParents() {
    // Content looks this map up by the registry line's type, not by table name. The value is the
    // column of the row table that holds the parent's local id. The views point at string
    // literals, so they stay valid for the whole process.
    static const std::map<std::string_view, std::string_view> m = {
        {"UserRoles", "user_id"},
        {"JournalEntryAccounts", "journal_entry_id"},
        {"InvoiceRow", "invoice_id"},
        {"PurchaseInvoiceRow", "purchase_invoice_id"},
        {"SalesReceiptRow", "sales_receipt_id"},
        {"WaybillRow", "waybill_id"},
        {"StocktakingRow", "stocktaking_id"},
        {"ExpenseReportRow", "expense_report_id"},
    };
    return m;
}

using Row = std::map<std::string, nlohmann::json>;

// Column names come from the result set, so a column added to a table enters the comparison
// without a change here. An empty table gives an empty vector; a failed prepare or step gives the
// error and no rows.
db::Result<std::vector<Row>> ReadTable(db::Conn& c, std::string_view table) {
    auto st = c.prepare("SELECT * FROM " + db::quote_ident(table) + " ORDER BY id");
    if (!st) return std::unexpected(st.error());
    std::vector<Row> out;
    for (;;) {
        auto more = st->step();
        if (!more) return std::unexpected(more.error());
        // A step that succeeds but holds false marks the end of the rows, which is different from
        // a step that failed.
        if (!*more) break;
        Row row;
        for (int i = 0; i < st->column_count(); ++i) {
            std::string name(st->column_name(i));
            switch (st->column_type(i)) {
                case db::ColumnType::Integer:
                    row[name] = st->int64(i);
                    break;
                case db::ColumnType::Real:
                    row[name] = st->real(i);
                    break;
                case db::ColumnType::Null:
                    row[name] = nullptr;
                    break;
                // Text lands here together with column types not named above, and is compared as
                // text.
                default:
                    row[name] = st->text(i);
                    break;
            }
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Gives 0 for a column that is absent, null or not an integer. Callers rely on that: Identity
// takes a server id only above 0, and a row without a parent id looks for parent 0.
int64_t IntColumn(const Row& r, const char* name) {
    auto it = r.find(name);
    return it != r.end() && it->second.is_number_integer() ? it->second.get<int64_t>() : 0;
}

// How a row is named across machines: its UUID, else its server id.
std::string Identity(const Row& r) {
    auto uuid = r.find("uuid");
    // An empty UUID counts as none. A row with server_id 42 and no UUID is then "server:42"; with
    // neither, a row of local id 7 is "local-only:7", a name that says nothing about the other
    // machine's row 7.
    if (uuid != r.end() && uuid->second.is_string() && !uuid->second.get<std::string>().empty())
        return uuid->second.get<std::string>();
    int64_t sid = IntColumn(r, "server_id");
    return sid > 0 ? "server:" + std::to_string(sid) : "local-only:" + std::to_string(IntColumn(r, "id"));
}

}  // namespace

// Builds an object of table name, then row identity, then the row's columns; for a document's rows
// the inner value is an array. Rows are loaded raw, their references are translated through the
// identities of the target tables, and the machine's own columns are dropped. A failed read fails
// the test but still returns what was gathered up to then.
nlohmann::json SyncTest::Content(Machine& m) {
    api::AppScope bound(m.api->app());
    const auto& entities = services::Entities();
    // The pointers refer to the lines in entities, which stay alive for the whole function. Both
    // references and parents are resolved through this index, so a type missing from it is treated
    // as not synchronised.
    std::map<std::string_view, const services::EntityLine*> synced;  // by type name
    for (const auto& e : entities)
        if (e.sync > 0 && e.built()) synced[e.type] = &e;

    nlohmann::json out = nlohmann::json::object();
    auto r = models::GetTolvaDB()->Database->read([&](db::Conn& c) -> db::Status {
        // Every row's identity by table, for the references.
        std::map<std::string, std::map<int64_t, std::string>> identity;
        // Raw rows as read, local ids included. They must stay unchanged, because another table
        // may need them after this one has been written out.
        std::map<std::string, std::vector<Row>> rows;
        // Loads a table at most once, on first need: by its own turn in the loop below, or earlier
        // because another table refers to it.
        auto load = [&](std::string_view table) -> db::Status {
            std::string t(table);
            // An empty table is stored as an empty vector, so it counts as loaded too.
            if (rows.contains(t)) return {};
            auto read = ReadTable(c, table);
            if (!read) return std::unexpected(read.error());
            // Identities are taken before the rows are moved into the cache and before normalise
            // removes the id they are looked up by.
            for (const auto& row : *read) identity[t][IntColumn(row, "id")] = Identity(row);
            rows[t] = std::move(*read);
            return {};
        };
        // Takes the row by value, since it erases and rewrites columns while the cached original
        // has to keep its local ids.
        auto normalise = [&](const services::EntityLine& e, Row row,
                             std::string_view parent_column) -> db::Result<nlohmann::json> {
            for (const char* k :
                 {"id", "added", "edited", "sync_time", "revision", "sent_revision", "acked_revision",
                  "token_key"})
                row.erase(k);
            // That a row was deleted is compared, not when: a record deleted
            // on two machines keeps each one's own time.
            if (auto d = row.find("deleted"); d != row.end() && !d->second.is_null()) d->second = true;
            if (e.refs)
                for (const auto& ref : e.refs()) {
                    auto target = synced.find(ref.service);
                    auto col = row.find(std::string(ref.column));
                    // A column that is missing or null, or whose target is not in the index, is
                    // left exactly as it was read.
                    if (col == row.end() || target == synced.end() || !col->second.is_number_integer())
                        continue;
                    int64_t id = col->second.get<int64_t>();
                    // 0 means no reference and stays 0, so it is not reported as dangling.
                    if (id == 0) continue;
                    // The target's own turn in the entity loop may still be to come, so its
                    // identities are loaded here.
                    if (auto s = load(target->second->table); !s) return std::unexpected(s.error());
                    const auto& ids = identity[std::string(target->second->table)];
                    auto it = ids.find(id);
                    // If item 5 here and item 9 on the other machine carry the same UUID, both
                    // columns become the same "ref:" text and compare equal. An id with no row
                    // becomes, for example, "dangling:17", so a lost target shows up as a
                    // difference.
                    col->second = it != ids.end() ? "ref:" + it->second : "dangling:" + std::to_string(id);
                }
            // The rows are grouped under their parent's identity, which makes this column
            // redundant, and it holds a local id. It is empty for rows synchronised on their own.
            if (!parent_column.empty()) row.erase(std::string(parent_column));
            // A sequence's counter only rises, by each machine's own
            // confirmations too (a number given out here and undone elsewhere
            // is not given again here): what must agree is the numbers the
            // documents carry.
            if (e.table == "number_sequences") row.erase("current_number");
            nlohmann::json j = nlohmann::json::object();
            for (auto& [k, v] : row) j[k] = std::move(v);
            return j;
        };

        for (const auto& e : entities) {
            if (!e.built() || e.table.empty()) continue;
            bool own = e.sync > 0;
            // Only lines with sync equal to 0 are tried as document rows. A negative value finds
            // no parent and is skipped below, as is a line whose service is not synchronised.
            auto parent = e.sync == 0 ? synced.find(e.service) : synced.end();
            auto row_parent = RowParents().find(e.type);
            if (!own && parent == synced.end()) continue;
            // Reported as a test failure instead of being skipped quietly, so a new row table
            // cannot drop out of the comparison unnoticed. The loop goes on, and the other tables
            // are still compared.
            if (!own && row_parent == RowParents().end()) {
                ADD_FAILURE() << "rows of " << e.service << " (" << e.type
                              << "): the fixture knows no parent column";
                continue;
            }
            if (auto s = load(e.table); !s) return s;
            std::string table(e.table);
            nlohmann::json& dest = out[table];
            // Set even when the table has no rows, so an empty table appears as an empty object.
            dest = nlohmann::json::object();
            if (own) {
                for (const auto& row : rows[table]) {
                    auto j = normalise(e, row, {});
                    if (!j) return std::unexpected(j.error());
                    dest[Identity(row)] = std::move(*j);
                }
                continue;
            }
            // A document's rows: a sorted list under the document's identity.
            if (auto s = load(parent->second->table); !s) return s;
            const auto& parents = identity[std::string(parent->second->table)];
            std::map<std::string, std::vector<std::string>> grouped;
            for (const auto& row : rows[table]) {
                int64_t pid = IntColumn(row, std::string(row_parent->second).c_str());
                auto p = parents.find(pid);
                // A row whose parent is gone is kept under a name such as "dangling:12"; a null
                // parent column gives "dangling:0".
                std::string key = p != parents.end() ? p->second : "dangling:" + std::to_string(pid);
                auto j = normalise(e, row, row_parent->second);
                if (!j) return std::unexpected(j.error());
                // Document rows are compared by content alone: the same line under another UUID or
                // server id counts as equal.
                j->erase("uuid");
                j->erase("server_id");
                // Object keys are written in sorted order, so equal rows give equal text. Two
                // identical rows stay two entries, and a doubled row is therefore noticed.
                grouped[key].push_back(j->dump());
            }
            for (auto& [key, list] : grouped) {
                // Rows were read by local id, and that order can differ between machines. Sorting
                // the texts removes it before they become JSON again.
                std::sort(list.begin(), list.end());
                nlohmann::json arr = nlohmann::json::array();
                for (const auto& s : list) arr.push_back(nlohmann::json::parse(s));
                dest[key] = std::move(arr);
            }
        }
        return {};
    });
    EXPECT_TRUE(r) << m.name << ": " << (r ? "" : r.error().text);
    // Stock movements are made on each machine from the documents it holds
    // and costed in an order every machine applies alike: what must agree is
    // what each document moves of each item in each warehouse, what that
    // costs, and what outs took of its layers (how an out is cut into rows,
    // and their ids, are the machine's own).
    if (out.contains("stock_movements")) {
        struct Moved {
            double quantity = 0, taken = 0;
            int64_t cents = 0;
        };
        std::map<std::string, Moved> moved;
        // An absent or null column counts as 0, so a movement without a price adds nothing to the
        // cents.
        auto number = [](const nlohmann::json& mv, const char* key) {
            return mv.contains(key) && mv[key].is_number() ? mv[key].get<double>() : 0.0;
        };
        for (auto& [k, mv] : out["stock_movements"].items()) {
            // normalise has already turned a set deletion time into true, which is why comparing
            // with true is enough.
            if (!mv.is_object() || (mv.contains("deleted") && mv["deleted"] == true)) continue;
            // Movements with the same values in these columns fall into one group. The columns
            // hold what normalise left, so translated references match across machines.
            nlohmann::json key = nlohmann::json::object();
            for (const char* col : {"date", "item_id", "warehouse_id", "invoice_id", "sales_receipt_id",
                                    "purchase_invoice_id", "stocktaking_id", "waybill_id"})
                if (mv.contains(col)) key[col] = mv[col];
            Moved& m = moved[key.dump()];
            const double q = number(mv, "quantity");
            m.quantity += q;
            m.taken += number(mv, "quantity_out");
            // Each row is rounded to whole cents before it is added: 3 at 19.99 gives 59.97, so
            // 5997. Integer cents keep floating-point residue out of the sum.
            m.cents += std::llround(q * number(mv, "price") * 100);
        }
        nlohmann::json summed = nlohmann::json::object();
        // A group whose quantities cancel, such as +5 and -5, is left out together with its cost.
        // The small tolerance covers sums that miss zero only by floating-point error.
        for (const auto& [key, m] : moved)
            if (std::abs(m.quantity) > 1e-9)
                summed[key] = {{"quantity", std::round(m.quantity * 1e6) / 1e6},
                               {"taken", std::round(m.taken * 1e6) / 1e6},
                               {"cents", m.cents}};
        out["stock_movements"] = std::move(summed);
    }
    return out;
}

std::string SyncTest::Differences() {
    nlohmann::json a = Content(a_), b = Content(b_);
    std::ostringstream out;
    int shown = 0;
    auto line = [&](const std::string& text) {
        // Counts past the limit without printing, so the closing line can tell how many were held
        // back: 34 differences print 30 lines and "... 4 more".
        if (++shown <= 30) out << text << "\n";
    };
    std::set<std::string> tables;
    for (auto& [t, v] : a.items()) tables.insert(t);
    for (auto& [t, v] : b.items()) tables.insert(t);
    for (const auto& t : tables) {
        const nlohmann::json empty = nlohmann::json::object();
        // Both sides are const references, so nothing is copied. A table found on one machine only
        // is compared with an empty object, and its rows are listed one by one.
        const auto& ta = a.contains(t) ? a[t] : empty;
        const auto& tb = b.contains(t) ? b[t] : empty;
        std::set<std::string> keys;
        for (auto& [k, v] : ta.items()) keys.insert(k);
        for (auto& [k, v] : tb.items()) keys.insert(k);
        for (const auto& k : keys) {
            // Reading a missing key of a const object is undefined, so presence is settled first.
            // Each key came from at least one side, so the last branch has it on both.
            bool in_a = ta.contains(k), in_b = tb.contains(k);
            if (in_a && !in_b) {
                line(t + " " + k + ": only on A: " + ta[k].dump());
            } else if (!in_a && in_b) {
                line(t + " " + k + ": only on B: " + tb[k].dump());
            } else if (ta[k] != tb[k]) {
                if (ta[k].is_object() && tb[k].is_object()) {
                    std::string diff;
                    // The first pass covers A's columns, including those B lacks; the second adds
                    // the columns only B has.
                    for (auto& [col, va] : ta[k].items()) {
                        auto vb = tb[k].contains(col) ? tb[k][col] : nlohmann::json("<absent>");
                        if (va != vb) diff += " " + col + ": A " + va.dump() + " B " + vb.dump() + ";";
                    }
                    for (auto& [col, vb] : tb[k].items())
                        if (!ta[k].contains(col)) diff += " " + col + ": A <absent> B " + vb.dump() + ";";
                    line(t + " " + k + ":" + diff);
                } else {
                    // Lists of document rows have no names to pair them by, so both are printed
                    // whole.
                    line(t + " " + k + ": A " + ta[k].dump() + " B " + tb[k].dump());
                }
            }
        }
    }
    if (shown > 30) out << "... " << shown - 30 << " more\n";
    return out.str();
}

}  // namespace tolva::test
