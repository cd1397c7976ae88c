// Operations derived from the field tables (see record.h), and raw SQL with
// bound parameters. Include from .cpp files only. Every function takes the
// `Conn&` of a Database::read/write callback and opens no transaction itself.
//
//   auto r = db->write([&](Conn& c) -> Result<std::vector<Currency>> {
//       if (auto m = migrate<Currency>(c); !m) return std::unexpected(m.error());
//       Currency eur{.Code = "EUR", .Rate = 1};
//       if (auto s = insert(c, eur); !s) return std::unexpected(s.error());  // eur.ID, UUID, Added, Edited
//       set eur.Rate = 1.1; if (auto s = update(c, eur); !s) return std::unexpected(s.error()); return
//       select<Currency>(c, "code = ? ORDER BY id", "EUR");
//   });
//
// Reads hide soft-deleted rows (kLiveRow) except the *_including_deleted
// ones and raw SQL, which says so itself. A `where` text is a condition with `?`
// placeholders, optionally followed by ORDER BY / LIMIT; without ORDER BY rows
// come by id. Parameters: integers, double, bool, text, nullptr, std::optional
// of those, or a db::Values list spread in place (at most 999 per statement).
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <span>
#include <utility>

#include "api/db/record_impl.h"

namespace tolva::db {

// --- non-template helpers (record.cpp) -------------------------------------------------

std::string quote_ident(std::string_view name);
// The live-row condition (kLiveRow, which every statement the record layer
// builds uses) of a table alias: live_row("e") -> "e"."deleted" IS NULL.
std::string live_row(std::string_view alias);
// The injectable clock and id generator of the program.
int64_t now_unix();
std::string new_uuid();
// Soft-delete time text of a Unix time: UTC "2006-01-02T15:04:05Z".
std::string deleted_time(int64_t unix_seconds);
// Whether the database has that table (one that a later chapter creates may
// be missing: nothing can name a row of it yet).
[[nodiscard]] Result<bool> table_exists(Conn& c, std::string_view table);

// The statements of soft_delete and hard_delete on one row of `table`.
[[nodiscard]] Result<bool> soft_delete_row(Conn& c, std::string_view table, int64_t id);
[[nodiscard]] Result<bool> hard_delete_row(Conn& c, std::string_view table, int64_t id);

struct WhereParts {
    std::string_view cond;  // condition, may be empty
    std::string_view tail;  // "ORDER BY ..." / "LIMIT ...", may be empty
    bool ordered = false;   // the tail has ORDER BY
    bool limited = false;   // the tail has LIMIT
};
WhereParts split_where(std::string_view where);

// The statements the record layer generates, from a table's columns.
std::string insert_text(std::string_view table, std::span<const ColumnInfo> cols, bool with_id);
std::string update_text(std::string_view table, std::span<const ColumnInfo> cols, bool all,
                        bool soft_deletes);
// SELECT <prefix> with the live-row condition, `where` and the default order.
std::string select_text(std::string_view prefix, std::string_view where, bool live, bool first_only);
std::string count_text(std::string_view table, std::string_view where, bool live);

// `synced`: the table holds synchronised records; its synchronisation
// columns are indexed.
Result<MigrateReport> migrate_table(Conn& c, std::string_view table, std::span<const ColumnInfo> cols,
                                    std::span<const Index> indexes, bool synced = false);
// Gives an existing column the declaration `decl` by rebuilding the table with
// every row, every other column, its indexes and its triggers kept; false when
// it had that type already.
Result<bool> retype_column(Conn& c, std::string_view table, std::string_view column, std::string_view decl);
// retype_column to the declaration that `cols` give the column.
Result<bool> retype_declared_column(Conn& c, std::string_view table, std::span<const ColumnInfo> cols,
                                    std::string_view column);
// Removes a column the same way; false when the table has no such column. The
// kept layer's triggers (keep_triggers) that name it, on its table or on
// another naming both, go with it and are made again afterwards; a column
// that another trigger of the table names is refused (nothing changes).
Result<bool> drop_column(Conn& c, std::string_view table, std::string_view column);

// The triggers a layer above this one makes from its own declarations (the
// synchronisation's): `owns` tells them by name, `remake` makes the missing
// ones again. Set once, at the start of the program, by that layer, so that
// no caller of drop_column has to remember them.
struct TriggerKeeper {
    bool (*owns)(std::string_view name) = nullptr;
    Status (*remake)(Conn& c) = nullptr;
};
void keep_triggers(TriggerKeeper keeper);

// --- table facts -------------------------------------------------------------------------

template <StoredRecord T>
constexpr std::string_view table_name() {
    return Table<T>::name;
}

// Quoted column list of T for hand-written joins: column_list<Invoice>("i") ->
// "i"."id", "i"."number", ...
template <StoredRecord T>
std::string column_list(std::string_view alias = {}) {
    std::string out;
    for (const auto& col : columns<T>()) {
        if (!out.empty()) out += ", ";
        if (!alias.empty()) out += quote_ident(alias) + ".";
        out += quote_ident(col.name);
    }
    return out;
}

// True when T's rows are soft-deleted (it has the Deleted synchronisation field).
template <StoredRecord T>
constexpr bool soft_deletes = has_sync_field<T>(SyncField::Deleted);

// Reads a row selected with column_list<T>() (every column in table order).
template <StoredRecord T>
void read_row(const Statement& st, T& rec) {
    read_columns(st, record_columns<T>(), &rec);
}

namespace detail {

using db::read_row;
using db::soft_deletes;

template <StoredRecord T>
const std::string& quoted_table() {
    static const std::string s = quote_ident(Table<T>::name);
    return s;
}

template <StoredRecord T>
const std::string& select_prefix() {
    static const std::string s = "SELECT " + column_list<T>() + " FROM " + quoted_table<T>();
    return s;
}

template <StoredRecord T>
std::span<const Index> indexes_of() {
    if constexpr (requires { Table<T>::indexes; })
        return std::span<const Index>(Table<T>::indexes);
    else
        return {};
}

template <StoredRecord T>
const std::string& insert_sql(bool with_id) {
    static const std::string with = insert_text(quoted_table<T>(), columns<T>(), true),
                             without = insert_text(quoted_table<T>(), columns<T>(), false);
    return with_id ? with : without;
}

// UPDATE of the columns an update writes (all = every column but the key).
template <StoredRecord T>
const std::string& update_sql(bool all) {
    static const std::string some = update_text(quoted_table<T>(), columns<T>(), false, soft_deletes<T>),
                             every = update_text(quoted_table<T>(), columns<T>(), true, soft_deletes<T>);
    return all ? every : some;
}

template <StoredRecord T>
Status insert_row(Conn& c, T& rec) {
    bool with_id = id_of(rec) > 0;
    auto st = c.cached(insert_sql<T>(with_id));
    if (!st) return std::unexpected(st.error());
    if (auto r = bind_insert(**st, record_columns<T>(), &rec, with_id); !r) return r;
    if (auto e = (*st)->exec(); !e) return e;
    if (!with_id) set_id(rec, c.last_insert_rowid());
    return {};
}

template <StoredRecord T>
Result<int64_t> update_row(Conn& c, const T& rec, bool all) {
    auto st = c.cached(update_sql<T>(all));
    if (!st) return std::unexpected(st.error());
    Status r = bind_update(**st, record_columns<T>(), &rec, all, id_of(rec));
    if (r) r = (*st)->exec();
    if (!r) return std::unexpected(r.error());
    return c.changes();
}

template <StoredRecord T>
std::string select_sql(std::string_view where, bool with_deleted, bool first_only) {
    return select_text(select_prefix<T>(), where, soft_deletes<T> && !with_deleted, first_only);
}

// select_sql without a condition, written once: a whole list is the
// commonest read, and its text names every column.
template <StoredRecord T>
const std::string& select_all_sql(bool with_deleted, bool first_only) {
    static const std::array<std::string, 4> texts = {
        select_sql<T>({}, false, false), select_sql<T>({}, false, true), select_sql<T>({}, true, false),
        select_sql<T>({}, true, true)};
    return texts[(with_deleted ? 2 : 0) + (first_only ? 1 : 0)];
}

template <StoredRecord T>
Result<CachedStatement> cached_select(Conn& c, std::string_view where, bool with_deleted, bool first_only) {
    if (where.empty()) return c.cached(select_all_sql<T>(with_deleted, first_only));
    return c.cached(select_sql<T>(where, with_deleted, first_only));
}

// A list that reaches this many rows is counted and given its room at once:
// a long list of large records that grew by doubling would move every record
// again at each step.
inline constexpr size_t kCountFrom = 256;

// The rows that the condition of `where` matches (beyond a LIMIT too); 0
// when it cannot tell.
template <StoredRecord T, class... A>
size_t expected_rows(Conn& c, std::string_view where, bool with_deleted, const A&... args) {
    const WhereParts parts = split_where(where);
    if (parts.limited) return 0;
    auto st = c.cached(count_text(quoted_table<T>(), parts.cond, soft_deletes<T> && !with_deleted));
    if (!st || !bind_all(**st, 1, args...)) return 0;
    auto row = (*st)->step();
    if (!row || !*row) return 0;
    return static_cast<size_t>(std::max<int64_t>((*st)->int64(0), 0));
}

template <StoredRecord T, class... A>
Result<std::vector<T>> select_rows(Conn& c, std::string_view where, bool with_deleted, bool first_only,
                                   const A&... args) {
    auto st = cached_select<T>(c, where, with_deleted, first_only);
    if (!st) return std::unexpected(st.error());
    if (auto r = bind_all(**st, 1, args...); !r) return std::unexpected(r.error());
    std::vector<T> out;
    for (;;) {
        auto row = (*st)->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        if (out.size() == kCountFrom) out.reserve(expected_rows<T>(c, where, with_deleted, args...));
        read_row(**st, out.emplace_back());
    }
    return out;
}

}  // namespace detail

// --- migration ------------------------------------------------------------------------------

// Creates the table with its declared columns and indexes, or adds the missing
// columns (with a constant default), brings columns to their declared type and
// creates missing indexes (a synchronised record's table: one on each of its
// synchronisation columns too). A table that needs nothing is left untouched.
template <StoredRecord T>
[[nodiscard]] Result<MigrateReport> migrate(Conn& c) {
    return migrate_table(c, Table<T>::name, columns<T>(), detail::indexes_of<T>(), has_sync<T>);
}

// Gives one declared column of T its declared type (no-op when it has it).
template <StoredRecord T>
[[nodiscard]] Result<bool> alter_column(Conn& c, std::string_view column) {
    return retype_declared_column(c, Table<T>::name, columns<T>(), column);
}

// --- writes ---------------------------------------------------------------------------------

// Stores a new row. The id is the record's ID when above 0, else a new one
// (written back). Synchronised records get a new UUID and Added = Edited = now;
// unique names are made clean and checked (settle_names); everything else is
// written as it is.
template <StoredRecord T>
[[nodiscard]] Status insert(Conn& c, T& rec) {
    if constexpr (has_sync<T>) {
        auto* s = sync_of(rec);
        int64_t now = now_unix();
        if constexpr (has_sync_field<T>(SyncField::UUID)) s->UUID = new_uuid();
        s->Added = now;
        s->Edited = now;
    }
    if (auto r = settle_names(c, record_columns<T>(), &rec, 0); !r) return r;
    return detail::insert_row(c, rec);
}

// Writes the live row with the record's ID: every column but the kept ones
// (uuid, added, server_id, sync_time, deleted and .keep_on_update() fields);
// Edited becomes now; a unique name it changes is made clean and checked.
// "record not found" when no live row has that id.
template <StoredRecord T>
[[nodiscard]] Status update(Conn& c, T& rec) {
    if constexpr (has_sync_field<T>(SyncField::Edited)) sync_of(rec)->Edited = now_unix();
    if (auto r = settle_names(c, record_columns<T>(), &rec, id_of(rec)); !r) return r;
    auto n = detail::update_row(c, rec, false);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(Error::not_found("record not found"));
    return {};
}

// Makes the record's unique names clean, as insert and update store them.
template <StoredRecord T>
void clean_names(T& rec) {
    clean_names(record_columns<T>(), &rec);
}

// Stores the record exactly as it is, every column included (the
// synchronisation's writes): over the row with its ID when there is one (live
// or soft-deleted), else as a new row under that ID, or a new id when ID <= 0.
template <StoredRecord T>
[[nodiscard]] Status save(Conn& c, T& rec) {
    if (id_of(rec) > 0) {
        auto n = detail::update_row(c, rec, true);
        if (!n) return std::unexpected(n.error());
        if (*n > 0) return {};
    }
    return detail::insert_row(c, rec);
}

// Sets `deleted` to now on the live row; false when there was none. Edited is
// not touched (save the record first when the change must be synchronised).
template <StoredRecord T>
[[nodiscard]] Result<bool> soft_delete(Conn& c, int64_t id) {
    static_assert(detail::soft_deletes<T>, "soft_delete needs the Deleted synchronisation field");
    return soft_delete_row(c, Table<T>::name, id);
}

// Removes the row for good (live or soft-deleted); false when there was none.
template <StoredRecord T>
[[nodiscard]] Result<bool> hard_delete(Conn& c, int64_t id) {
    return hard_delete_row(c, Table<T>::name, id);
}

// Removes for good every row matching the condition (the rows of a document);
// the number removed.
template <StoredRecord T, class... A>
[[nodiscard]] Result<int64_t> hard_delete_where(Conn& c, std::string_view cond, const A&... args) {
    auto st = c.cached("DELETE FROM " + detail::quoted_table<T>() + " WHERE (" + std::string(cond) + ")");
    if (!st) return std::unexpected(st.error());
    if (auto r = bind_all(**st, 1, args...); !r) return std::unexpected(r.error());
    if (auto r = (*st)->exec(); !r) return std::unexpected(r.error());
    return c.changes();
}

// Removes every live row matching the condition as a single synchronised row
// is removed: one the server has (server_id > 0) gets `edited` and `deleted`
// set to now, so that the deletion travels; any other goes for good.
template <StoredRecord T, class... A>
[[nodiscard]] Status remove_where(Conn& c, std::string_view cond, const A&... args) {
    static_assert(detail::soft_deletes<T> && has_sync_field<T>(SyncField::ServerID),
                  "remove_where needs the ServerID and Deleted synchronisation fields");
    const std::string where = " AND (" + std::string(cond) + ")";
    const int64_t now = now_unix();
    auto soft =
        c.prepare("UPDATE " + detail::quoted_table<T>() + " SET \"edited\" = ?, \"deleted\" = ? WHERE " +
                  std::string(kLiveRow) + " AND \"server_id\" > 0" + where);
    if (!soft) return std::unexpected(soft.error());
    if (auto r = bind_all(*soft, 1, now, deleted_time(now), args...); !r) return std::unexpected(r.error());
    if (auto r = soft->exec(); !r) return std::unexpected(r.error());
    auto hard = c.prepare("DELETE FROM " + detail::quoted_table<T>() + " WHERE " + std::string(kLiveRow) +
                          " AND (\"server_id\" IS NULL OR \"server_id\" <= 0)" + where);
    if (!hard) return std::unexpected(hard.error());
    if (auto r = bind_all(*hard, 1, args...); !r) return std::unexpected(r.error());
    if (auto r = hard->exec(); !r) return std::unexpected(r.error());
    return {};
}

// --- reads ----------------------------------------------------------------------------------

// The live row with that id.
template <StoredRecord T>
[[nodiscard]] Result<std::optional<T>> find(Conn& c, int64_t id) {
    static const std::string sql =
        detail::select_prefix<T>() + " WHERE \"id\" = ?" +
        (detail::soft_deletes<T> ? " AND " + std::string(kLiveRow) : std::string());
    auto st = c.cached(sql);
    if (!st) return std::unexpected(st.error());
    if (auto r = (*st)->bind(1, id); !r) return std::unexpected(r.error());
    auto row = (*st)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<T>();
    T rec{};
    detail::read_row(**st, rec);
    return std::optional<T>(std::move(rec));
}

template <StoredRecord T>
void* make_record() {
    return new T();
}
template <StoredRecord T>
void destroy_record(void* rec) {
    delete static_cast<T*>(rec);
}

// Live rows matching `where` ("" for all).
template <StoredRecord T, class... A>
[[nodiscard]] Result<std::vector<T>> select(Conn& c, std::string_view where = {}, const A&... args) {
    return detail::select_rows<T>(c, where, false, false, args...);
}

// Calls fn(T&) for each live row matching `where`, every row read into the
// same record: a long read allocates no record per row, and a text column
// reuses the room of the row before. Members that are not columns keep what
// fn or an earlier row left in them. fn may return Status to stop with an
// error.
template <StoredRecord T, class Fn, class... A>
[[nodiscard]] Status select_each(Conn& c, std::string_view where, Fn&& fn, const A&... args) {
    // Cached: a read repeated per document (its rows) prepares once; a nested
    // read of the same text while this one runs gets a statement of its own.
    auto st = detail::cached_select<T>(c, where, false, false);
    if (!st) return std::unexpected(st.error());
    if (auto r = bind_all(**st, 1, args...); !r) return std::unexpected(r.error());
    T rec{};
    for (;;) {
        auto row = (*st)->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
        detail::read_row(**st, rec);
        if constexpr (std::is_same_v<std::invoke_result_t<Fn&, T&>, Status>) {
            if (auto r = fn(rec); !r) return r;
        } else {
            fn(rec);
        }
    }
}

// Rows matching `where`, soft-deleted ones included (synchronisation).
template <StoredRecord T, class... A>
[[nodiscard]] Result<std::vector<T>> select_including_deleted(Conn& c, std::string_view where = {},
                                                              const A&... args) {
    return detail::select_rows<T>(c, where, true, false, args...);
}

// The first live row matching `where` (by id unless it orders otherwise).
template <StoredRecord T, class... A>
[[nodiscard]] Result<std::optional<T>> first(Conn& c, std::string_view where = {}, const A&... args) {
    auto rows = detail::select_rows<T>(c, where, false, true, args...);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::optional<T>();
    return std::optional<T>(std::move(rows->front()));
}

// Number of live rows matching `where` (a plain condition).
template <StoredRecord T, class... A>
[[nodiscard]] Result<int64_t> count(Conn& c, std::string_view where = {}, const A&... args) {
    auto st = c.cached(count_text(detail::quoted_table<T>(), where, soft_deletes<T>));
    if (!st) return std::unexpected(st.error());
    if (auto r = bind_all(**st, 1, args...); !r) return std::unexpected(r.error());
    auto row = (*st)->step();
    if (!row) return std::unexpected(row.error());
    return *row ? (*st)->int64(0) : 0;
}

// --- raw SQL --------------------------------------------------------------------------------

// Runs one statement; the number of rows it changed.
template <class... A>
[[nodiscard]] Result<int64_t> exec(Conn& c, std::string_view sql, const A&... args) {
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto r = bind_all(*st, 1, args...); !r) return std::unexpected(r.error());
    if (auto r = st->exec(); !r) return std::unexpected(r.error());
    return c.changes();
}

