#include "api/services/sync/revisions.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <tuple>
#include <vector>

#include "api/db/orm.h"
#include "api/services/entity_registry.h"
#include "api/services/sync/derived.h"
#include "api/services/sync/hooks_impl.h"
#include "api/services/sync/trees.h"
#include "api/services/sync/versions.h"

namespace tolva::services::syncrec {

db::Status Trigger(db::Conn& c, const std::string& name, const std::string& sql) {
    auto stored = db::query_one<std::string>(
        c, "SELECT \"sql\" FROM sqlite_master WHERE type = 'trigger' AND name = ?", name);
    if (!stored) return std::unexpected(stored.error());
    if (*stored && **stored == sql) return {};
    if (*stored)
        if (auto r = c.exec("DROP TRIGGER " + db::quote_ident(name)); !r) return r;
    return c.exec(sql);
}

namespace {

constexpr std::string_view kCounter = "sync_revision";
constexpr std::string_view kTake = "UPDATE \"sync_revision\" SET \"value\" = \"value\" + 1; ";
constexpr std::string_view kTaken = "(SELECT \"value\" FROM \"sync_revision\")";
// Whether the write under way derives what other records make (derived.h).
constexpr std::string_view kDeriving = "(SELECT \"depth\" FROM \"sync_deriving\" WHERE \"id\" = 1) > 0";

db::Status Exec(db::Conn& c, const std::string& sql) {
    return c.exec(sql);
}

db::Result<bool> HasColumn(db::Conn& c, const std::string& quoted, std::string_view column) {
    auto st = c.prepare("PRAGMA table_info(" + quoted + ")");
    if (!st) return std::unexpected(st.error());
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return false;
        if (st->text(1) == column) return true;
    }
}

std::string Name(std::string_view what, std::string_view table) {
    return db::quote_ident("sync_" + std::string(what) + "_" + std::string(table));
}

// A row of a database made before revisions: on the service (it has a server
// id) and not edited after the service's upload watermark, it is
// acknowledged; any other is pending. Every one may have gone up (a run whose
// answer was lost leaves a row without server id on the service), so each
// counts as sent: deleted, it stays a tombstone until the service holds the
// deletion.
db::Status StartRevisions(db::Conn& c, const Shape& s) {
    auto mark =
        db::query_one<std::string>(c, "SELECT \"value\" FROM \"configurations\" WHERE \"name\" = ? LIMIT 1",
                                   std::string(s.type) + "-local-time");
    int64_t watermark = 0;
    if (mark && *mark) {
        const std::string& t = **mark;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), watermark);
        if (ec != std::errc() || end != t.data() + t.size()) watermark = 0;
    }
    if (auto r = db::exec(c, "UPDATE " + s.quoted +
                                 " SET \"revision\" = 1, \"sent_revision\" = 1, \"acked_revision\" = 1 "
                                 "WHERE \"server_id\" > 0");
        !r)
        return std::unexpected(r.error());
    if (auto r = db::exec(c,
                          "UPDATE " + s.quoted +
                              " SET \"revision\" = 2, \"sent_revision\" = 1 WHERE \"server_id\" IS NULL OR "
                              "\"server_id\" <= 0 "
                              "OR \"edited\" > ?",
                          watermark);
        !r)
        return std::unexpected(r.error());
    return {};
}

std::string TriggerName(std::string_view what, std::string_view table) {
    return "sync_" + std::string(what) + "_" + std::string(table);
}

