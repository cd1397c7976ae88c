// The record layer: a stored entity is a plain struct plus one field table,
// from which its JSON form, its table, migration and every read and write
// are derived. Nothing restates a column list.
//
//   struct Currency {
//       int64_t ID = 0;
//       std::string Code, Symbol;
//       double Rate = 0;
//       int64_t AccountID = 0;
//       db::SyncFields Sync;
//   };
//   template <>
//   struct tolva::db::Table<Currency> {
//       static constexpr std::string_view name = "currencies";
//       static constexpr auto fields = db::Fields{
//           field("id", &Currency::ID, "integer primary key autoincrement"),
//           field("code", &Currency::Code, "varchar(3)"),
//           field("symbol", &Currency::Symbol, "varchar(10)").omitempty(),
//           field("rate", &Currency::Rate, "real"),
//           field("acc_id", &Currency::AccountID, "integer").col("account_id").ref<Accounts>(),
//           sync_fields(&Currency::Sync)};
//       // optional: static constexpr std::array indexes = {index_on("idx_x", "code").unique()};
//   };
//
// A field: field(json key, member, SQL declaration) then any of
//   .col("name")       column name when it differs from the JSON key
//   .ref<Accounts>()   a reference translated by the synchronisation (`convert`),
//                      named by the referenced record type (declared will do);
//   .ref("Service")    the same for a service that has no record type yet
//   .may_be_empty()    (after .ref) a link the user may leave empty: deleting the
//                      record it names clears it, here and on every machine
//                      that receives the deletion; any other link keeps naming
//                      the record (a document's history)
//   .unique_name("Unit {} already exists")
//                      a name records are found by: insert and update store
//                      it clean (helpers::CleanName) and refuse it, with that
//                      text ({} becomes the other record's name in quotes),
//                      when another live row of the table has the same name
//                      in any case, form or blanks; an update checks it only
//                      when it changes the name (see settle_names)
//   .among_deleted()   (after .unique_name) soft-deleted rows keep their names too
//   .as_typed()        (after .unique_name) stored as given, never made clean
//                      (a user name, which a login names exactly)
//   .omitempty()       left out of JSON when 0 / "" / false / empty / nullopt
//   .json_only()       not a column (nested rows, computed values)
//   .column_only()     not in JSON
//   .keep_on_update()  written by insert/save, never by update
//   .def("'x'")        SQL default (else 0 / '' / NULL by member type)
// The SQL declaration may be left out: integer, real, numeric (bool), text.
// The field whose column is "id" is the primary key; every stored table has
// one, declared "integer primary key autoincrement" (checked at compile time):
// ids are never reused, since rows of documents may keep naming a deleted
// row's id, and migrate gives an older table without it AUTOINCREMENT. Column member types: int, int64_t,
// double, bool (0/1), std::string and std::optional of those (NULL, JSON null). JSON-only members may be of
// any type with a json::Codec (row vectors, nlohmann::json, ...).
//
// `sync_fields(&T::Sync)` adds the synchronisation fields in the default JSON
// order UUID, Added, Edited, ServerID, SyncTime, Deleted, local_id, is_deleted;
// `sync_fields(&T::Sync, {SyncField::Added, SyncField::UUID, ...})` gives the
// entity's own order, and a field left out of the list does not exist for that
// entity (no column, no key). `Deleted` is the soft-delete time as UTC text
// "2006-01-02T15:04:05Z" (column `deleted`, NULL and JSON null while live).
//
// Records with a Table<T> get a json::Codec<T>: keys in declaration order;
// decoding is lenient (unknown keys ignored, a key also matches
// case-insensitively, absent keys and null leave a member as it is, null
// empties an optional) and a type mismatch is an error naming the key.
// A Table<T> without `name` serves JSON only (answer shapes).
//
// This header only declares; a .cpp that encodes, decodes or stores records
// includes "api/db/orm.h", where the templates are instantiated.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/db/sqlite.h"
#include "api/helpers/json.h"

