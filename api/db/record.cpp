// The non-template half of the record layer: naming, clock and ids, and the
// schema changes of migration.
#include <algorithm>
#include <cctype>
#include <ctime>

#include "api/db/orm.h"
#include "api/helpers/json.h"
#include "api/helpers/clock.h"
#include "api/helpers/uuid.h"

namespace tolva::db {

namespace {

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool is_word(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The type part of a declaration as written: "varchar(10)" of
// "varchar(10) not null default ''"; constraints are cut off.
std::string_view type_part(std::string_view decl) {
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

std::string add_column_sql(std::string_view table, const ColumnInfo& col) {
    return "ALTER TABLE " + quote_ident(table) + " ADD COLUMN " + column_def(col);
}

// True when `sql` names `word` as a whole identifier (bare or quoted), in any case.
bool mentions(std::string_view sql, std::string_view word) {
    for (size_t p = 0; p + word.size() <= sql.size(); ++p) {
        if (p > 0 && is_word(sql[p - 1])) continue;
        if (p + word.size() < sql.size() && is_word(sql[p + word.size()])) continue;
        if (iequals(sql.substr(p, word.size()), word)) return true;
    }
    return false;
}

// Rebuilds `table` under new declarations: `retype` maps a column to its new
// type, `drop` names a column to leave out. Rows, other columns, constraints of
// the columns, indexes and triggers are kept (dropping the table drops its
// triggers, so they are created again from their stored text); a column that
// a trigger of the table names is not dropped. Runs in a savepoint of its own.
Status rebuild(Conn& c, std::string_view table,
               const std::vector<std::pair<std::string, std::string>>& retype, std::string_view drop) {
    auto cols = table_columns(c, table);
    if (!cols) return std::unexpected(cols.error());
    auto create =
        query_one<std::string>(c, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", table);
    if (!create) return std::unexpected(create.error());
    std::string create_sql;
    for (char ch : create->value_or("")) create_sql += lower(ch);
    bool autoincrement = create_sql.find("autoincrement") != std::string::npos;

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
            if (!drop.empty() && mentions(*sql, drop))
                return std::unexpected("column " + std::string(drop) + " of " + std::string(table) +
                                       " is used by trigger " + name);
            trigger_sqls.push_back(std::move(*sql));
        }
    }

    std::vector<const ColumnRow*> kept;
    for (const auto& col : *cols)
        if (drop.empty() || !iequals(col.name, drop)) kept.push_back(&col);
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
    for (auto& s : index_sqls) steps.push_back(std::move(s));
    for (auto& s : trigger_sqls) steps.push_back(std::move(s));

    if (auto r = c.exec("SAVEPOINT tolva_rebuild"); !r) return r;
    for (const auto& sql : steps) {
        if (auto r = c.exec(sql); !r) {
            (void)c.exec("ROLLBACK TO tolva_rebuild");
            (void)c.exec("RELEASE tolva_rebuild");
            return r;
        }
    }
    return c.exec("RELEASE tolva_rebuild");
}

}  // namespace

std::string quote_ident(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

int64_t now_unix() {
    return helpers::UnixNow();
}

std::string new_uuid() {
    return helpers::NewUUID();
}

Result<bool> table_exists(Conn& c, std::string_view table) {
    auto n =
        query_one<int64_t>(c, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", table);
    if (!n) return std::unexpected(n.error());
    return n->value_or(0) > 0;
}

std::string deleted_time(int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

WhereParts split_where(std::string_view where) {
    WhereParts p;
    size_t depth = 0;
    char quote = 0;
    size_t tail = std::string_view::npos;
    auto word_at = [&](size_t i, std::string_view w) {
        if (i + w.size() > where.size()) return false;
        if (i > 0 && is_word(where[i - 1])) return false;
        if (i + w.size() < where.size() && is_word(where[i + w.size()])) return false;
        return iequals(where.substr(i, w.size()), w);
    };
    for (size_t i = 0; i < where.size(); ++i) {
        char c = where[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"' || c == '`') {
            quote = c;
        } else if (c == '[') {
            quote = ']';
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth) --depth;
        } else if (depth == 0) {
            if (word_at(i, "ORDER")) {
                size_t j = i + 5;
                while (j < where.size() && std::isspace(static_cast<unsigned char>(where[j]))) ++j;
                if (word_at(j, "BY")) {
                    if (tail == std::string_view::npos) tail = i;
                    p.ordered = true;
                }
            } else if (word_at(i, "LIMIT")) {
                if (tail == std::string_view::npos) tail = i;
                p.limited = true;
            }
        }
    }
    auto trim = [](std::string_view s) {
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
        return s;
    };
    if (tail == std::string_view::npos) {
        p.cond = trim(where);
    } else {
        p.cond = trim(where.substr(0, tail));
        p.tail = trim(where.substr(tail));
    }
    return p;
}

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
    return out.empty() ? "unchanged" : out;
}

Result<MigrateReport> migrate_table(Conn& c, std::string_view table, std::span<const ColumnInfo> cols,
                                    std::span<const Index> indexes) {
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
                if (auto r = c.exec(add_column_sql(table, col)); !r) return std::unexpected(r.error());
                rep.added.emplace_back(col.name);
            } else if (type_key(found->type) != type_key(col.decl)) {
                retype.emplace_back(std::string(col.name), std::string(type_part(col.decl)));
                rep.retyped.emplace_back(col.name);
            }
        }
        if (!retype.empty())
            if (auto r = rebuild(c, table, retype, {}); !r) return std::unexpected(r.error());
    }
    for (const auto& ix : indexes) {
        auto exists = index_exists(c, ix.name);
        if (!exists) return std::unexpected(exists.error());
        if (*exists) continue;
        if (auto r = c.exec(index_sql(table, ix)); !r) return std::unexpected(r.error());
        rep.indexes.emplace_back(ix.name);
    }
    return rep;
}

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
    return std::unexpected("no such column: " + std::string(table) + "." + std::string(column));
}

