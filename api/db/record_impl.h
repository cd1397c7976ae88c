// Template bodies of the record layer: field visiting, the JSON codec of
// records and the column values. Included through "api/db/orm.h" by .cpp files
// only, so that headers stay light. The codec reaches parsed JSON only through
// the out-of-line functions of json.h: no file pays for the full nlohmann
// header because it stores records.
#pragma once

#include <map>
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
    constexpr size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(Table<T>::fields)>>;
    [&]<size_t... I>(std::index_sequence<I...>) {
        (fn(std::get<I>(Table<T>::fields), std::integral_constant<size_t, I>{}), ...);
    }
    (std::make_index_sequence<n>{});
}

template <class T, size_t I>
constexpr const auto& field_at() {
    return std::get<I>(Table<T>::fields);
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

// Calls fn(member) with the member of `s` that `f` names.
template <class S, class Fn>
void with_sync_member(S& s, SyncField f, Fn&& fn) {
    switch (f) {
        case SyncField::UUID:
            fn(s.UUID);
            break;
        case SyncField::Added:
            fn(s.Added);
            break;
        case SyncField::Edited:
            fn(s.Edited);
            break;
        case SyncField::ServerID:
            fn(s.ServerID);
            break;
        case SyncField::SyncTime:
            fn(s.SyncTime);
            break;
        case SyncField::Deleted:
            fn(s.Deleted);
            break;
        case SyncField::LocalID:
            fn(s.LocalID);
            break;
        case SyncField::IsDeleted:
            fn(s.IsDeleted);
            break;
    }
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

// Every column of T in table order (the order of the field table).
template <StoredRecord T>
const std::vector<ColumnInfo>& columns() {
    static const std::vector<ColumnInfo> cols = [] {
        std::vector<ColumnInfo> out;
        detail::for_each_field<T>([&](const auto& f, auto I) {
            using F = std::decay_t<decltype(f)>;
            if constexpr (detail::is_sync_block<F>::value) {
                for (size_t i = 0; i < f.count; ++i) {
                    auto sc = detail::sync_column(f.order[i]);
                    if (sc.flags & flag::JsonOnly) continue;
                    out.push_back(ColumnInfo{sc.column, sc.key, sc.decl, sc.dflt, sc.flags,
                                             static_cast<int>(f.order[i]), false});
                }
            } else if constexpr (detail::field_at<T, decltype(I)::value>().is_column()) {
                using M = typename F::member_type;
                static_assert(SqlTraits<M>::column,
                              "member type is not a column type; mark the field json_only()");
                ColumnInfo c;
                c.name = f.column();
                c.key = f.in_json() ? f.key : std::string_view();
                c.decl = detail::decl_of<M>(f.sql_type);
                c.dflt = f.default_.empty() ? SqlTraits<M>::zero : f.default_;
                c.flags = f.flags;
                c.primary = c.name == "id";
                out.push_back(c);
            }
        });
        return out;
    }();
    return cols;
}

// Calls fn(const ColumnInfo&, member&) for every column of rec, in table order.
template <class R, class Fn>
void visit_columns(R& rec, Fn&& fn) {
    using T = std::remove_const_t<R>;
    const auto& cols = columns<T>();
    size_t k = 0;
    detail::for_each_field<T>([&](const auto& f, auto I) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (detail::is_sync_block<F>::value) {
            auto& s = rec.*(f.member);
            for (size_t i = 0; i < f.count; ++i) {
                if (detail::sync_column(f.order[i]).flags & flag::JsonOnly) continue;
                const ColumnInfo& info = cols[k++];
                detail::with_sync_member(s, f.order[i], [&](auto& m) { fn(info, m); });
            }
        } else if constexpr (detail::field_at<T, decltype(I)::value>().is_column()) {
            fn(cols[k++], rec.*(f.member));
        }
    });
}

// Calls fn(key, member&, flags) for every JSON key of rec, in declaration order.
template <class R, class Fn>
void visit_json(R& rec, Fn&& fn) {
    using T = std::remove_const_t<R>;
    detail::for_each_field<T>([&](const auto& f, auto I) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (detail::is_sync_block<F>::value) {
            auto& s = rec.*(f.member);
            for (size_t i = 0; i < f.count; ++i) {
                auto sc = detail::sync_column(f.order[i]);
                detail::with_sync_member(s, f.order[i], [&](auto& m) { fn(sc.key, m, 0u); });
            }
        } else if constexpr (detail::field_at<T, decltype(I)::value>().in_json()) {
            fn(f.key, rec.*(f.member), f.flags);
        }
    });
}

template <Record T>
constexpr bool has_sync = detail::sync_index<T>() != detail::npos;

// The record's synchronisation fields (nullptr when it has none).
template <class R>
auto sync_of(R& rec) {
    using T = std::remove_const_t<R>;
    if constexpr (has_sync<T>) {
        return &(rec.*(std::get<detail::sync_index<T>()>(Table<T>::fields).member));
    } else {
        return static_cast<std::conditional_t<std::is_const_v<R>, const SyncFields*, SyncFields*>>(nullptr);
    }
}

template <Record T>
constexpr bool has_sync_field(SyncField f) {
    if constexpr (has_sync<T>)
        return std::get<detail::sync_index<T>()>(Table<T>::fields).has(f);
    else
        return false;
}

template <StoredRecord T>
constexpr auto& id_member() {
    static_assert(detail::id_index<T>() != detail::npos,
                  "a stored record needs a field whose column is \"id\"");
    return std::get<detail::id_index<T>()>(Table<T>::fields).member;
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
                if (!f.ref_.empty()) v.push_back(RefInfo{f.key, f.column(), f.ref_});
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
        if constexpr (!detail::is_sync_block<F>::value && std::is_same_v<typename F::member_type, M>)
            if (f.is_column() && f.member == member) out = f.column();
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

namespace detail {
std::string join_path(std::string_view where, std::string_view key);
}  // namespace detail

}  // namespace tolva::db

namespace tolva::json {

template <class T>
requires tolva::db::Record<T>
void Codec<T, void>::write(Writer& w, const T& v) {
    w.begin_object();
    tolva::db::visit_json(v, [&](std::string_view key, const auto& m, unsigned flags) {
        if ((flags & tolva::db::flag::OmitEmpty) && tolva::db::detail::is_empty_value(m)) return;
        w.key(key);
        using M = std::decay_t<decltype(m)>;
        Codec<M>::write(w, m);
    });
    w.end_object();
}

template <class T>
requires tolva::db::Record<T> DecodeResult Codec<T, void>::read(const nlohmann::json& j, T& v,
                                                                std::string_view where) {
    if (is_null(j)) return {};
    if (!is_object(j)) return std::unexpected(mismatch(j, where, "object"));
    DecodeResult r;
    tolva::db::visit_json(v, [&](std::string_view key, auto& m, unsigned) {
        if (!r) return;
        const nlohmann::json* e = find_key(j, key);
        if (!e) return;
        using M = std::decay_t<decltype(m)>;
        if (where.empty()) {
            r = Codec<M>::read(*e, m, key);
        } else {
            std::string path = tolva::db::detail::join_path(where, key);
            r = Codec<M>::read(*e, m, path);
        }
    });
    return r;
}

}  // namespace tolva::json