db::Status HeaderTriggers(db::Conn& c, const Shape& s) {
    const std::string& t = s.quoted;
    const std::string take = std::string(kTake) + "UPDATE " + t +
                             " SET \"revision\" = " + std::string(kTaken) + " WHERE \"id\" = NEW.\"id\"; ";
    // A change of what the row holds takes a revision; the exchange's own
    // writes (marks, server ids, its bookkeeping), the edit time alone and a
    // write that changes nothing do not.
    std::string changed;
    for (const auto& col : s.columns->columns) {
        if (col.primary || col.name == "server_id" || col.name == "sync_time" || col.name == "edited" ||
            col.name == "added")
            continue;
        if (!changed.empty()) changed += " OR ";
        const std::string q = db::quote_ident(col.name);
        changed += "NEW." + q + " IS NOT OLD." + q;
    }
    if (changed.empty()) changed = "0";
    // What a derivation writes is no change of the row's own: a row it makes
    // never goes up, and one it changes stays as acknowledged as it was (a
    // pending row takes the value with its own change).
    const std::string deriving(kDeriving);
    const std::string ins = TriggerName("rev_ins", s.table), upd = TriggerName("rev_upd", s.table);
    if (auto r = Trigger(c, ins,
                         "CREATE TRIGGER " + db::quote_ident(ins) + " AFTER INSERT ON " + t + " WHEN NOT " +
                             deriving + " BEGIN " + take + "END");
        !r)
        return r;
    if (auto r = Trigger(c, upd,
                         "CREATE TRIGGER " + db::quote_ident(upd) + " AFTER UPDATE ON " + t + " WHEN (" +
                             changed + ") AND NOT (" + deriving +
                             " AND OLD.\"revision\" <= OLD.\"acked_revision\") BEGIN " + take + "END");
        !r)
        return r;
    if (!s.has_deleted) return {};
    // A row that went up before its server id was known may be on the
    // service: it is not deleted for good but kept as a tombstone, whose
    // deletion goes up with its UUID.
    const std::string keep = TriggerName("tombstone", s.table);
    return Trigger(c, keep,
                   "CREATE TRIGGER " + db::quote_ident(keep) + " BEFORE DELETE ON " + t +
                       " WHEN OLD.\"deleted\" IS NULL AND OLD.\"sent_revision\" > 0 AND "
                       "(OLD.\"server_id\" IS NULL OR OLD.\"server_id\" <= 0) AND NOT " +
                       std::string(kDeriving) + " BEGIN UPDATE " +
                       t +
                       " SET \"deleted\" = strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), "
                       "\"edited\" = CAST(strftime('%s', 'now') AS INTEGER) WHERE \"id\" = OLD.\"id\"; "
                       "SELECT RAISE(IGNORE); END");
}

// A change of a document's rows raises its document's revision.
db::Status RowTriggers(db::Conn& c, const Shape& document, const RowsOf& rows) {
    const std::string parent =
        db::quote_ident(rows.row->columns->columns[static_cast<size_t>(rows.parent_col)].name);
    const std::string& t = rows.row->quoted;
    auto raise = [&](std::string_view which) {
        return "UPDATE " + document.quoted + " SET \"revision\" = " + std::string(kTaken) +
               " WHERE \"id\" = " + std::string(which) + "." + parent + "; ";
    };
    struct Line {
        std::string_view name, event;
        std::string body;
    };
    const Line lines[] = {
        {"rows_ins", "AFTER INSERT", raise("NEW")},
        {"rows_upd", "AFTER UPDATE", raise("NEW") + raise("OLD")},
        {"rows_del", "AFTER DELETE", raise("OLD")},
    };
    for (const auto& l : lines) {
        const std::string name = TriggerName(l.name, rows.row->table);
        if (auto r = Trigger(c, name,
                             "CREATE TRIGGER " + db::quote_ident(name) + " " + std::string(l.event) + " ON " +
                                 t + " WHEN NOT " + std::string(kDeriving) + " BEGIN " + std::string(kTake) +
                                 l.body + "END");
            !r)
            return r;
    }
    return {};
}

// The links a user may leave empty (the registry's references so declared)
// are cleared when the record they name is deleted, soft or for good, here or
// by a received deletion, so that every machine ends with the same empty link
// rather than one to a record it no longer holds; a tree's link to its parent
// (a sub-account's) moves up to the deleted record's parent instead (a
// received deletion's row holds the parent its record says, and the tree is
// derived again after the page, as on every machine: trees.h). The
// deletion carries that meaning: every machine does it on receipt, so it is
// no change of the linking row's own. A row pending here takes it with its
// change; any other stays acknowledged (its revision, which the clearing
// raises, is acknowledged with it, marked -1 meanwhile), so that a stale copy
// of it never goes up over another machine's later edit. Every statement
// finds its rows by an index: the link's own, and a partial one of the rows
// marked -1, which is empty outside a clearing.
struct ClearedLink {
    std::string_view target, table, column;
    bool moves_up = false;
};