namespace detail {

template <class R>
struct is_tuple : std::false_type {};
template <class... E>
struct is_tuple<std::tuple<E...>> : std::true_type {};

template <class R>
void read_result(const Statement& st, const std::vector<int>& map, R& out) {
    if constexpr (Record<R>) {
        db::read_result(st, record_columns<R>(), map, &out);
    } else if constexpr (is_tuple<R>::value) {
        int i = 0;
        std::apply([&](auto&... e) { (read_value(st, i++, e), ...); }, out);
    } else {
        read_value(st, 0, out);
    }
}

}  // namespace detail

// Rows of a query as R: a record (columns matched by name or JSON key, other
// members left as they are), a std::tuple (by position) or one value (first column).
template <class R, class... A>
[[nodiscard]] Result<std::vector<R>> query(Conn& c, std::string_view sql, const A&... args) {
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto r = bind_all(*st, 1, args...); !r) return std::unexpected(r.error());
    std::vector<int> map;
    if constexpr (Record<R>) map = result_columns(*st, record_columns<R>());
    std::vector<R> out;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        detail::read_result(*st, map, out.emplace_back());
    }
    return out;
}

// The first row of a query, if any.
template <class R, class... A>
[[nodiscard]] Result<std::optional<R>> query_one(Conn& c, std::string_view sql, const A&... args) {
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto r = bind_all(*st, 1, args...); !r) return std::unexpected(r.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<R>();
    std::vector<int> map;
    if constexpr (Record<R>) map = result_columns(*st, record_columns<R>());
    R out{};
    detail::read_result(*st, map, out);
    return std::optional<R>(std::move(out));
}

