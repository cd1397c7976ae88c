// Migration of stored tables: creating them, adding columns, bringing
// columns to their declared type, giving an id key AUTOINCREMENT, and the
// table rebuild those changes go through.
#include <algorithm>
#include <cctype>

#include "api/db/orm.h"
#include "api/db/sequence.h"
#include "api/db/text.h"

namespace tolva::db {

namespace {

using text::iequals;
using text::is_word;
using text::lower;

// The type part of a declaration as written: "varchar(10)" of
// "varchar(10) not null default ''"; constraints are cut off.
std::string_view type_part(std::string_view decl) {
    // A type ends at the first of these that stands as a whole word. In "varchar(10) not null"
    // that is offset 12, and trimming leaves "varchar(10)"; a declaration that starts with one has
    // an empty type.
    static constexpr std::string_view stops[] = {"primary", "not",        "null",    "default",   "unique",
                                                 "check",   "references", "collate", "constraint"};
    size_t cut = decl.size();
    for (size_t p = 0; p < decl.size(); ++p) {
        if (p > 0 && is_word(decl[p - 1])) continue;
        for (auto w : stops) {
            if (p + w.size() > decl.size()) continue;
            if (p + w.size() < decl.size() && is_word(decl[p + w.size()])) continue;
            if (iequals(decl.substr(p, w.size()), w)) cut = std::min(cut, p);
        }
        if (cut != decl.size()) break;
    }
    std::string_view t = decl.substr(0, cut);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    return t;
}

// The type for comparing "varchar(10)" with "VARCHAR (10)": lower case, no blanks.
std::string type_key(std::string_view decl) {
    // Only the spelling counts: "INTEGER PRIMARY KEY" gives "integer" and matches a stored
    // "INTEGER", while "int" and "integer" differ, and migrate_table rebuilds the table for that.
    std::string out;
    for (char c : type_part(decl))
        if (!std::isspace(static_cast<unsigned char>(c))) out += lower(c);
    return out;
}

struct ColumnRow {
    std::string name, type;
    bool notnull = false;
    std::optional<std::string> dflt;
    int pk = 0;
};

// A table that does not exist yields no rows, so the result is an empty list and no error;
// migrate_table takes that as the sign to create it.
Result<std::vector<ColumnRow>> table_columns(Conn& c, std::string_view table) {
    auto st = c.prepare("PRAGMA table_info(" + quote_ident(table) + ")");
    if (!st) return std::unexpected(st.error());
    std::vector<ColumnRow> out;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        ColumnRow r;
        r.name = st->text(1);
        r.type = st->text(2);
        r.notnull = st->int64(3) != 0;
        if (!st->is_null(4)) r.dflt = st->text(4);
        r.pk = static_cast<int>(st->int64(5));
        out.push_back(std::move(r));
    }
    return out;
}

Result<bool> index_exists(Conn& c, std::string_view name) {
    auto n =
        query_one<int64_t>(c, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?", name);
    if (!n) return std::unexpected(n.error());
    return n->value_or(0) > 0;
}

std::string index_sql(std::string_view table, const Index& ix) {
    std::string sql = ix.unique_ ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
    sql += "IF NOT EXISTS " + quote_ident(ix.name) + " ON " + quote_ident(table) + " (" +
           std::string(ix.columns) + ")";
    if (!ix.where_.empty()) sql += " WHERE " + std::string(ix.where_);
    return sql;
}

// A column's definition: its declaration, and its default unless it is the
// key or declares one itself, so that rows written by hand hold 0 or ''
// rather than NULL, in created and in migrated tables alike.
std::string column_def(const ColumnInfo& col) {
    std::string sql = quote_ident(col.name) + " " + std::string(col.decl);
    std::string low;
    for (char ch : col.decl) low += lower(ch);
    if (!col.primary && !col.dflt.empty() && low.find("default") == std::string::npos)
        sql += " DEFAULT " + std::string(col.dflt);
    return sql;
}

// Existing rows read the new column's default, and SQLite refuses a NOT NULL column here unless
// that default is non-null.
std::string add_column_sql(std::string_view table, const ColumnInfo& col) {
    return "ALTER TABLE " + quote_ident(table) + " ADD COLUMN " + column_def(col);
}

// True when `sql` names `word` as a whole identifier (bare or quoted), in any case.
bool mentions(std::string_view sql, std::string_view word) {
    for (size_t p = 0; p + word.size() <= sql.size(); ++p) {
        if (p > 0 && is_word(sql[p - 1])) continue;
        // With "name" as the word, "new.name" matches but "username" does not. It is a text
        // search, so a word inside a string literal or a comment counts too.
        if (p + word.size() < sql.size() && is_word(sql[p + word.size()])) continue;
        if (iequals(sql.substr(p, word.size()), word)) return true;
    }
    return false;
}

Result<std::string> table_sql(Conn& c, std::string_view table) {
    auto sql =
        query_one<std::string>(c, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", table);
    if (!sql) return std::unexpected(sql.error());
    return sql->value_or("");
}

// Rebuilds `table` under new declarations: `retype` maps a column to its new
// type, `drop` names a column to leave out, `autoincrement` gives a sole
// integer key AUTOINCREMENT. Rows, other columns, constraints of the columns,
// indexes and triggers are kept (dropping the table drops its triggers, so
// they are created again from their stored text); a column that a trigger of
// the table names is not dropped. An AUTOINCREMENT table keeps its sequence,
// at least its largest id, so no later row takes an earlier row's id. Runs in
// a savepoint of its own.
Status rebuild(Conn& c, std::string_view table,
               const std::vector<std::pair<std::string, std::string>>& retype, std::string_view drop,
               bool autoincrement = false) {
    // All that DROP TABLE would take away is collected first: columns, unique constraints, index
    // and trigger text, and the sequence. The table is changed only after the savepoint opens
    // further down, so the early returns have nothing to undo.
    auto cols = table_columns(c, table);
    if (!cols) return std::unexpected(cols.error());
    auto create = table_sql(c, table);
    if (!create) return std::unexpected(create.error());
    if (mentions(*create, "autoincrement")) autoincrement = true;
    int64_t sequence = 0;
    if (autoincrement) {
        auto seq = sequence_of(c, table);
        if (!seq) return std::unexpected(seq.error());
        sequence = *seq;
    }

    // Unique constraints declared in the table (their indexes have no SQL).
    std::vector<std::string> uniques;
    std::vector<std::string> index_sqls;
    {
        std::vector<std::pair<std::string, std::string>> list;  // name, origin
        auto st = c.prepare("PRAGMA index_list(" + quote_ident(table) + ")");
        if (!st) return std::unexpected(st.error());
        for (;;) {
            auto row = st->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            // SQLite marks an index from CREATE INDEX as "c", from a UNIQUE constraint as "u" and
            // from the primary key as "pk". The last needs no handling here, since the key clause
            // in the new definition makes it again.
            list.emplace_back(st->text(1), st->column_count() > 3 ? st->text(3) : std::string("c"));
        }
        for (const auto& [name, origin] : list) {
            auto info = query<std::tuple<int64_t, int64_t, std::string>>(
                c, "PRAGMA index_info(" + quote_ident(name) + ")");
            if (!info) return std::unexpected(info.error());
            bool uses_dropped = false;
            std::string cols_text;
            for (const auto& [seq, cid, cname] : *info) {
                if (!drop.empty() && iequals(cname, drop)) uses_dropped = true;
                if (!cols_text.empty()) cols_text += ", ";
                cols_text += quote_ident(cname);
            }
            // An index over the dropped column is left out whole. Narrowing UNIQUE (a, b) to
            // UNIQUE (a) when b goes could reject rows that were valid before.
            if (uses_dropped) continue;
            if (origin == "u") {
                uniques.push_back("UNIQUE (" + cols_text + ")");
            } else if (origin == "c") {
                auto sql = query_one<std::optional<std::string>>(
                    c, "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?", name);
                if (!sql) return std::unexpected(sql.error());
                if (*sql && **sql) index_sqls.push_back(***sql);
            }
        }
    }

    std::vector<std::string> trigger_sqls;
    {
        auto triggers = query<std::tuple<std::string, std::optional<std::string>>>(
            c, "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ? ORDER BY rowid",
            table);
        if (!triggers) return std::unexpected(triggers.error());
        for (auto& [name, sql] : *triggers) {
            if (!sql) continue;
            // A trigger naming the dropped column would break once it is gone, so the rebuild is
            // refused before the table is changed. drop_column takes the kept layer's own triggers
            // away first so that they do not cause this.
            if (!drop.empty() && mentions(*sql, drop))
                return std::unexpected("column " + std::string(drop) + " of " + std::string(table) +
                                       " is used by trigger " + name);
            trigger_sqls.push_back(std::move(*sql));
        }
    }

    std::vector<const ColumnRow*> kept;
    for (const auto& col : *cols)
        if (drop.empty() || !iequals(col.name, drop)) kept.push_back(&col);
    // Counted after the drop: removing one column of a two-column key leaves a sole key, which is
    // then declared on the column itself. SQLite allows AUTOINCREMENT only in that form.
    int pk_count = 0;
    for (const auto* col : kept)
        if (col->pk > 0) ++pk_count;

    std::string defs, names;
    std::vector<std::pair<int, std::string>> pk_cols;
    for (const auto* col : kept) {
        std::string type = col->type;
        for (const auto& [name, t] : retype)
            if (iequals(name, col->name)) type = t;
        if (!defs.empty()) {
            defs += ", ";
            names += ", ";
        }
        names += quote_ident(col->name);
        defs += quote_ident(col->name);
        if (!type.empty()) defs += " " + type;
        if (col->pk > 0 && pk_count == 1) {
            defs += " PRIMARY KEY";
            if (autoincrement) defs += " AUTOINCREMENT";
        } else if (col->pk > 0) {
            pk_cols.emplace_back(col->pk, quote_ident(col->name));
        }
        if (col->notnull) defs += " NOT NULL";
        if (col->dflt) defs += " DEFAULT " + *col->dflt;
    }
    if (!pk_cols.empty()) {
        // Key columns must follow their key position, not table order: columns a with pk 2 and b
        // with pk 1 give PRIMARY KEY (b, a).
        std::sort(pk_cols.begin(), pk_cols.end());
        std::string list;
        for (const auto& [n, name] : pk_cols) list += (list.empty() ? "" : ", ") + name;
        defs += ", PRIMARY KEY (" + list + ")";
    }
    for (const auto& u : uniques) defs += ", " + u;

    std::string tmp = std::string(table) + "__rebuild";
    std::vector<std::string> steps = {
        "CREATE TABLE " + quote_ident(tmp) + " (" + defs + ")",
        "INSERT INTO " + quote_ident(tmp) + " (" + names + ") SELECT " + names + " FROM " +
            quote_ident(table),
        "DROP TABLE " + quote_ident(table),
        "ALTER TABLE " + quote_ident(tmp) + " RENAME TO " + quote_ident(table),
    };
    // Indexes and triggers come after the rename, since their stored text names the original table
    // and their own names are free only once the old table is dropped.
    for (auto& s : index_sqls) steps.push_back(std::move(s));
    for (auto& s : trigger_sqls) steps.push_back(std::move(s));

    // Dropping the table forgets its sequence; the copy's one counts only the
    // ids it holds. Written back once the copy has the table's name.
    auto restore_sequence = [&]() -> Status {
        // SQLite keeps a sequence only for a table with a sole AUTOINCREMENT key, so other tables
        // have nothing to restore.
        if (!autoincrement || pk_count != 1) return {};
        // sqlite_sequence has no unique constraint on name, so the row that the copy left is
        // removed before the new one goes in.
        auto seq = exec(c, "DELETE FROM sqlite_sequence WHERE name = ?", table);
        // The inner max is the aggregate over the rows, the outer one picks the larger of two
        // values: a saved sequence of 12 with a largest id of 9 gives 12, and an empty table
        // counts as 0.
        if (seq)
            seq =
                exec(c,
                     "INSERT INTO sqlite_sequence (name, seq) SELECT ?, max(?, ifnull(max(rowid), 0)) FROM " +
                         quote_ident(table),
                     table, sequence);
        if (!seq) return std::unexpected(seq.error());
        return {};
    };

    if (auto r = c.exec("SAVEPOINT tolva_rebuild"); !r) return r;
    Status done;
    for (const auto& sql : steps)
        if (done = c.exec(sql); !done) break;
    if (done) done = restore_sequence();
    // ROLLBACK TO undoes the steps but leaves the savepoint open, so RELEASE must follow. Their
    // own results are ignored so that the first error is the one returned.
    if (!done) {
        (void)c.exec("ROLLBACK TO tolva_rebuild");
        (void)c.exec("RELEASE tolva_rebuild");
        return done;
    }
    return c.exec("RELEASE tolva_rebuild");
}

// True when the table's only key is its integer "id" column declared without
// AUTOINCREMENT while the record declares it so.
Result<bool> lacks_autoincrement(Conn& c, std::string_view table, const std::vector<ColumnRow>& existing,
                                 std::span<const ColumnInfo> cols) {
    bool declared = false;
    for (const auto& col : cols)
        if (col.primary && mentions(col.decl, "autoincrement")) declared = true;
    if (!declared) return false;
    int keys = 0;
    bool id_key = false;
    for (const auto& e : existing) {
        if (e.pk > 0) ++keys;
        if (e.pk > 0 && iequals(e.name, "id")) id_key = true;
    }
    // A composite key cannot carry AUTOINCREMENT, and a key under another name is left alone, so
    // neither asks for a rebuild.
    if (keys != 1 || !id_key) return false;
    auto sql = table_sql(c, table);
    if (!sql) return std::unexpected(sql.error());
    return !mentions(*sql, "autoincrement");
}

// A synchronised table is read by its synchronisation columns at every run
// (its mark, its pending rows, the matching of received records): each of
// them it has gets an index, so that a run costs the same in a large company.
Status index_sync_columns(Conn& c, std::string_view table, std::span<const ColumnInfo> cols,
                          MigrateReport& rep) {
    static constexpr std::string_view kColumns[] = {"sync_time", "edited", "server_id", "uuid"};
    for (auto column : kColumns) {
        if (std::none_of(cols.begin(), cols.end(), [&](const ColumnInfo& col) { return col.name == column; }))
            continue;
        // For table "staffs" and column "uuid" the name is idx_staffs_sync_uuid; a later run finds
        // the index by that name and skips it.
        const std::string name = "idx_" + std::string(table) + "_sync_" + std::string(column);
        auto exists = index_exists(c, name);
        if (!exists) return std::unexpected(exists.error());
        if (*exists) continue;
        if (auto r = c.exec(index_sql(table, Index{name, column, {}, false})); !r) return r;
        rep.indexes.push_back(name);
    }
    return {};
}

}  // namespace

// Two added columns a and b and an index i give "added a, b; indexed i". A created table says only
// "created", even when indexes were made with it.
std::string MigrateReport::describe() const {
    if (created) return "created";
    std::string out;
    auto list = [&](std::string_view what, const std::vector<std::string>& v) {
        if (v.empty()) return;
        if (!out.empty()) out += "; ";
        out += what;
        for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : " ") + v[i];
    };
    list("added", added);
    list("retyped", retyped);
    list("indexed", indexes);
    if (autoincrement) out += std::string(out.empty() ? "" : "; ") + "id autoincrement";
    return out.empty() ? "unchanged" : out;
}

// Brings one table to its declaration: creates it when absent, otherwise adds and retypes columns,
// then makes the missing indexes. Columns in the table that the record does not declare are left
// as they are, and the report names what was changed.
Result<MigrateReport> migrate_table(Conn& c, std::string_view table, std::span<const ColumnInfo> cols,
                                    std::span<const Index> indexes, bool synced) {
    MigrateReport rep;
    auto existing = table_columns(c, table);
    if (!existing) return std::unexpected(existing.error());
    if (existing->empty()) {
        std::string defs;
        for (const auto& col : cols) {
            if (!defs.empty()) defs += ", ";
            defs += column_def(col);
        }
        if (auto r = c.exec("CREATE TABLE " + quote_ident(table) + " (" + defs + ")"); !r)
            return std::unexpected(r.error());
        rep.created = true;
    } else {
        std::vector<std::pair<std::string, std::string>> retype;
        for (const auto& col : cols) {
            const ColumnRow* found = nullptr;
            for (const auto& e : *existing)
                if (iequals(e.name, col.name)) found = &e;
            if (!found) {
                // Added at once, while type changes are gathered: the rebuild reads the columns
                // afresh and so carries the new ones too.
                if (auto r = c.exec(add_column_sql(table, col)); !r) return std::unexpected(r.error());
                rep.added.emplace_back(col.name);
            } else if (type_key(found->type) != type_key(col.decl)) {
                retype.emplace_back(std::string(col.name), std::string(type_part(col.decl)));
                rep.retyped.emplace_back(col.name);
            }
        }
        auto lacking = lacks_autoincrement(c, table, *existing, cols);
        if (!lacking) return std::unexpected(lacking.error());
        rep.autoincrement = *lacking;
        // One rebuild serves the type changes and the AUTOINCREMENT together, so the rows are
        // copied once.
        if (!retype.empty() || rep.autoincrement)
            if (auto r = rebuild(c, table, retype, {}, rep.autoincrement); !r)
                return std::unexpected(r.error());
    }
    // Indexes come after the rebuild and are found by name alone: a changed definition is made
    // only under a new name.
    for (const auto& ix : indexes) {
        auto exists = index_exists(c, ix.name);
        if (!exists) return std::unexpected(exists.error());
        if (*exists) continue;
        if (auto r = c.exec(index_sql(table, ix)); !r) return std::unexpected(r.error());
        rep.indexes.emplace_back(ix.name);
    }
    if (synced)
        if (auto r = index_sync_columns(c, table, cols, rep); !r) return std::unexpected(r.error());
    return rep;
}

// Returns false when the type already matches and true after a rebuild. Only the type part of decl
// is used; the column keeps its stored NOT NULL, default and key.
Result<bool> retype_column(Conn& c, std::string_view table, std::string_view column, std::string_view decl) {
    auto cols = table_columns(c, table);
    if (!cols) return std::unexpected(cols.error());
    for (const auto& col : *cols) {
        if (!iequals(col.name, column)) continue;
        if (type_key(col.type) == type_key(decl)) return false;
        if (auto r = rebuild(c, table, {{std::string(column), std::string(type_part(decl))}}, {}); !r)
            return std::unexpected(r.error());
        return true;
    }
    // Reached also when the table itself is missing, since it then lists no columns.
    return std::unexpected(
        Error::storage_fault("no such column: " + std::string(table) + "." + std::string(column)));
}

// Takes the new type from the record's own declaration, so the caller names just the column. A
// column the record lacks is a storage fault, even if the table has it.
Result<bool> retype_declared_column(Conn& c, std::string_view table, std::span<const ColumnInfo> cols,
                                    std::string_view column) {
    for (const auto& col : cols)
        if (col.name == column) return retype_column(c, table, column, col.decl);
    return std::unexpected(
        Error::storage_fault("no column " + std::string(column) + " in " + std::string(table)));
}

namespace {

TriggerKeeper& kept_layer() {
    static TriggerKeeper keeper;
    return keeper;
}

// Drops the kept layer's triggers that name `column` of `table`: how many.
Result<int> drop_kept_triggers(Conn& c, std::string_view table, std::string_view column) {
    const TriggerKeeper& keeper = kept_layer();
    // Both callbacks are needed: triggers dropped with no way to remake them would be lost, so
    // nothing is dropped if one is unset.
    if (!keeper.owns || !keeper.remake) return 0;
    auto triggers = query<std::tuple<std::string, std::string, std::optional<std::string>>>(
        c, "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'trigger'");
    if (!triggers) return std::unexpected(triggers.error());
    int dropped = 0;
    for (const auto& [name, on, sql] : *triggers) {
        if (!sql || !keeper.owns(name) || !mentions(*sql, column)) continue;
        // A trigger can sit on another table and still write to this one, so its text is searched
        // for the table's name as well.
        if (!iequals(on, table) && !mentions(*sql, table)) continue;
        if (auto r = c.exec("DROP TRIGGER " + quote_ident(name)); !r) return std::unexpected(r.error());
        ++dropped;
    }
    return dropped;
}

}  // namespace

void keep_triggers(TriggerKeeper keeper) {
    kept_layer() = keeper;
}

// Returns false, with nothing changed, when the table has no such column, so a second call after a
// successful drop does nothing.
Result<bool> drop_column(Conn& c, std::string_view table, std::string_view column) {
    auto cols = table_columns(c, table);
    if (!cols) return std::unexpected(cols.error());
    if (std::none_of(cols->begin(), cols->end(),
                     [&](const ColumnRow& col) { return iequals(col.name, column); }))
        return false;
    // All of it or nothing: a refused rebuild leaves the kept triggers in place.
    if (auto r = c.exec("SAVEPOINT tolva_drop_column"); !r) return std::unexpected(r.error());
    Status done = [&]() -> Status {
        // The kept triggers must go before the rebuild, which would refuse a column they name, and
        // come back after it, when they can be made for the table without the column.
        auto kept = drop_kept_triggers(c, table, column);
        if (!kept) return std::unexpected(kept.error());
        if (auto r = rebuild(c, table, {}, column); !r) return r;
        return *kept > 0 ? kept_layer().remake(c) : Status{};
    }();
    // A failed remake undoes the finished rebuild too, since the inner savepoint was released into
    // this one.
    if (!done) {
        (void)c.exec("ROLLBACK TO tolva_drop_column");
        (void)c.exec("RELEASE tolva_drop_column");
        return std::unexpected(done.error());
    }
    if (auto r = c.exec("RELEASE tolva_drop_column"); !r) return std::unexpected(r.error());
    return true;
}

}  // namespace tolva::db