std::vector<ClearedLink> ClearedLinks() {
    std::vector<ClearedLink> out;
    for (const auto& e : Entities()) {
        if (e.sync <= 0 || e.table.empty() || !e.refs) continue;
        for (const auto& ref : e.refs()) {
            if (!ref.may_be_empty) continue;
            const EntityLine* target = FindEntityLine(ref.service);
            if (target && !target->table.empty())
                out.push_back({target->table, e.table, ref.column, target->table == e.table});
        }
    }
    return out;
}

// An index whose first column is `column` and that serves any value of it
// (not partial); one is made when the table has none.
db::Status LinkIndex(db::Conn& c, std::string_view table, std::string_view column,
                     std::vector<std::string>& made) {
    const std::string name = "sync_link_" + std::string(table) + "_" + std::string(column);
    auto list = db::query<std::tuple<int64_t, std::string, int64_t, std::string, int64_t>>(
        c, "PRAGMA index_list(" + db::quote_ident(table) + ")");
    if (!list) return std::unexpected(list.error());
    for (const auto& [seq, index, unique, origin, partial] : *list) {
        if (partial != 0 || index == name) continue;
        auto info = db::query<std::tuple<int64_t, int64_t, std::string>>(
            c, "PRAGMA index_info(" + db::quote_ident(index) + ")");
        if (!info) return std::unexpected(info.error());
        if (!info->empty() && std::get<2>(info->front()) == column) return {};
    }
    made.push_back(name);
    return Exec(c, "CREATE INDEX IF NOT EXISTS " + db::quote_ident(name) + " ON " + db::quote_ident(table) +
                       " (" + db::quote_ident(column) + ")");
}

db::Status LinkTriggers(db::Conn& c) {
    std::vector<std::string> made, indexes;
    for (const auto& l : ClearedLinks()) {
        bool ready = true;
        for (std::string_view t : {l.target, l.table}) {
            auto exists = db::table_exists(c, t);
            if (!exists) return std::unexpected(exists.error());
            ready = ready && *exists;
        }
        if (!ready) continue;
        auto has = HasColumn(c, db::quote_ident(l.table), l.column);
        if (!has) return std::unexpected(has.error());
        if (!*has) continue;
        if (auto r = LinkIndex(c, l.table, l.column, indexes); !r) return r;
        const std::string marked = "sync_link_" + std::string(l.table) + "_marked";
        if (std::find(indexes.begin(), indexes.end(), marked) == indexes.end()) {
            indexes.push_back(marked);
            if (auto r = Exec(c, "CREATE INDEX IF NOT EXISTS " + db::quote_ident(marked) + " ON " +
                                     db::quote_ident(l.table) +
                                     " (\"acked_revision\") WHERE \"acked_revision\" = -1");
                !r)
                return r;
        }
        const std::string table = db::quote_ident(l.table), column = db::quote_ident(l.column),
                          target = db::quote_ident(l.target);
        const auto clear = [&](std::string_view which) {
            const std::string old = std::string(which) + ".";
            const std::string named = column + " = " + old + "\"id\"";
            // A parent naming its own child (a cycle in stored data) leaves the link empty.
            const std::string to =
                l.moves_up ? "CASE WHEN \"id\" = " + old + column + " THEN 0 ELSE " + old + column + " END"
                           : std::string("0");
            // A row that stays acknowledged keeps the parent its record
            // says (the deleted one), from which every machine derives
            // where it is shown once the deletion's own record is here
            // (trees.h); the first such parent is kept.
            const std::string own = l.moves_up ? "INSERT OR IGNORE INTO " + db::quote_ident(kOwnParents) +
                                                     " (\"tbl\", \"id\", \"parent\", \"stamp\") SELECT '" +
                                                     std::string(l.table) + "', \"id\", " + column +
                                                     ", 0 FROM " + table + " WHERE " + named + " AND NOT (" +
                                                     std::string(kPendingRow) + "); "
                                               : std::string();
            return own + "UPDATE " + table + " SET " + column + " = " + to +
                   ", \"edited\" = CAST(strftime('%s', 'now') AS INTEGER) WHERE " + named + " AND " +
                   std::string(kPendingRow) + "; UPDATE " + table + " SET " + column + " = " + to +
                   ", \"acked_revision\" = -1 WHERE " + named + "; UPDATE " + table +
                   " SET \"acked_revision\" = \"revision\", \"sent_revision\" = \"revision\" WHERE "
                   "\"acked_revision\" = -1; ";
        };
        const std::string suffix = std::string(l.table) + "_" + std::string(l.column);
        const std::string soft = TriggerName("unlink_del", suffix), gone = TriggerName("unlink_gone", suffix);
        if (auto r =
                Trigger(c, soft,
                        "CREATE TRIGGER " + db::quote_ident(soft) + " AFTER UPDATE OF \"deleted\" ON " +
                            target + " WHEN OLD.\"deleted\" IS NULL AND NEW.\"deleted\" IS NOT NULL BEGIN " +
                            clear("NEW") + "END");
            !r)
            return r;
        if (auto r = Trigger(c, gone,
                             "CREATE TRIGGER " + db::quote_ident(gone) + " AFTER DELETE ON " + target +
                                 " WHEN OLD.\"deleted\" IS NULL BEGIN " + clear("OLD") + "END");
            !r)
            return r;
        for (const std::string* n : {&soft, &gone}) made.push_back(*n);
    }
    // A link no longer declared (or no longer there) keeps no trigger, nor
    // an index of its own.
    auto stored = db::query<std::tuple<std::string, std::string>>(
        c,
        "SELECT type, name FROM sqlite_master WHERE (type = 'trigger' AND name LIKE 'sync\\_unlink\\_%' "
        "ESCAPE '\\') OR (type = 'index' AND name LIKE 'sync\\_link\\_%' ESCAPE '\\')");
    if (!stored) return std::unexpected(stored.error());
    for (const auto& [type, name] : *stored) {
        const auto& kept = type == "index" ? indexes : made;
        if (std::find(kept.begin(), kept.end(), name) == kept.end())
            if (auto r = Exec(c, std::string(type == "index" ? "DROP INDEX " : "DROP TRIGGER ") +
                                     db::quote_ident(name));
                !r)
                return r;
    }
    return {};
}

}  // namespace