Result<bool> drop_column(Conn& c, std::string_view table, std::string_view column) {
    auto cols = table_columns(c, table);
    if (!cols) return std::unexpected(cols.error());
    for (const auto& col : *cols) {
        if (!iequals(col.name, column)) continue;
        if (auto r = rebuild(c, table, {}, column); !r) return std::unexpected(r.error());
        return true;
    }
    return false;
}

// --- generated statements -------------------------------------------------------------

std::string insert_text(std::string_view table, std::span<const ColumnInfo> cols, bool with_id) {
    std::string names, marks;
    for (const auto& col : cols) {
        if (col.primary && !with_id) continue;
        if (!names.empty()) {
            names += ", ";
            marks += ", ";
        }
        names += quote_ident(col.name);
        marks += "?";
    }
    return "INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + marks + ")";
}

std::string update_text(std::string_view table, std::span<const ColumnInfo> cols, bool all, bool soft_deletes) {
    std::string sets;
    for (const auto& col : cols) {
        if (col.primary || (!all && (col.flags & flag::KeepOnUpdate))) continue;
        if (!sets.empty()) sets += ", ";
        sets += quote_ident(col.name) + " = ?";
    }
    std::string sql = "UPDATE " + std::string(table) + " SET " + sets + " WHERE \"id\" = ?";
    if (!all && soft_deletes) sql += " AND \"deleted\" IS NULL";
    return sql;
}

std::string select_text(std::string_view prefix, std::string_view where, bool live, bool first_only) {
    auto parts = split_where(where);
    std::string sql(prefix);
    if (live || !parts.cond.empty()) sql += " WHERE ";
    if (live) sql += "\"deleted\" IS NULL";
    if (!parts.cond.empty()) {
        if (live) sql += " AND ";
        sql += "(";
        sql += parts.cond;
        sql += ")";
    }
    if (!parts.ordered) sql += " ORDER BY \"id\"";
    if (!parts.tail.empty()) {
        sql += " ";
        sql += parts.tail;
    }
    if (first_only && !parts.limited) sql += " LIMIT 1";
    return sql;
}

std::string count_text(std::string_view table, std::string_view where, bool live) {
    std::string sql = "SELECT count(*) FROM " + std::string(table);
    if (live || !where.empty()) sql += " WHERE ";
    if (live) sql += "\"deleted\" IS NULL";
    if (!where.empty()) sql += std::string(live ? " AND (" : "(") + std::string(where) + ")";
    return sql;
}

// --- operations over a record's description ---------------------------------------------

void* MemberRef::get(void* rec) const {
    void* m = at(rec);
    if (sync < 0) return m;
    auto* s = static_cast<SyncFields*>(m);
    switch (static_cast<SyncField>(sync)) {
        case SyncField::UUID:
            return &s->UUID;
        case SyncField::Added:
            return &s->Added;
        case SyncField::Edited:
            return &s->Edited;
        case SyncField::ServerID:
            return &s->ServerID;
        case SyncField::SyncTime:
            return &s->SyncTime;
        case SyncField::Deleted:
            return &s->Deleted;
        case SyncField::LocalID:
            return &s->LocalID;
        case SyncField::IsDeleted:
            return &s->IsDeleted;
    }
    return nullptr;
}

