// Template bodies of the record layer. Included through "api/db/orm.h" by .cpp
// files only, so that headers stay light.
//
// The templates only describe a record: record_columns<T>() and
// record_json<T>() list its columns and its JSON keys and, for each, where the
// member is and the few functions of the member's type (bind and read, or
// encode and decode). Every read,
// write and codec then runs in record.cpp over that description, so a file
// that stores or encodes a record compiles a table of small functions rather
// than the whole record layer again for each record. The codec reaches parsed
// JSON only through the out-of-line functions of json.h: no file pays for the
// full nlohmann header because it stores records.
#pragma once

#include <array>
#include <map>
#include <span>
#include <utility>

#include "api/db/record.h"
#include "api/db/sqlite.h"

namespace tolva::db {

namespace detail {

template <class F>
struct is_sync_block : std::false_type {};
template <class T>
struct is_sync_block<SyncBlock<T>> : std::true_type {};

inline constexpr size_t npos = static_cast<size_t>(-1);

// Calls fn(field, index) for each entry of the field table; the index is a
// std::integral_constant, so `constexpr auto& f = field_at<T, I>()` allows
// `if constexpr` on the field's flags.
template <class T, class Fn>
constexpr void for_each_field(Fn&& fn) {
    constexpr size_t n = fields_size<std::remove_cvref_t<decltype(Table<T>::fields)>>();
    [&]<size_t... I>(std::index_sequence<I...>) {
        (fn(field_get<I>(Table<T>::fields), std::integral_constant<size_t, I>{}), ...);
    }
    (std::make_index_sequence<n>{});
}

template <class T, size_t I>
constexpr const auto& field_at() {
    return field_get<I>(Table<T>::fields);
}

// Index in the field tuple of the primary key ("id" column) / the sync block.
template <class T>
consteval size_t id_index() {
    size_t found = npos, i = 0;
    for_each_field<T>([&](const auto& f, auto) {
        if constexpr (!is_sync_block<std::decay_t<decltype(f)>>::value)
            if (f.is_column() && f.column() == "id") found = i;
        ++i;
    });
    return found;
}
template <class T>
consteval size_t sync_index() {
    size_t found = npos, i = 0;
    for_each_field<T>([&](const auto& f, auto) {
        if constexpr (is_sync_block<std::decay_t<decltype(f)>>::value) found = i;
        ++i;
    });
    return found;
}

struct SyncColumn {
    std::string_view column, key, decl, dflt;
    unsigned flags;
};
// Column, JSON key, declaration, default and flags of each synchronisation field.
constexpr SyncColumn sync_column(SyncField f) {
    switch (f) {
        case SyncField::UUID:
            return {"uuid", "UUID", "varchar(30)", "''", flag::KeepOnUpdate};
        case SyncField::Added:
            return {"added", "Added", "integer", "0", flag::KeepOnUpdate};
        case SyncField::Edited:
            return {"edited", "Edited", "integer", "0", 0};
        case SyncField::ServerID:
            return {"server_id", "ServerID", "integer", "0", flag::KeepOnUpdate};
        case SyncField::SyncTime:
            return {"sync_time", "SyncTime", "integer", "0", flag::KeepOnUpdate};
        case SyncField::Deleted:
            return {"deleted", "Deleted", "datetime", "", flag::KeepOnUpdate};
        case SyncField::LocalID:
            return {"", "local_id", "", "", flag::JsonOnly};
        case SyncField::IsDeleted:
            return {"", "is_deleted", "", "", flag::JsonOnly};
    }
    return {};
}

template <class M>
constexpr std::string_view decl_of(std::string_view declared) {
    if (!declared.empty()) return declared;
    if constexpr (SqlTraits<M>::column) return SqlTraits<M>::type;
    return {};
}

// --- column values ----------------------------------------------------------------

template <class M>
Status bind_value(Statement& st, int i, const M& v) {
    if constexpr (std::is_same_v<M, bool>)
        return st.bind(i, static_cast<int64_t>(v ? 1 : 0));
    else if constexpr (std::is_integral_v<M>)
        return st.bind(i, static_cast<int64_t>(v));
    else if constexpr (std::is_floating_point_v<M>)
        return st.bind(i, static_cast<double>(v));
    else if constexpr (std::is_same_v<M, std::string>)
        return st.bind(i, std::string_view(v));
    else {
        static_assert(SqlTraits<M>::column, "member type is not a column type; mark the field json_only()");
        if (!v) return st.bind_null(i);
        return bind_value(st, i, *v);
    }
}

// A NULL reads as the zero value (nullopt for an optional).
template <class M>
void read_value(const Statement& st, int i, M& v) {
    if constexpr (std::is_same_v<M, bool>)
        v = st.int64(i) != 0;
    else if constexpr (std::is_integral_v<M>)
        v = static_cast<M>(st.int64(i));
    else if constexpr (std::is_floating_point_v<M>)
        v = static_cast<M>(st.real(i));
    else if constexpr (std::is_same_v<M, std::string>)
        v.assign(st.text_view(i));
    else {
        static_assert(SqlTraits<M>::column, "member type is not a column type; mark the field json_only()");
        if (st.is_null(i)) {
            v.reset();
        } else {
            typename M::value_type x{};
            read_value(st, i, x);
            v = std::move(x);
        }
    }
}

template <class T>
struct is_std_optional : std::false_type {};
template <class T>
struct is_std_optional<std::optional<T>> : std::true_type {};

// Go's notion of an empty value, for omitempty.
template <class M>
bool is_empty_value(const M& v) {
    if constexpr (std::is_arithmetic_v<M>)
        return v == M{};
    else if constexpr (std::is_same_v<M, nlohmann::json>)
        return json::is_empty(v);
    else if constexpr (is_std_optional<M>::value)
        return !v.has_value();
    else if constexpr (requires { v.items.empty(); })
        return v.items.empty();
    else if constexpr (requires { v.empty(); })
        return v.empty();
    else
        return false;
}

}  // namespace detail

// --- the description of a record ---------------------------------------------------
//
// Two halves, built apart: what storing needs (columns, and the members a
// query result may fill) and what the JSON codec needs (keys). A file that
// only stores a record never compiles the codecs of its nested members.

// The functions of a member type that can hold a SQL value.
struct ColumnOps {
    Status (*bind)(Statement&, int, const void*) = nullptr;
    void (*read)(const Statement&, int, void*) = nullptr;
};
// The functions of a member type in JSON.
struct JsonOps {
    void (*write)(json::Writer&, const void*) = nullptr;
    json::DecodeResult (*read)(const nlohmann::json&, void*, std::string_view) = nullptr;
    bool (*empty)(const void*) = nullptr;
};

// Where a member is: `at` gives the record's member, or its SyncFields when
// `sync` names one of them.
struct MemberRef {
    void* (*at)(void*) = nullptr;
    int sync = -1;
    void* get(void* rec) const;
    const void* get(const void* rec) const { return get(const_cast<void*>(rec)); }
};

// A member that a query's result column may fill: matched by column or key.
struct ResultMember {
    std::string_view column, key;
    MemberRef ref;
    const ColumnOps* ops = nullptr;
};

struct RecordColumns {
    // The stored table (Table<T>::name; empty for a record that is not
    // stored): the bound of each text column written is looked up by it.
    std::string_view table;
    std::vector<ColumnInfo> columns;  // stored records: every column in table order
    std::vector<MemberRef> refs;      // the member of each column
    std::vector<const ColumnOps*> ops;
    std::vector<ResultMember> results;  // every member of a column type
    bool names = false;                 // a column is a unique name (flag::UniqueName)
};

struct JsonMember {
    std::string_view key;
    unsigned flags = 0;
    MemberRef ref;
    const JsonOps* ops = nullptr;
};

// How bind_insert and bind_update treat the texts they write: refused beyond
// their bound (bounds.h; an update only when it changes the text, so that a
// text stored before a bound existed never locks its record), or written
// whole, as a record received from the synchronisation service is.
enum class Texts { Bounded, Received };

// record.cpp: the operations over a description.
Status bind_insert(Statement& st, const RecordColumns& info, const void* rec, bool with_id,
                   Texts texts = Texts::Bounded);
// The columns an update writes (all: every column but the key), then the id.
Status bind_update(Statement& st, const RecordColumns& info, const void* rec, bool all, int64_t id,
                   Texts texts = Texts::Bounded);
// The unique names of rec (Field::unique_name) made ready for an insert
// (id 0) or for the update of the live row `id`, on the write's own
// connection and inside its transaction: a name the update leaves as it is
// (the same once clean) is not checked, so that an edit of another field
// never fails for a name stored before the rule, twins received from other
// machines included, and is stored clean, an older version's unclean bytes
// with it (only a clean form beyond the column's bound keeps the stored
// text); any other name is made clean and refused when another row has it.
Status settle_names(Conn& c, const RecordColumns& info, void* rec, int64_t id);
// The unique names of rec made clean as settle_names stores them, for the
// rules a service checks first ("Unit name is mandatory" for a name of blanks).
void clean_names(const RecordColumns& info, void* rec);
void read_columns(const Statement& st, const RecordColumns& info, void* rec);
// The result column of each of info.results (-1 when none), by column name or
// JSON key in any case.
std::vector<int> result_columns(const Statement& st, const RecordColumns& info);
void read_result(const Statement& st, const RecordColumns& info, const std::vector<int>& map, void* rec);
void write_record(json::Writer& w, const RecordJson& info, const void* rec);
// write_record, asking own(ctx, key, w) first for each key: true when it
// has written the key and its value itself.
using OwnMember = bool (*)(void* ctx, std::string_view key, json::Writer& w);
void write_record_with(json::Writer& w, const RecordJson& info, const void* rec, OwnMember own, void* ctx);
json::DecodeResult read_record(const nlohmann::json& j, const RecordJson& info, void* rec,
                               std::string_view where);

namespace detail {

template <class M>
Status bind_erased(Statement& st, int i, const void* m) {
    return bind_value(st, i, *static_cast<const M*>(m));
}
template <class M>
void read_erased(const Statement& st, int i, void* m) {
    read_value(st, i, *static_cast<M*>(m));
}
template <class M>
void write_json_erased(json::Writer& w, const void* m) {
    json::Codec<M>::write(w, *static_cast<const M*>(m));
}
template <class M>
json::DecodeResult read_json_erased(const nlohmann::json& j, void* m, std::string_view where) {
    if constexpr (requires(M & x) { json::Codec<M>::read(j, x, where); })
        return json::Codec<M>::read(j, *static_cast<M*>(m), where);
    else
        return std::unexpected("json: cannot unmarshal into field " + std::string(where));
}
template <class M>
bool empty_erased(const void* m) {
    return is_empty_value(*static_cast<const M*>(m));
}

template <class M>
inline constexpr ColumnOps column_ops{&bind_erased<M>, &read_erased<M>};
template <class M>
inline constexpr JsonOps json_ops{&write_json_erased<M>, &read_json_erased<M>, &empty_erased<M>};

// The functions of a synchronisation field's member (record.cpp).
const ColumnOps* sync_column_ops(SyncField f);
const JsonOps* sync_json_ops(SyncField f);

template <class T, auto P>
void* member_at(void* rec) {
    return &(static_cast<T*>(rec)->*P);
}

// One entry of a field table as plain data: a field, or a synchronisation
// block (sync_count > 0). Built at compile time, for the storage half (column
// ops) or the JSON half (JSON ops).
struct FieldDesc {
    std::string_view key, column, decl, dflt, taken;
    unsigned flags = 0;
    bool stored_column = false;  // a column of a stored record
    void* (*at)(void*) = nullptr;
    const ColumnOps* column_ops = nullptr;  // storage half: a member of a column type
    const JsonOps* json_ops = nullptr;      // JSON half; in the storage half, a synced column's
    std::array<SyncField, 8> sync_order{};
    size_t sync_count = 0;
};

template <Record T, size_t I, bool Json>
constexpr FieldDesc field_desc() {
    constexpr auto& f = field_at<T, I>();
    using F = std::decay_t<decltype(f)>;
    FieldDesc d;
    d.at = &member_at<T, f.member>;
    if constexpr (is_sync_block<F>::value) {
        d.sync_order = f.order;
        d.sync_count = f.count;
    } else {
        using M = typename F::member_type;
        d.key = f.key;
        d.column = f.column();
        d.flags = f.flags;
        d.taken = f.taken_;
        if constexpr (Json) {
            if constexpr (f.in_json()) d.json_ops = &json_ops<M>;
        } else {
            if constexpr (SqlTraits<M>::column) d.column_ops = &column_ops<M>;
            if constexpr (StoredRecord<T> && f.is_column()) {
                static_assert(SqlTraits<M>::column,
                              "member type is not a column type; mark the field json_only()");
                static_assert(
                    f.column() != "id" || is_id_declaration(f.sql_type),
                    "the id column is declared \"integer primary key autoincrement\": ids are never "
                    "reused");
                d.stored_column = true;
                if constexpr ((f.flags & flag::Synced) != 0) d.json_ops = &json_ops<M>;
                d.decl = decl_of<M>(f.sql_type);
                d.dflt = f.default_.empty() ? SqlTraits<M>::zero : f.default_;
            }
        }
    }
    return d;
}

template <Record T, bool Json, size_t... I>
constexpr std::array<FieldDesc, sizeof...(I)> field_desc_array(std::index_sequence<I...>) {
    return {field_desc<T, I, Json>()...};
}

template <Record T, bool Json>
inline constexpr auto field_descs = field_desc_array<T, Json>(
    std::make_index_sequence<fields_size<std::remove_cvref_t<decltype(Table<T>::fields)>>()>{});

// record.cpp
RecordColumns make_columns(std::span<const FieldDesc> fields);
RecordJson make_json(std::span<const FieldDesc> fields);

}  // namespace detail

// The storage half of T's description, built once.
template <Record T>
const RecordColumns& record_columns() {
    static const RecordColumns info = [] {
        RecordColumns out = detail::make_columns(detail::field_descs<T, false>);
        if constexpr (StoredRecord<T>) out.table = Table<T>::name;
        return out;
    }();
    return info;
}

// The JSON half of T's description, built once.
template <Record T>
const RecordJson& record_json() {
    static const RecordJson info = detail::make_json(detail::field_descs<T, true>);
    return info;
}

// Writes rec as its codec does, except the members that own(key, w) writes
// itself, answering true (it writes the key too): what a long list names
// many times is written from text encoded once, without copying records.
//   db::write_with(w, row, [&](std::string_view key, json::Writer& w) {
//       if (key != "item") return false;
//       w.key(key);
//       w.raw(item_json);
//       return true;
//   });
template <Record T, class Own>
void write_with(json::Writer& w, const T& rec, Own&& own) {
    using O = std::remove_reference_t<Own>;
    write_record_with(
        w, record_json<T>(), &rec,
        [](void* ctx, std::string_view key, json::Writer& out) { return (*static_cast<O*>(ctx))(key, out); },
        const_cast<void*>(static_cast<const void*>(&own)));
}

// Every column of T in table order (the order of the field table).
template <StoredRecord T>
const std::vector<ColumnInfo>& columns() {
    return record_columns<T>().columns;
}

template <Record T>
constexpr bool has_sync = detail::sync_index<T>() != detail::npos;

// The record's synchronisation fields (nullptr when it has none).
template <class R>
auto sync_of(R& rec) {
    using T = std::remove_const_t<R>;
    if constexpr (has_sync<T>) {
        return &(rec.*(detail::field_get<detail::sync_index<T>()>(Table<T>::fields).member));
    } else {
        return static_cast<std::conditional_t<std::is_const_v<R>, const SyncFields*, SyncFields*>>(nullptr);
    }
}

template <Record T>
constexpr bool has_sync_field(SyncField f) {
    if constexpr (has_sync<T>)
        return detail::field_get<detail::sync_index<T>()>(Table<T>::fields).has(f);
    else
        return false;
}

template <StoredRecord T>
constexpr auto& id_member() {
    static_assert(detail::id_index<T>() != detail::npos,
                  "a stored record needs a field whose column is \"id\"");
    return detail::field_get<detail::id_index<T>()>(Table<T>::fields).member;
}
template <StoredRecord T>
int64_t id_of(const T& rec) {
    return static_cast<int64_t>(rec.*id_member<T>());
}
template <StoredRecord T>
void set_id(T& rec, int64_t id) {
    using M = std::remove_reference_t<decltype(rec.*id_member<T>())>;
    rec.*id_member<T>() = static_cast<M>(id);
}

// The reference fields of T (tag, key, column), in declaration order.
template <Record T>
const std::vector<RefInfo>& refs() {
    static const std::vector<RefInfo> out = [] {
        std::vector<RefInfo> v;
        detail::for_each_field<T>([&](const auto& f, auto) {
            using F = std::decay_t<decltype(f)>;
            if constexpr (!detail::is_sync_block<F>::value)
                if (!f.ref_.empty())
                    v.push_back(RefInfo{f.key, f.column(), f.ref_, (f.flags & flag::MayBeEmpty) != 0});
        });
        return v;
    }();
    return out;
}

// The column of a member of T's field table: column_of(&JournalEntryRow::EntryID)
// -> "entry_id"; "" when the member is not a column of T.
template <StoredRecord T, class M>
constexpr std::string_view column_of(M T::*member) {
    std::string_view out;
    detail::for_each_field<T>([&](const auto& f, auto) {
        using F = std::decay_t<decltype(f)>;
        // Nested: the synchronisation block has no member_type to compare.
        if constexpr (!detail::is_sync_block<F>::value) {
            if constexpr (std::is_same_v<typename F::member_type, M>)
                if (f.is_column() && f.member == member) out = f.column();
        }
    });
    return out;
}

// Calls fn(service, int64_t& value) -> bool for each reference field of rec in
// declaration order; the value written back is what fn leaves. Stops when fn
// answers false.
template <Record T, class Fn>
void for_each_ref(T& rec, Fn&& fn) {
    bool go = true;
    detail::for_each_field<T>([&](const auto& f, auto) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (!detail::is_sync_block<F>::value) {
            using M = typename F::member_type;
            if constexpr (std::is_integral_v<M> && !std::is_same_v<M, bool>) {
                if (!go || f.ref_.empty()) return;
                int64_t v = static_cast<int64_t>(rec.*(f.member));
                go = fn(f.ref_, v);
                rec.*(f.member) = static_cast<M>(v);
            }
        }
    });
}

}  // namespace tolva::db

namespace tolva::json {

template <class T>
requires tolva::db::Record<T>
void Codec<T, void>::write(Writer& w, const T& v) {
    tolva::db::write_record(w, tolva::db::record_json<T>(), &v);
}

template <class T>
requires tolva::db::Record<T> DecodeResult Codec<T, void>::read(const nlohmann::json& j, T& v,
                                                                std::string_view where) {
    return tolva::db::read_record(j, tolva::db::record_json<T>(), &v, where);
}

}  // namespace tolva::json