namespace tolva::db {

enum class SyncField : uint8_t { UUID, Added, Edited, ServerID, SyncTime, Deleted, LocalID, IsDeleted };

struct SyncFields {
    std::string UUID;                    // set by insert; never written by update
    int64_t Added = 0;                   // Unix seconds; set by insert only
    int64_t Edited = 0;                  // Unix seconds; set by insert and update
    int64_t ServerID = 0;                // id on the synchronisation server; 0 until synchronised
    int64_t SyncTime = 0;                // synchronisation mark
    std::optional<std::string> Deleted;  // soft-delete time, UTC "2006-01-02T15:04:05Z"
    int64_t LocalID = 0;                 // JSON only ("local_id")
    int64_t IsDeleted = 0;               // JSON only ("is_deleted")
};

namespace flag {
inline constexpr unsigned JsonOnly = 1;
inline constexpr unsigned ColumnOnly = 2;
inline constexpr unsigned OmitEmpty = 4;
inline constexpr unsigned KeepOnUpdate = 8;
inline constexpr unsigned MayBeEmpty = 16;
inline constexpr unsigned UniqueName = 32;
inline constexpr unsigned AmongDeleted = 64;
inline constexpr unsigned AsTyped = 128;
inline constexpr unsigned Synced = 256;
}  // namespace flag

// The unqualified name of a class type as the compiler spells it
// ("Accounts" for tolva::services::Accounts); the type may be incomplete.
template <class T>
constexpr std::string_view type_name() {
    std::string_view f = __PRETTY_FUNCTION__;  // "... [with T = tolva::services::Accounts; ...]"
    const size_t at = f.find("T = ") + 4;
    std::string_view name = f.substr(at, f.find_first_of(";]", at) - at);
    if (const size_t colon = name.rfind("::"); colon != std::string_view::npos) name.remove_prefix(colon + 2);
    return name;
}

template <class T, class M>
struct Field {
    using record_type = T;
    using member_type = M;

    std::string_view key;
    M T::*member = nullptr;
    std::string_view sql_type;  // declaration; derived from M when empty
    std::string_view column_;   // defaults to key
    std::string_view ref_;      // referenced service
    std::string_view default_;  // SQL default for added columns
    std::string_view taken_;    // refusal of a unique name's twin
    unsigned flags = 0;

    constexpr Field col(std::string_view name) const {
        return with([&](Field& f) { f.column_ = name; });
    }
    constexpr Field ref(std::string_view service) const {
        return with([&](Field& f) { f.ref_ = service; });
    }
    // The service of a record type is named as the type.
    template <class Target>
    constexpr Field ref() const {
        return ref(type_name<Target>());
    }
    constexpr Field def(std::string_view sql) const {
        return with([&](Field& f) { f.default_ = sql; });
    }
    constexpr Field omitempty() const {
        return with([](Field& f) { f.flags |= flag::OmitEmpty; });
    }
    constexpr Field json_only() const {
        return with([](Field& f) { f.flags |= flag::JsonOnly; });
    }
    constexpr Field column_only() const {
        return with([](Field& f) { f.flags |= flag::ColumnOnly; });
    }
    // A column the API neither shows nor takes that still goes to the other
    // machines with its record: a figure the program worked out that they
    // cannot work out alike (a confirmed run's deductions).
    constexpr Field synced() const {
        if (!(flags & flag::ColumnOnly)) throw "synced: only after column_only";
        return with([](Field& f) { f.flags |= flag::Synced; });
    }
    constexpr Field keep_on_update() const {
        return with([](Field& f) { f.flags |= flag::KeepOnUpdate; });
    }
    constexpr Field may_be_empty() const {
        if (ref_.empty()) throw "may_be_empty: only a reference may be left empty";
        return with([](Field& f) { f.flags |= flag::MayBeEmpty; });
    }

    constexpr Field unique_name(std::string_view taken) const {
        static_assert(std::is_same_v<M, std::string>, "unique_name: only a text member is a name");
        if (taken.empty()) throw "unique_name: the refusal text is required";
        return with([&](Field& f) {
            f.flags |= flag::UniqueName;
            f.taken_ = taken;
        });
    }
    constexpr Field among_deleted() const {
        if (!(flags & flag::UniqueName)) throw "among_deleted: only after unique_name";
        return with([](Field& f) { f.flags |= flag::AmongDeleted; });
    }
    constexpr Field as_typed() const {
        if (!(flags & flag::UniqueName)) throw "as_typed: only after unique_name";
        return with([](Field& f) { f.flags |= flag::AsTyped; });
    }