// Calls fn(const Statement& row) for each row (row.int64(0), row.text(1), ...);
// fn may return Status to stop with an error.
template <class Fn, class... A>
[[nodiscard]] Status query_each(Conn& c, std::string_view sql, Fn&& fn, const A&... args) {
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto r = bind_all(*st, 1, args...); !r) return std::unexpected(r.error());
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
        if constexpr (std::is_same_v<std::invoke_result_t<Fn&, const Statement&>, Status>) {
            if (auto r = fn(std::as_const(*st)); !r) return r;
        } else {
            fn(std::as_const(*st));
        }
    }
}

}  // namespace tolva::db

// Builds the description of T in this file (see TOLVA_RECORD_EXTERN in
// record.h); the stored form builds its migration, reads and writes too.
#define TOLVA_RECORD_BUILD(T)                                                  \
    template const ::tolva::db::RecordColumns& tolva::db::record_columns<T>(); \
    template const ::tolva::db::RecordJson& tolva::db::record_json<T>();       \
    template const std::vector<::tolva::db::RefInfo>& tolva::db::refs<T>()
#define TOLVA_STORED_RECORD_BUILD(T)                                                                     \
    TOLVA_RECORD_BUILD(T);                                                                               \
    template ::tolva::db::Result<::tolva::db::MigrateReport> tolva::db::migrate<T>(::tolva::db::Conn&);  \
    template ::tolva::db::Result<bool> tolva::db::alter_column<T>(::tolva::db::Conn&, std::string_view); \
    template ::tolva::db::Status tolva::db::insert<T>(::tolva::db::Conn&, T&);                           \
    template ::tolva::db::Status tolva::db::update<T>(::tolva::db::Conn&, T&);                           \
    template ::tolva::db::Status tolva::db::save<T>(::tolva::db::Conn&, T&);                             \
    template ::tolva::db::Result<std::optional<T>> tolva::db::find<T>(::tolva::db::Conn&, int64_t);      \
    template void* tolva::db::make_record<T>();                                                          \
    template void tolva::db::destroy_record<T>(void*)
