// The non-template half of the record layer: naming, clock and ids,
// generated statements and the operations over a record's description
// (migration is in migrate.cpp).

#include <algorithm>
#include <cctype>
#include <ctime>

#include "api/db/bounds.h"
#include "api/db/orm.h"
#include "api/db/sequence.h"
#include "api/db/text.h"
#include "api/helpers/clock.h"
#include "api/helpers/json.h"
#include "api/helpers/name_key.h"
#include "api/helpers/uuid.h"

namespace tolva::db {

namespace {

using text::iequals;
using text::is_word;

}  // namespace

// Doubles each quote inside the name, so a"b comes out as "a""b" and cannot end the identifier
// early.
std::string quote_ident(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string live_row(std::string_view alias) {
    // Works because kLiveRow begins with the quoted column name: the alias and a dot can go
    // straight in front of it.
    return quote_ident(alias) + "." + std::string(kLiveRow);
}

int64_t now_unix() {
    return helpers::UnixNow();
}

std::string new_uuid() {
    return helpers::NewUUID();
}

Result<bool> table_exists(Conn& c, std::string_view table) {
    // The type condition leaves out an index or a view of that name. count(*) gives one row even
    // when nothing matches, so a missing table reads as 0 and not as an error.
    auto n =
        query_one<int64_t>(c, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", table);
    if (!n) return std::unexpected(n.error());
    return n->value_or(0) > 0;
}

// The last id SQLite recorded for an AUTOINCREMENT table, or 0 when it has recorded none. SQLite
// creates sqlite_sequence only with the first such table, so its presence is checked first:
// selecting from it earlier would fail with "no such table".
Result<int64_t> sequence_of(Conn& c, std::string_view table) {
    auto exists = table_exists(c, "sqlite_sequence");
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return 0;
    auto seq = query_one<int64_t>(c, "SELECT seq FROM sqlite_sequence WHERE name = ?", table);
    if (!seq) return std::unexpected(seq.error());
    return seq->value_or(0);
}

// UTC by way of gmtime_r, so the text does not depend on the machine's time zone: 0 gives
// "1970-01-01T00:00:00Z". With four-digit years, text order is also time order.
std::string deleted_time(int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The live-row condition makes a second deletion match nothing: the row keeps its first deletion
// time and the result is false.
Result<bool> soft_delete_row(Conn& c, std::string_view table, int64_t id) {
    auto st = c.cached("UPDATE " + quote_ident(table) + " SET \"deleted\" = ? WHERE \"id\" = ? AND " +
                       std::string(kLiveRow));
    if (!st) return std::unexpected(st.error());
    if (auto r = bind_all(**st, 1, deleted_time(now_unix()), id); !r) return std::unexpected(r.error());
    if (auto r = (*st)->exec(); !r) return std::unexpected(r.error());
    // Read straight after exec, before another statement on this connection can change the count.
    return c.changes() > 0;
}

Result<bool> hard_delete_row(Conn& c, std::string_view table, int64_t id) {
    auto st = c.cached("DELETE FROM " + quote_ident(table) + " WHERE \"id\" = ?");
    if (!st) return std::unexpected(st.error());
    if (auto r = (*st)->bind(1, id); !r) return std::unexpected(r.error());
    if (auto r = (*st)->exec(); !r) return std::unexpected(r.error());
    return c.changes() > 0;
}

// Scans once, tracking quotes and parentheses, and cuts at the first ORDER BY or LIMIT outside
// both. "code = ? ORDER BY id LIMIT 5" gives cond "code = ?" and tail "ORDER BY id LIMIT 5", with
// both flags set. An ORDER BY inside a subquery stays in the condition. Both parts are views into
// `where`, so its text must outlive the result.
WhereParts split_where(std::string_view where) {
    WhereParts p;
    size_t depth = 0;
    char quote = 0;
    size_t tail = std::string_view::npos;
    // Matches whole words in any case: "order" counts, but "reorder" and "limits" do not. The
    // length test comes first, so the later indexing stays inside the text.
    auto word_at = [&](size_t i, std::string_view w) {
        if (i + w.size() > where.size()) return false;
        if (i > 0 && is_word(where[i - 1])) return false;
        if (i + w.size() < where.size() && is_word(where[i + w.size()])) return false;
        return iequals(where.substr(i, w.size()), w);
    };
    for (size_t i = 0; i < where.size(); ++i) {
        char c = where[i];
        if (quote) {
            // A doubled quote needs no case of its own: in 'it''s' the first of the pair closes
            // the text and the second opens it again, with nothing between them to misread.
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"' || c == '`') {
            quote = c;
        } else if (c == '[') {
            // A bracketed identifier ends with a different character than it starts with, so the
            // closing one is what gets remembered.
            quote = ']';
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // An unmatched closing parenthesis leaves the depth at 0. Counting below it would wrap
            // the unsigned value, and no later keyword would be seen as top level.
            if (depth) --depth;
        } else if (depth == 0) {
            if (word_at(i, "ORDER")) {
                // Skips any white space between the two words, line breaks included. ORDER without
                // BY after it starts no tail.
                size_t j = i + 5;
                while (j < where.size() && std::isspace(static_cast<unsigned char>(where[j]))) ++j;
                if (word_at(j, "BY")) {
                    // Only the first keyword sets the cut; a LIMIT after ORDER BY just sets its
                    // flag, as it is already inside the tail.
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
        // No keyword found: the whole text is the condition, and an empty or blank one gives an
        // empty condition.
        p.cond = trim(where);
    } else {
        p.cond = trim(where.substr(0, tail));
        p.tail = trim(where.substr(tail));
    }
    return p;
}

// --- generated statements -------------------------------------------------------------

std::string insert_text(std::string_view table, std::span<const ColumnInfo> cols, bool with_id) {
    // `table` goes into the text as it is, so it must arrive quoted. Columns id, code and rate
    // without the id give INSERT INTO "t" ("code", "rate") VALUES (?, ?).
    std::string names, marks;
    for (const auto& col : cols) {
        // bind_insert skips the key by the same test; if the two differed, each later value would
        // land in the wrong column.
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

std::string update_text(std::string_view table, std::span<const ColumnInfo> cols, bool all,
                        bool soft_deletes) {
    std::string sets;
    for (const auto& col : cols) {
        // The same test as in bind_update, which numbers its values by the columns left here.
        // Change both together.
        if (col.primary || (!all && (col.flags & flag::KeepOnUpdate))) continue;
        if (!sets.empty()) sets += ", ";
        sets += quote_ident(col.name) + " = ?";
    }
    // The id is the last placeholder, after those of the SET list.
    std::string sql = "UPDATE " + std::string(table) + " SET " + sets + " WHERE \"id\" = ?";
    // A write of all columns may also hit a soft-deleted row, which save relies on to store a
    // record over one.
    if (!all && soft_deletes) (sql += " AND ") += kLiveRow;
    return sql;
}

// Puts the pieces in the order SQL demands: condition, order, limit. For a live first row, "code =
// ? ORDER BY name" becomes WHERE, kLiveRow, AND (code = ?) ORDER BY name LIMIT 1.
std::string select_text(std::string_view prefix, std::string_view where, bool live, bool first_only) {
    auto parts = split_where(where);
    std::string sql(prefix);
    if (live || !parts.cond.empty()) sql += " WHERE ";
    if (live) sql += kLiveRow;
    if (!parts.cond.empty()) {
        if (live) sql += " AND ";
        // AND binds tighter than OR: without the parentheses, "a = ? OR b = ?" would let deleted
        // rows through its second half.
        sql += "(";
        sql += parts.cond;
        sql += ")";
    }
    // Goes before the tail, which can then hold only a LIMIT: "LIMIT 5" becomes ORDER BY "id"
    // LIMIT 5.
    if (!parts.ordered) sql += " ORDER BY \"id\"";
    if (!parts.tail.empty()) {
        sql += " ";
        sql += parts.tail;
    }
    // A LIMIT of the caller's own stays as it is, since a second one would be a syntax error.
    if (first_only && !parts.limited) sql += " LIMIT 1";
    return sql;
}

// Unlike select_text, this puts `where` in parentheses whole, so an ORDER BY or LIMIT in it would
// make the statement invalid. expected_rows therefore passes only the condition that split_where
// found.
std::string count_text(std::string_view table, std::string_view where, bool live) {
    std::string sql = "SELECT count(*) FROM " + std::string(table);
    if (live || !where.empty()) sql += " WHERE ";
    if (live) sql += kLiveRow;
    if (!where.empty()) sql += std::string(live ? " AND (" : "(") + std::string(where) + ")";
    return sql;
}

// --- operations over a record's description ---------------------------------------------

void* MemberRef::get(void* rec) const {
    void* m = at(rec);
    // A negative `sync` marks an ordinary member, and `at` has already found it. Otherwise `at`
    // leads to the record's SyncFields block and the number picks one field in it.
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

// The operations work on an untyped pointer, so the type chosen here must be the real type of the
// member that MemberRef::get returns for the same field.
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

// Follows sync_column_ops case by case; a field that changes its type must change in both.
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

// Flattens the field table into three lists that share an index: columns[k], refs[k] and ops[k]
// describe one stored column. A synchronisation block becomes one entry per field in its
// sync_order. `results` is a separate, wider list for raw queries, so its index does not match the
// others.
RecordColumns make_columns(std::span<const FieldDesc> fields) {
    RecordColumns out;
    for (const FieldDesc& f : fields) {
        if (f.sync_count > 0) {
            for (size_t i = 0; i < f.sync_count; ++i) {
                SyncField sf = f.sync_order[i];
                auto sc = sync_column(sf);
                MemberRef ref{f.at, static_cast<int>(sf)};
                const ColumnOps* ops = sync_column_ops(sf);
                // A JSON-only field gets no column in the table but still enters `results`, so a
                // query that computes it can fill it.
                if (!(sc.flags & flag::JsonOnly)) {
                    out.columns.push_back(ColumnInfo{sc.column, sc.key, sc.decl, sc.dflt, sc.flags,
                                                     static_cast<int>(sf), false});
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
            // With no JSON key, error messages such as the one in check_bounds fall back to the
            // column name.
            c.key = (f.flags & flag::ColumnOnly) ? std::string_view() : f.key;
            c.decl = f.decl;
            c.dflt = f.dflt;
            c.flags = f.flags;
            // The key is known by its name alone; the generated WHERE clauses also write "id"
            // literally.
            c.primary = c.name == "id";
            c.taken = f.taken;
            if (f.flags & flag::Synced) c.synced = f.json_ops;
            // One unique name is enough to set this for the record; clean_names and settle_names
            // return at once when it is unset.
            out.names = out.names || (f.flags & flag::UniqueName);
            out.columns.push_back(c);
            out.refs.push_back(ref);
            out.ops.push_back(f.column_ops);
        }
        // Covers members that are not stored but can be read from a result column. A JSON-only one
        // has an empty column name and is matched by its key.
        if (f.column_ops) {
            bool is_column = !(f.flags & flag::JsonOnly);
            out.results.push_back(
                ResultMember{is_column ? f.column : std::string_view(), f.key, ref, f.column_ops});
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
                // Flags of 0 mean these members are never left out for being empty, unlike
                // ordinary ones with OmitEmpty.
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

// The address of the operations tells the member's type. Null means either not a text or an
// optional text without a value, so callers need only one test.
const std::string* text_member(const ColumnOps* ops, const void* member) {
    if (ops == &detail::column_ops<std::string>) return static_cast<const std::string*>(member);
    if (ops == &detail::column_ops<std::optional<std::string>>) {
        const auto& v = *static_cast<const std::optional<std::string>*>(member);
        return v ? &*v : nullptr;
    }
    return nullptr;
}

// Decides by type alone, so an optional text counts even when it holds no value, where text_member
// would return null.
bool is_text_column(const ColumnOps* ops) {
    return ops == &detail::column_ops<std::string> || ops == &detail::column_ops<std::optional<std::string>>;
}

namespace {

// Whether the stored row `id` (read on st's connection) holds exactly v in col.
bool stored_as(const Statement& st, const RecordColumns& info, const ColumnInfo& col, int64_t id,
               const std::string& v) {
    const ColumnInfo* key = nullptr;
    for (const ColumnInfo& c : info.columns)
        if (c.primary) key = &c;
    // Without a key column, a stored id or a table name there is no row to compare with. The
    // answer is then no, which keeps the bound in force.
    if (!key || id <= 0 || info.table.empty()) return false;
    auto read = st.beside("SELECT " + quote_ident(col.name) + " FROM " + quote_ident(info.table) + " WHERE " +
                          quote_ident(key->name) + " = ?");
    if (!read || !read->bind(1, id)) return false;
    auto row = read->step();
    // A failed step or a missing row also counts as not stored.
    return row && *row && read->text_view(0) == v;
}

// The first text beyond its bound among the columns written; on an update
// (`update` holds the statement and id > 0) a text the row already holds is
// kept as it is, and so is one equal to its column's text in `kept`.
Status check_bounds(const RecordColumns& info, const void* rec, bool all, const Statement* update, int64_t id,
                    const void* kept = nullptr) {
    for (size_t k = 0; k < info.columns.size(); ++k) {
        const ColumnInfo& col = info.columns[k];
        // Columns that the statement will not write are not checked, so an overlong text in a kept
        // column does not block an update.
        if (col.primary || (!all && (col.flags & flag::KeepOnUpdate))) continue;
        const std::string* v = text_member(info.ops[k], info.refs[k].get(rec));
        // Every bound is at least one character: an empty text always fits.
        if (!v || v->empty()) continue;
        // The bound counts characters, not bytes: with a bound of 5, "héllo" has 6 bytes but 5
        // characters and passes.
        const size_t bound = text_bound(info.table, col.name, col.decl);
        // A text of no more bytes than the bound has no more characters.
        if (v->size() <= bound || utf8_chars(*v) <= bound) continue;
        if (kept)
            if (const std::string* old = text_member(info.ops[k], info.refs[k].get(kept)); old && *old == *v)
                continue;
        // Costs a query, so it comes last and runs only for a text already found too long.
        if (update && stored_as(*update, info, col, id, *v)) continue;
        return std::unexpected(Error(std::string(col.key.empty() ? col.name : col.key) +
                                     " is too long (at most " + std::to_string(bound) + " characters)"));
    }
    return {};
}

}  // namespace

Status check_text_bounds(const RecordColumns& info, const void* rec, bool all) {
    // With neither a statement nor a kept record to compare with, every overlong text is refused,
    // even one the row already holds.
    return check_bounds(info, rec, all, nullptr, 0);
}

Status check_changed_text_bounds(const RecordColumns& info, const void* rec, const void* stored) {
    // Checks every column but the key, kept ones included. `rec` and `stored` must be records of
    // the type `info` describes, since the same member references are applied to both.
    return check_bounds(info, rec, true, nullptr, 0, stored);
}

Status bind_insert(Statement& st, const RecordColumns& info, const void* rec, bool with_id, Texts texts) {
    // Checked before the first value is bound, so a refused record leaves the statement's
    // parameters as they were.
    if (texts == Texts::Bounded)
        if (auto r = check_text_bounds(info, rec); !r) return r;
    int i = 1;
    for (size_t k = 0; k < info.columns.size(); ++k) {
        // `i` moves on only for a bound column, so the numbers stay in step with the placeholders
        // of insert_text for the same `with_id`.
        if (info.columns[k].primary && !with_id) continue;
        if (auto r = info.ops[k]->bind(st, i++, info.refs[k].get(rec)); !r) return r;
    }
    return {};
}

Status bind_update(Statement& st, const RecordColumns& info, const void* rec, bool all, int64_t id,
                   Texts texts) {
    if (texts == Texts::Bounded)
        if (auto r = check_bounds(info, rec, all, &st, id); !r) return r;
    int i = 1;
    for (size_t k = 0; k < info.columns.size(); ++k) {
        const ColumnInfo& col = info.columns[k];
        if (col.primary || (!all && (col.flags & flag::KeepOnUpdate))) continue;
        if (auto r = info.ops[k]->bind(st, i++, info.refs[k].get(rec)); !r) return r;
    }
    // `i` is now one past the SET values: after three columns bound as 1 to 3, the id is parameter
    // 4.
    return st.bind(i, id);
}

namespace {

// The refusal of a name that another row has: `taken` with {} as that name.
std::string twin_refusal(std::string_view taken, std::string_view twin) {
    // "{} is already in use" with the twin Euro becomes "Euro", in quotes, followed by the rest.
    // Only the first {} is replaced, and a text without one is returned unchanged.
    std::string out(taken);
    if (const size_t at = out.find("{}"); at != std::string::npos)
        out.replace(at, 2, "\"" + std::string(twin) + "\"");
    return out;
}

bool has_deleted_column(const RecordColumns& info) {
    // Goes by the synchronisation tag, not the name: an ordinary column called deleted does not
    // count.
    return std::any_of(info.columns.begin(), info.columns.end(),
                       [](const ColumnInfo& c) { return c.sync == static_cast<int>(SyncField::Deleted); });
}

}  // namespace

void clean_names(const RecordColumns& info, void* rec) {
    if (!info.names) return;
    for (size_t k = 0; k < info.columns.size(); ++k)
        if ((info.columns[k].flags & flag::UniqueName) && !(info.columns[k].flags & flag::AsTyped) &&
            is_text_column(info.ops[k])) {
            auto* v = static_cast<std::string*>(info.refs[k].get(rec));
            *v = helpers::CleanName(*v);
        }
}

// For each unique name: clean it, accept it if the row already has it, else look for another row
// with the same key. An insert passes id 0, which skips the comparison with a stored row. The
// record may be changed even when a later name is refused.
Status settle_names(Conn& c, const RecordColumns& info, void* rec, int64_t id) {
    if (!info.names || info.table.empty()) return {};
    const std::string table = quote_ident(info.table);
    for (size_t k = 0; k < info.columns.size(); ++k) {
        const ColumnInfo& col = info.columns[k];
        if (!(col.flags & flag::UniqueName) || !is_text_column(info.ops[k])) continue;
        auto* v = static_cast<std::string*>(info.refs[k].get(rec));
        const std::string column = quote_ident(col.name);
        const bool clean = !(col.flags & flag::AsTyped);
        if (clean) *v = helpers::CleanName(*v);
        if (id > 0) {
            auto stored =
                query_one<std::string>(c, "SELECT " + column + " FROM " + table + " WHERE id = ?", id);
            if (!stored) return std::unexpected(stored.error());
            // The same name: not checked, a twin stored before the rule
            // included. An older version's unclean bytes give way to the clean
            // form, unless only they fit the column (an older long name).
            if (*stored && (clean ? helpers::CleanName(**stored) : **stored) == *v) {
                // Putting the stored bytes back lets check_bounds accept them through stored_as;
                // the clean form differs from the row and would be refused as too long.
                const size_t bound = text_bound(info.table, col.name, col.decl);
                if (*v != **stored && v->size() > bound && utf8_chars(*v) > bound) *v = std::move(**stored);
                continue;
            }
        }
        // An empty name is the service's to refuse.
        if (v->empty()) continue;
        // name_key is not built into SQLite, so the connection must provide it, and it must agree
        // with helpers::NameKey or twins would be missed. The id condition keeps a row from being
        // its own twin.
        std::string sql =
            "SELECT " + column + " FROM " + table + " WHERE name_key(" + column + ") = ? AND id <> ?";
        // The name of a soft-deleted row is free again unless the column is flagged AmongDeleted.
        // A table without that column cannot take the condition.
        if (!(col.flags & flag::AmongDeleted) && has_deleted_column(info))
            sql += " AND " + std::string(kLiveRow);
        // The lowest id wins, so the same data gives the same refusal each time.
        sql += " ORDER BY id LIMIT 1";
        auto twin = query_one<std::string>(c, sql, helpers::NameKey(*v), id);
        if (!twin) return std::unexpected(twin.error());
        // Shows the name as the other row stores it, which may be spelt differently from the one
        // entered.
        if (*twin) return std::unexpected(Error(twin_refusal(col.taken, **twin)));
    }
    return {};
}

// Reads by position: result column k goes to the member of columns[k]. A SELECT with other columns
// or another order must go through result_columns and read_result.
void read_columns(const Statement& st, const RecordColumns& info, void* rec) {
    for (size_t k = 0; k < info.columns.size(); ++k)
        info.ops[k]->read(st, static_cast<int>(k), info.refs[k].get(rec));
}

void write_record(json::Writer& w, const RecordJson& info, const void* rec) {
    write_record_with(w, info, rec, nullptr, nullptr);
}

void write_record_with(json::Writer& w, const RecordJson& info, const void* rec, OwnMember own, void* ctx) {
    w.begin_object();
    for (const auto& m : info) {
        // `own` is asked first for each member; when it returns true the member counts as dealt
        // with, and neither its key nor its value is written here.
        if (own && own(ctx, m.key, w)) continue;
        const void* p = m.ref.get(rec);
        // Must come before the key is written, as a key without a value would break the JSON.
        if ((m.flags & flag::OmitEmpty) && m.ops->empty(p)) continue;
        w.key(m.key);
        m.ops->write(w, p);
    }
    w.end_object();
}

json::DecodeResult read_record(const nlohmann::json& j, const RecordJson& info, void* rec,
                               std::string_view where) {
    // A null leaves the record as it was, and so does each key that is missing below: only what
    // the JSON names is overwritten. Keys the record does not know are ignored.
    if (json::is_null(j)) return {};
    if (!json::is_object(j)) return std::unexpected(json::mismatch(j, where, "object"));
    for (const auto& m : info) {
        const nlohmann::json* e = json::find_key(j, m.key);
        if (!e) continue;
        json::DecodeResult r;
        if (where.empty()) {
            r = m.ops->read(*e, m.ref.get(rec), m.key);
        } else {
            // Nested members report their whole path: Code inside Rows becomes "Rows.Code".
            std::string path(where);
            path += '.';
            path += m.key;
            r = m.ops->read(*e, m.ref.get(rec), path);
        }
        // Stops at the first mismatch; members read before it keep their new values.
        if (!r) return r;
    }
    return {};
}

// Gives, for each entry of `results`, the index of its column in the query, or -1. Working this
// out once per query saves comparing names again for every row.
std::vector<int> result_columns(const Statement& st, const RecordColumns& info) {
    std::vector<std::string_view> names;
    for (int i = 0; i < st.column_count(); ++i) names.push_back(st.column_name(i));
    auto find = [&](std::string_view a, std::string_view b) {
        for (size_t i = 0; i < names.size(); ++i) {
            // A member that is no column has an empty name, which would otherwise match an unnamed
            // result column.
            if (names[i].empty()) continue;
            // The leftmost match wins: in a join that selects two columns named id, the first one
            // fills the member.
            if (iequals(names[i], a) || iequals(names[i], b)) return static_cast<int>(i);
        }
        return -1;
    };
    std::vector<int> map;
    map.reserve(info.results.size());
    for (const auto& m : info.results) map.push_back(find(m.column, m.key));
    return map;
}

// `map` must come from result_columns with the same `info`, as both are walked by the same index.
void read_result(const Statement& st, const RecordColumns& info, const std::vector<int>& map, void* rec) {
    for (size_t k = 0; k < info.results.size() && k < map.size(); ++k)
        if (map[k] >= 0) info.results[k].ops->read(st, map[k], info.results[k].ref.get(rec));
}

}  // namespace tolva::db