    constexpr std::string_view column() const { return column_.empty() ? key : column_; }
    constexpr bool is_column() const { return !(flags & flag::JsonOnly); }
    constexpr bool in_json() const { return !(flags & flag::ColumnOnly); }

  private:
    template <class F>
    constexpr Field with(F f) const {
        Field c = *this;
        f(c);
        return c;
    }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member, std::string_view sql_type = {}) {
    Field<T, M> f;
    f.key = key;
    f.member = member;
    f.sql_type = sql_type;
    return f;
}

template <class T>
struct SyncBlock {
    using record_type = T;
    SyncFields T::*member = nullptr;
    std::array<SyncField, 8> order{};
    size_t count = 0;

    constexpr bool has(SyncField f) const {
        for (size_t i = 0; i < count; ++i)
            if (order[i] == f) return true;
        return false;
    }
};

template <class T>
constexpr SyncBlock<T> sync_fields(SyncFields T::*member) {
    return SyncBlock<T>{member,
                        {SyncField::UUID, SyncField::Added, SyncField::Edited, SyncField::ServerID,
                         SyncField::SyncTime, SyncField::Deleted, SyncField::LocalID, SyncField::IsDeleted},
                        8};
}

// The entity's own order; a field left out does not exist for the entity.
template <class T>
constexpr SyncBlock<T> sync_fields(SyncFields T::*member, std::initializer_list<SyncField> order) {
    SyncBlock<T> b{member, {}, 0};
    for (SyncField f : order) {
        if (b.has(f)) throw "sync_fields: a field is named twice";
        b.order[b.count++] = f;
    }
    return b;
}

// The live-row condition (the row is not soft-deleted) as a literal, so that
// hand-written SQL stays one constant text:
//   "SELECT sku FROM items WHERE " TOLVA_LIVE_ROW " AND sku <> ''"
//   "JOIN staffs s ON s.id = t.staff_id AND " TOLVA_LIVE_ROW_OF("s")  // "s"."deleted" IS NULL
// db::kLiveRow is the same text; db::live_row(alias) builds it for an alias
// known only at run time.
#define TOLVA_LIVE_ROW "\"deleted\" IS NULL"
#define TOLVA_LIVE_ROW_OF(alias) "\"" alias "\".\"deleted\" IS NULL"

inline constexpr std::string_view kLiveRow = TOLVA_LIVE_ROW;

// An extra index created by migrate (for example a partial unique index).
struct Index {
    std::string_view name;
    std::string_view columns;  // "user_id, role, deleted"
    std::string_view where_;   // partial index condition
    bool unique_ = false;
    constexpr Index unique() const {
        Index c = *this;
        c.unique_ = true;
        return c;
    }
    constexpr Index where(std::string_view cond) const {
        Index c = *this;
        c.where_ = cond;
        return c;
    }
};
constexpr Index index_on(std::string_view name, std::string_view columns) {
    return Index{name, columns, {}, false};
}

// A field table, `db::Fields{field(...), ...}`: the fields in declaration
// order. A std::tuple serves too, but costs each file that includes the
// header a fraction of a second per table (its constructors' constraints are
// checked for every element), and headers of records are included everywhere.
namespace detail {
template <size_t I, class F>
struct FieldSlot {
    F f;
};
template <class Seq, class... F>
struct FieldsBase;
template <size_t... I, class... F>
struct FieldsBase<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {
    constexpr FieldsBase(const F&... f) : FieldSlot<I, F>{f}... {}
};
template <size_t I, class F>
constexpr const F& slot(const FieldSlot<I, F>& s) {
    return s.f;
}
}  // namespace detail

template <class... F>
struct Fields : detail::FieldsBase<std::index_sequence_for<F...>, F...> {
    using detail::FieldsBase<std::index_sequence_for<F...>, F...>::FieldsBase;
    static constexpr size_t size = sizeof...(F);
    template <size_t I>
    constexpr const auto& get() const {
        return detail::slot<I>(*this);
    }
};
template <class... F>
Fields(F...) -> Fields<F...>;

// The fields of a and then those of b (columns that several tables share).
template <class... A, class... B>
constexpr Fields<A..., B...> concat(const Fields<A...>& a, const Fields<B...>& b) {
    return [&]<size_t... I, size_t... J>(std::index_sequence<I...>, std::index_sequence<J...>) {
        return Fields<A..., B...>(a.template get<I>()..., b.template get<J>()...);
    }
    (std::index_sequence_for<A...>{}, std::index_sequence_for<B...>{});
}
template <class... A, class... B, class... Rest>
constexpr auto concat(const Fields<A...>& a, const Fields<B...>& b, const Rest&... rest) {
    return concat(concat(a, b), rest...);
}

namespace detail {
// The number of entries of a field table and the entry at I (a Fields or a std::tuple).
template <class L>
constexpr size_t fields_size() {
    if constexpr (requires { L::size; })
        return L::size;
    else
        return std::tuple_size_v<L>;
}
template <size_t I, class L>
constexpr const auto& field_get(const L& fields) {
    if constexpr (requires { L::size; })
        return fields.template get<I>();
    else
        return std::get<I>(fields);
}
}  // namespace detail

// Specialised once per record type (see the top of this file).
template <class T>
struct Table;

template <class T>
concept Record = requires {
    Table<T>::fields;
};
template <class T>
concept StoredRecord = Record<T> && requires {
    Table<T>::name;
};

// SQL side of a member type: which types are columns, their default
// declaration and the default value an added column takes.
template <class M>
struct SqlTraits {
    static constexpr bool column = false;
};
template <class M>
requires(std::is_integral_v<M> && !std::is_same_v<M, bool>) struct SqlTraits<M> {
    static constexpr bool column = true;
    static constexpr std::string_view type = "integer";
    static constexpr std::string_view zero = "0";
};
template <>
struct SqlTraits<bool> {
    static constexpr bool column = true;
    static constexpr std::string_view type = "numeric";
    static constexpr std::string_view zero = "0";
};
template <>
struct SqlTraits<double> {
    static constexpr bool column = true;
    static constexpr std::string_view type = "real";
    static constexpr std::string_view zero = "0";
};
template <>
struct SqlTraits<std::string> {
    static constexpr bool column = true;
    static constexpr std::string_view type = "text";
    static constexpr std::string_view zero = "''";
};
template <class M>
requires SqlTraits<M>::column struct SqlTraits<std::optional<M>> {
    static constexpr bool column = true;
    static constexpr std::string_view type = SqlTraits<M>::type;
    static constexpr std::string_view zero = "";  // NULL
};

// The declaration every id column has (any case).
constexpr bool is_id_declaration(std::string_view decl) {
    constexpr std::string_view want = "integer primary key autoincrement";
    if (decl.size() != want.size()) return false;
    for (size_t i = 0; i < decl.size(); ++i) {
        char c = decl[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}

// What migrate did, for the caller's log.
struct MigrateReport {
    bool created = false;
    bool autoincrement = false;        // the table was rebuilt to give its id AUTOINCREMENT
    std::vector<std::string> added;    // columns added
    std::vector<std::string> retyped;  // columns brought to their declared type (table rebuilt)
    std::vector<std::string> indexes;  // indexes created
    bool changed() const {
        return created || autoincrement || !added.empty() || !retyped.empty() || !indexes.empty();
    }
    std::string describe() const;
};

struct JsonOps;  // record_impl.h

// A column as the record layer sees it (see columns<T>() in orm.h).
struct ColumnInfo {
    std::string_view name;
    std::string_view key;   // JSON key, empty when not in JSON
    std::string_view decl;  // SQL declaration
    std::string_view dflt;  // SQL default for ADD COLUMN, empty for NULL
    unsigned flags = 0;
    int sync = -1;           // SyncField of a synchronisation column, else -1
    bool primary = false;    // the "id" column
    std::string_view taken;  // a unique name's refusal (flag::UniqueName)
    // A column_only column that the synchronisation sends (flag::Synced): its
    // JSON codec, under its column's name.
    const JsonOps* synced = nullptr;
};

// A reference field, for the synchronisation's translation of ids.
struct RefInfo {
    std::string_view key;
    std::string_view column;
    std::string_view service;
    bool may_be_empty = false;  // cleared when the record it names is deleted
};

// The description of a record, derived from its field table (defined in
// record_impl.h): its columns, its JSON keys and its reference fields.
struct RecordColumns;
struct JsonMember;
using RecordJson = std::vector<JsonMember>;  // every JSON key in declaration order
template <Record T>
const RecordColumns& record_columns();
template <Record T>
const RecordJson& record_json();
template <Record T>
const std::vector<RefInfo>& refs();

// The operations on a stored record that most files use (defined in orm.h),
// declared here so that a record's header can have them built once.
template <StoredRecord T>
[[nodiscard]] Result<MigrateReport> migrate(Conn& c);
template <StoredRecord T>
[[nodiscard]] Result<bool> alter_column(Conn& c, std::string_view column);
template <StoredRecord T>
[[nodiscard]] Status insert(Conn& c, T& rec);
template <StoredRecord T>
[[nodiscard]] Status update(Conn& c, T& rec);
template <StoredRecord T>
[[nodiscard]] Status save(Conn& c, T& rec);
template <StoredRecord T>
[[nodiscard]] Result<std::optional<T>> find(Conn& c, int64_t id);
// A fresh, zero record and its release, for code that handles records only
// through their description (the synchronisation).
template <StoredRecord T>
void* make_record();
template <StoredRecord T>
void destroy_record(void* rec);

}  // namespace tolva::db

// Building a record's description costs seconds of compile time per file for
// a large field table, and its reads and writes a little more. A record that
// many files use has them built once: its header states
// TOLVA_STORED_RECORD_EXTERN(T) (TOLVA_RECORD_EXTERN(T) for one that is not
// stored) after its Table<T>, and one .cpp of its area (the area's
// records.cpp, which includes "api/db/orm.h") states the matching
// TOLVA_STORED_RECORD_BUILD(T) or TOLVA_RECORD_BUILD(T); the migrations of
// the area's tables are built there too. Both at global scope.
#define TOLVA_RECORD_EXTERN(T)                                                        \
    extern template const ::tolva::db::RecordColumns& tolva::db::record_columns<T>(); \
    extern template const ::tolva::db::RecordJson& tolva::db::record_json<T>();       \
    extern template const std::vector<::tolva::db::RefInfo>& tolva::db::refs<T>()
#define TOLVA_STORED_RECORD_EXTERN(T)                                                                      \
    TOLVA_RECORD_EXTERN(T);                                                                                \
    extern template ::tolva::db::Result<::tolva::db::MigrateReport> tolva::db::migrate<T>(                 \
        ::tolva::db::Conn&);                                                                               \
    extern template ::tolva::db::Result<bool> tolva::db::alter_column<T>(::tolva::db::Conn&,               \
                                                                         std::string_view);                \
    extern template ::tolva::db::Status tolva::db::insert<T>(::tolva::db::Conn&, T&);                      \
    extern template ::tolva::db::Status tolva::db::update<T>(::tolva::db::Conn&, T&);                      \
    extern template ::tolva::db::Status tolva::db::save<T>(::tolva::db::Conn&, T&);                        \
    extern template ::tolva::db::Result<std::optional<T>> tolva::db::find<T>(::tolva::db::Conn&, int64_t); \
    extern template void* tolva::db::make_record<T>();                                                     \
    extern template void tolva::db::destroy_record<T>(void*)

namespace tolva::json {

template <class T>
requires tolva::db::Record<T>
struct Codec<T, void> {
    static void write(Writer& w, const T& v);
    static DecodeResult read(const nlohmann::json& j, T& v, std::string_view where);
};

}  // namespace tolva::json