db::Status EnsureRevisions(db::Conn& c) {
    bool counter = false;
    for (const auto& e : Entities()) {
        if (e.sync <= 0 || e.table.empty()) continue;
        const Shape* s = ShapeOf(e.type);
        if (!s || !s->sync_at) continue;
        auto exists = db::table_exists(c, s->table);
        if (!exists) return std::unexpected(exists.error());
        if (!*exists) continue;
        if (!counter) {
            // Revisions 1 and 2 are those of rows made before revisions.
            if (auto r = Exec(
                    c, "CREATE TABLE IF NOT EXISTS " + db::quote_ident(kCounter) +
                           " (\"id\" INTEGER PRIMARY KEY CHECK (\"id\" = 1), \"value\" INTEGER NOT NULL)");
                !r)
                return r;
            if (auto r = Exec(c,
                              "INSERT INTO \"sync_revision\" (\"id\", \"value\") SELECT 1, 2 "
                              "WHERE NOT EXISTS (SELECT 1 FROM \"sync_revision\")");
                !r)
                return r;
            if (auto r = Exec(c, "CREATE TABLE IF NOT EXISTS \"sync_deriving\" (\"id\" INTEGER PRIMARY KEY "
                                 "CHECK (\"id\" = 1), \"depth\" INTEGER NOT NULL)");
                !r)
                return r;
            if (auto r = Exec(c,
                              "INSERT INTO \"sync_deriving\" (\"id\", \"depth\") SELECT 1, 0 "
                              "WHERE NOT EXISTS (SELECT 1 FROM \"sync_deriving\")");
                !r)
                return r;
            // No derivation runs between transactions: a flag a version cut
            // short left raised would keep every later row from going up.
            if (auto r = Exec(c, "UPDATE \"sync_deriving\" SET \"depth\" = 0 WHERE \"depth\" <> 0"); !r)
                return r;
            if (auto r = EnsureCheckMarks(c); !r) return r;
            if (auto r = EnsureSentVersions(c); !r) return r;
            if (auto r = EnsureGone(c); !r) return r;
            if (auto r = EnsureWaiting(c); !r) return r;
            counter = true;
        }
        auto had = HasColumn(c, s->quoted, "revision");
        if (!had) return std::unexpected(had.error());
        for (std::string_view col : {"revision", "sent_revision", "acked_revision"}) {
            auto has = HasColumn(c, s->quoted, col);
            if (!has) return std::unexpected(has.error());
            if (!*has)
                if (auto r = Exec(c, "ALTER TABLE " + s->quoted + " ADD COLUMN " + db::quote_ident(col) +
                                         " INTEGER NOT NULL DEFAULT 0");
                    !r)
                    return r;
        }
        if (!*had)
            if (auto r = StartRevisions(c, *s); !r) return r;
        if (auto r = Exec(c, "CREATE INDEX IF NOT EXISTS " + Name("pending", s->table) + " ON " + s->quoted +
                                 " (\"revision\") WHERE " + std::string(kPendingRow));
            !r)
            return r;
        if (auto r = HeaderTriggers(c, *s); !r) return r;
        if (const RowsOf* rows = DocumentRowsOf(e.type); rows && rows->parent_col >= 0) {
            auto rows_exist = db::table_exists(c, rows->row->table);
            if (!rows_exist) return std::unexpected(rows_exist.error());
            if (*rows_exist)
                if (auto r = RowTriggers(c, *s, *rows); !r) return r;
        }
    }
    if (!counter) return {};
    if (auto r = EnsureTreeParents(c); !r) return r;
    if (auto r = LinkTriggers(c); !r) return r;
    // A circle stored before (by an earlier version) is broken as a page would.
    return DeriveEveryTree(c);
}