namespace detail {

const ColumnOps* sync_column_ops(SyncField f) {
    switch (f) {
        case SyncField::UUID:
            return &column_ops<std::string>;
        case SyncField::Deleted:
            return &column_ops<std::optional<std::string>>;
        default:
            return &column_ops<int64_t>;
    }
}

const JsonOps* sync_json_ops(SyncField f) {
    switch (f) {
        case SyncField::UUID:
            return &json_ops<std::string>;
        case SyncField::Deleted:
            return &json_ops<std::optional<std::string>>;
        default:
            return &json_ops<int64_t>;
    }
}

RecordColumns make_columns(std::span<const FieldDesc> fields) {
    RecordColumns out;
    for (const FieldDesc& f : fields) {
        if (f.sync_count > 0) {
            for (size_t i = 0; i < f.sync_count; ++i) {
                SyncField sf = f.sync_order[i];
                auto sc = sync_column(sf);
                MemberRef ref{f.at, static_cast<int>(sf)};
                const ColumnOps* ops = sync_column_ops(sf);
                if (!(sc.flags & flag::JsonOnly)) {
                    out.columns.push_back(
                        ColumnInfo{sc.column, sc.key, sc.decl, sc.dflt, sc.flags, static_cast<int>(sf), false});
                    out.refs.push_back(ref);
                    out.ops.push_back(ops);
                }
                out.results.push_back(ResultMember{sc.column, sc.key, ref, ops});
            }
            continue;
        }
        MemberRef ref{f.at, -1};
        if (f.stored_column) {
            ColumnInfo c;
            c.name = f.column;
            c.key = (f.flags & flag::ColumnOnly) ? std::string_view() : f.key;
            c.decl = f.decl;
            c.dflt = f.dflt;
            c.flags = f.flags;
            c.primary = c.name == "id";
            out.columns.push_back(c);
            out.refs.push_back(ref);
            out.ops.push_back(f.column_ops);
        }
        if (f.column_ops) {
            bool is_column = !(f.flags & flag::JsonOnly);
            out.results.push_back(ResultMember{is_column ? f.column : std::string_view(), f.key, ref, f.column_ops});
        }
    }
    return out;
}

RecordJson make_json(std::span<const FieldDesc> fields) {
    RecordJson out;
    for (const FieldDesc& f : fields) {
        if (f.sync_count > 0) {
            for (size_t i = 0; i < f.sync_count; ++i) {
                SyncField sf = f.sync_order[i];
                out.push_back(JsonMember{sync_column(sf).key, 0u, MemberRef{f.at, static_cast<int>(sf)},
                                         sync_json_ops(sf)});
            }
        } else if (f.json_ops) {
            out.push_back(JsonMember{f.key, f.flags, MemberRef{f.at, -1}, f.json_ops});
        }
    }
    return out;
}

}  // namespace detail

Status bind_insert(Statement& st, const RecordColumns& info, const void* rec, bool with_id) {
    int i = 1;
    for (size_t k = 0; k < info.columns.size(); ++k) {
        if (info.columns[k].primary && !with_id) continue;
        if (auto r = info.ops[k]->bind(st, i++, info.refs[k].get(rec)); !r) return r;
    }
    return {};
}

Status bind_update(Statement& st, const RecordColumns& info, const void* rec, bool all, int64_t id) {
    int i = 1;
    for (size_t k = 0; k < info.columns.size(); ++k) {
        const ColumnInfo& col = info.columns[k];
        if (col.primary || (!all && (col.flags & flag::KeepOnUpdate))) continue;
        if (auto r = info.ops[k]->bind(st, i++, info.refs[k].get(rec)); !r) return r;
    }
    return st.bind(i, id);
}

void read_columns(const Statement& st, const RecordColumns& info, void* rec) {
    for (size_t k = 0; k < info.columns.size(); ++k) info.ops[k]->read(st, static_cast<int>(k), info.refs[k].get(rec));
}

void write_record(json::Writer& w, const RecordJson& info, const void* rec) {
    write_record_with(w, info, rec, nullptr, nullptr);
}

void write_record_with(json::Writer& w, const RecordJson& info, const void* rec, OwnMember own, void* ctx) {
    w.begin_object();
    for (const auto& m : info) {
        if (own && own(ctx, m.key, w)) continue;
        const void* p = m.ref.get(rec);
        if ((m.flags & flag::OmitEmpty) && m.ops->empty(p)) continue;
        w.key(m.key);
        m.ops->write(w, p);
    }
    w.end_object();
}

json::DecodeResult read_record(const nlohmann::json& j, const RecordJson& info, void* rec,
                               std::string_view where) {
    if (json::is_null(j)) return {};
    if (!json::is_object(j)) return std::unexpected(json::mismatch(j, where, "object"));
    for (const auto& m : info) {
        const nlohmann::json* e = json::find_key(j, m.key);
        if (!e) continue;
        json::DecodeResult r;
        if (where.empty()) {
            r = m.ops->read(*e, m.ref.get(rec), m.key);
        } else {
            std::string path(where);
            path += '.';
            path += m.key;
            r = m.ops->read(*e, m.ref.get(rec), path);
        }
        if (!r) return r;
    }
    return {};
}

std::vector<int> result_columns(const Statement& st, const RecordColumns& info) {
    std::vector<std::string_view> names;
    for (int i = 0; i < st.column_count(); ++i) names.push_back(st.column_name(i));
    auto find = [&](std::string_view a, std::string_view b) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i].empty()) continue;
            if (iequals(names[i], a) || iequals(names[i], b)) return static_cast<int>(i);
        }
        return -1;
    };
    std::vector<int> map;
    map.reserve(info.results.size());
    for (const auto& m : info.results) map.push_back(find(m.column, m.key));
    return map;
}

void read_result(const Statement& st, const RecordColumns& info, const std::vector<int>& map, void* rec) {
    for (size_t k = 0; k < info.results.size() && k < map.size(); ++k)
        if (map[k] >= 0) info.results[k].ops->read(st, map[k], info.results[k].ref.get(rec));
}

}  // namespace tolva::db
