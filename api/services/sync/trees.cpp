#include "api/services/sync/trees.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "api/db/orm.h"
#include "api/services/entity_registry.h"
#include "api/services/sync/derived.h"
#include "api/services/sync/records.h"
#include "api/services/sync/revisions.h"

namespace tolva::services::syncrec {
namespace {

// The synchronised tables with a tree, present in this database.
db::Result<std::vector<const Shape*>> Trees(db::Conn& c) {
    std::vector<const Shape*> out;
    for (const auto& e : Entities()) {
        if (e.sync <= 0 || e.table.empty()) continue;
        const Shape* s = ShapeOf(e.type);
        if (!s || !s->sync_at || TreeColumn(*s) < 0) continue;
        auto exists = db::table_exists(c, s->table);
        if (!exists) return std::unexpected(exists.error());
        if (*exists) out.push_back(s);
    }
    return out;
}

struct Row {
    int64_t shown = 0;  // the parent the table holds
    int64_t own = 0;    // the parent the row's record says
    int64_t stamp = 0;  // the service's edit time of that record (0: not known)
    std::string uuid;
    bool deleted = false, pending = false, kept = false;  // kept: its own parent is kept beside
    int64_t derived = 0;
};

// The row of a circle that goes to the top: the newest record, then the
// largest UUID (then the largest id, for rows without one).
bool Newer(const Row& a, int64_t a_id, const Row& b, int64_t b_id) {
    return std::tie(a.stamp, a.uuid, a_id) > std::tie(b.stamp, b.uuid, b_id);
}

db::Status DeriveNamed(db::Conn& c, std::string_view type) {
    const Shape* s = ShapeOf(type);
    if (!s) return {};
    auto exists = db::table_exists(c, s->table);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return {};
    return DeriveTree(c, *s);
}

}  // namespace

int TreeColumn(const Shape& s) {
    for (const auto& ref : s.refs)
        if (ref.service == s.type) return ref.col;
    return -1;
}

db::Status EnsureTreeParents(db::Conn& c) {
    auto trees = Trees(c);
    if (!trees) return std::unexpected(trees.error());
    if (trees->empty()) return {};
    const std::string table = db::quote_ident(kOwnParents);
    if (auto r = c.exec("CREATE TABLE IF NOT EXISTS " + table +
                        " (\"tbl\" TEXT NOT NULL, \"id\" INTEGER NOT NULL, \"parent\" INTEGER NOT NULL, "
                        "\"stamp\" INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (\"tbl\", \"id\")) WITHOUT ROWID");
        !r)
        return r;
    for (const Shape* s : *trees) {
        // A row pending here says its own parent itself; one gone for good
        // keeps none. (The table's name is the record layer's.)
        const std::string changed = "sync_tree_own_" + std::string(s->table);
        const std::string gone = "sync_tree_gone_" + std::string(s->table);
        const std::string forget =
            "DELETE FROM " + table + " WHERE \"tbl\" = '" + std::string(s->table) + "' AND \"id\" = ";
        // A link trigger marks the rows it moves -1 meanwhile: they stay acknowledged.
        if (auto r = Trigger(c, changed,
                             "CREATE TRIGGER " + db::quote_ident(changed) +
                                 " AFTER UPDATE OF \"revision\", \"acked_revision\" ON " + s->quoted +
                                 " WHEN NEW.\"revision\" > NEW.\"acked_revision\" AND NEW.\"acked_revision\" "
                                 ">= 0 BEGIN " +
                                 forget + "NEW.\"id\"; END");
            !r)
            return r;
        if (auto r = Trigger(c, gone,
                             "CREATE TRIGGER " + db::quote_ident(gone) + " AFTER DELETE ON " + s->quoted +
                                 " BEGIN " + forget + "OLD.\"id\"; END");
            !r)
            return r;
    }
    return {};
}

db::Status DeriveEveryTree(db::Conn& c) {
    auto trees = Trees(c);
    if (!trees) return std::unexpected(trees.error());
    for (const Shape* s : *trees)
        if (auto r = Derive(c, [&] { return DeriveTree(c, *s); }); !r) return r;
    return {};
}

db::Status KeepOwnParent(db::Conn& c, const Shape& s, int64_t id, int64_t parent, int64_t stamp) {
    if (TreeColumn(s) < 0 || id <= 0) return {};
    return Run(c,
               "INSERT OR REPLACE INTO " + db::quote_ident(kOwnParents) +
                   " (\"tbl\", \"id\", \"parent\", \"stamp\") VALUES (?, ?, ?, ?)",
               std::string(s.table), id, parent == id ? 0 : std::max<int64_t>(parent, 0), stamp);
}

db::Status DeriveTree(db::Conn& c, const Shape& s) {
    const int col = TreeColumn(s);
    if (col < 0) return {};
    bool moves_up = false;
    for (const auto& ref : s.refs)
        if (ref.col == col) moves_up = ref.may_be_empty;
    const std::string column = db::quote_ident(s.columns->columns[static_cast<size_t>(col)].name);
    const std::string table(s.table);

    std::unordered_map<int64_t, Row> rows;
    std::vector<int64_t> order;  // ids ascending: every machine walks alike
    auto read = db::query_each(
        c,
        "SELECT t.\"id\", coalesce(t." + column + ", 0), " +
            (s.has_deleted ? "t.\"deleted\" IS NOT NULL" : std::string("0")) + ", t." +
            std::string(kPendingRow) + ", " + (s.has_uuid ? "coalesce(t.\"uuid\", '')" : std::string("''")) +
            ", o.\"parent\", coalesce(o.\"stamp\", 0) FROM " + s.quoted + " t LEFT JOIN " +
            db::quote_ident(kOwnParents) + " o ON o.\"tbl\" = ? AND o.\"id\" = t.\"id\" ORDER BY t.\"id\"",
        [&](const db::Statement& st) {
            Row r;
            r.shown = st.int64(1);
            r.deleted = st.int64(2) != 0;
            r.pending = st.int64(3) != 0;
            r.uuid = st.text(4);
            r.kept = !st.is_null(5);
            // A row pending here goes up as it stands: what it holds is its own.
            r.own = r.kept && !r.pending ? st.int64(5) : r.shown;
            r.stamp = st.int64(6);
            order.push_back(st.int64(0));
            rows.emplace(st.int64(0), std::move(r));
        },
        table);
    if (!read) return std::unexpected(read.error());

    const auto live = [&](int64_t id) {
        auto it = rows.find(id);
        return it != rows.end() && !it->second.deleted ? &it->second : nullptr;
    };
    // Under a deleted row: its own parent, up to a live one.
    for (int64_t id : order) {
        Row& r = rows.at(id);
        int64_t p = r.own;
        if (moves_up) {
            std::vector<int64_t> seen;
            while (p > 0) {
                auto it = rows.find(p);
                if (it == rows.end() || !it->second.deleted) break;
                if (std::find(seen.begin(), seen.end(), p) != seen.end()) {
                    p = 0;
                    break;
                }
                seen.push_back(p);
                p = it->second.own;
            }
        }
        r.derived = p == id ? 0 : p;
    }
    // Circles among the live rows: each is walked once, from its lowest id.
    std::unordered_map<int64_t, int> state;  // 1: on the walk under way, 2: done
    for (int64_t start : order) {
        if (!live(start) || state[start] != 0) continue;
        std::vector<int64_t> path;
        int64_t at = start;
        while (at > 0 && live(at) && state[at] == 0) {
            state[at] = 1;
            path.push_back(at);
            at = rows.at(at).derived;
        }
        if (at > 0 && live(at) && state[at] == 1) {
            auto first = std::find(path.begin(), path.end(), at);
            int64_t newest = at;
            for (auto it = first; it != path.end(); ++it)
                if (Newer(rows.at(*it), *it, rows.at(newest), newest)) newest = *it;
            rows.at(newest).derived = 0;
        }
        for (int64_t id : path) state[id] = 2;
    }

    for (int64_t id : order) {
        Row& r = rows.at(id);
        // A deleted row's link says where its own record put it, so that a
        // record naming it is placed as here.
        const int64_t to = r.deleted ? (moves_up ? r.own : r.shown) : r.derived;
        if (to == r.shown) continue;
        // What the row says itself is kept before the table shows another.
        if (!r.pending && !r.kept)
            if (auto k = KeepOwnParent(c, s, id, r.own, 0); !k) return k;
        if (auto u = Run(c, "UPDATE " + s.quoted + " SET " + column + " = ? WHERE \"id\" = ?", to, id); !u)
            return u;
    }
    return {};
}

}  // namespace tolva::services::syncrec

namespace tolva::services {

db::Status DeriveAccountTree(db::Conn& c, std::span<const int64_t>) {
    return syncrec::DeriveNamed(c, "Accounts");
}

db::Status DeriveCashFlowTree(db::Conn& c, std::span<const int64_t>) {
    return syncrec::DeriveNamed(c, "CashFlowStatements");
}

}  // namespace tolva::services