db::Status RaiseRevision(db::Conn& c, const Shape& s, int64_t id) {
    if (auto r = Run(c, kTake); !r) return r;
    return Run(c, "UPDATE " + s.quoted + " SET \"revision\" = " + std::string(kTaken) + " WHERE \"id\" = ?",
               id);
}

namespace {

// Raises one of a row's marks to `revision`, never lowers it.
db::Status RaiseMark(db::Conn& c, const Shape& s, std::string_view column, int64_t id, int64_t revision) {
    const std::string col = "\"" + std::string(column) + "\"";
    return Run(c,
               "UPDATE OR IGNORE " + s.quoted + " SET " + col + " = ? WHERE \"id\" = ? AND " + col + " < ?",
               revision, id, revision);
}

}  // namespace

db::Status MarkSent(db::Conn& c, const Shape& s, int64_t id, int64_t revision) {
    return RaiseMark(c, s, "sent_revision", id, revision);
}

db::Status Acknowledge(db::Conn& c, const Shape& s, int64_t id, int64_t revision) {
    return RaiseMark(c, s, "acked_revision", id, revision);
}

db::Status AcknowledgeCurrent(db::Conn& c, const Shape& s, int64_t id) {
    // An echo of what this exchange sent is acknowledged already: its row is not written again.
    return Run(
        c,
        "UPDATE OR IGNORE " + s.quoted +
            " SET \"acked_revision\" = \"revision\", \"sent_revision\" = \"revision\" WHERE \"id\" = ? AND "
            "(\"acked_revision\" IS NOT \"revision\" OR \"sent_revision\" IS NOT \"revision\")",
        id);
}

db::Result<Revisions> RevisionsOf(db::Conn& c, const Shape& s, int64_t id) {
    auto st = c.cached("SELECT \"revision\", \"sent_revision\", \"acked_revision\" FROM " + s.quoted +
                       " WHERE \"id\" = ?");
    if (!st) return std::unexpected(st.error());
    if (auto b = (*st)->bind(1, id); !b) return std::unexpected(b.error());
    auto row = (*st)->step();
    if (!row) return std::unexpected(row.error());
    Revisions out;
    if (*row) out = {(*st)->int64(0), (*st)->int64(1), (*st)->int64(2)};
    return out;
}

}  // namespace tolva::services::syncrec
