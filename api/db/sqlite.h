// Thin RAII wrapper over SQLCipher: one Connection, its prepared Statements and
// a per-connection cache of prepared statements keyed by their SQL text.
//
// The engine is SQLite 3.15: no UPSERT, RETURNING, window functions,
// RENAME/DROP COLUMN, iif() or pragma_table_info(); at most 999 bound values.
// Errors are values (error.h): a busy database (SQLITE_BUSY, SQLITE_LOCKED) is
// busy, a constraint the schema enforces is a refusal, anything else that
// fails is a storage fault; each carries SQLite's own message.
//
//   auto c = Connection::open(path, key);          // checks the key at once
//   auto st = c->prepare("SELECT name FROM t WHERE id = ?");
//   st->bind(1, int64_t{7});
//   while (auto row = st->step()) { if (!*row) break; use(st->text(0)); }
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "api/db/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tolva::db {

// A value of a dynamic parameter list (reports that build their conditions).
using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;
using Values = std::vector<Value>;

enum class ColumnType { Integer, Real, Text, Blob, Null };

// Sets the engine up for this program; call before any other SQLite call of
// the process (main does, and refuses to start when it fails). Memory
// statistics are switched off: with them every allocation of the engine takes
// one process-wide mutex, which serialises concurrent requests. Idempotent;
// Connection::open calls it too, so no connection opens on an engine left as
// it was.
Status ConfigureEngine();

class Connection;

// The salt the connection's database file begins with, read through the
// engine's own open file: a descriptor of our own would drop, when closed,
// every lock this process holds on the file (POSIX record locks belong to
// the process and the file, not to the descriptor), and another program's
// connection could then delete the log under our writes.
Result<std::string> FileSalt(Connection& c);

// The key a passphrase derives with a file's salt (the engine's key
// derivation), in the engine's raw form x'<key><salt>': a connection opened
// with it skips the derivation, tens of milliseconds of one core. Secret as
// the passphrase is.
Result<std::string> DerivedKey(std::string_view salt, std::string_view passphrase);

class Statement {
  public:
    Statement() = default;
    Statement(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
    Statement(Statement&& o) noexcept;
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters count from 1, as in SQL.
    Status bind(int i, int64_t v);
    Status bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
    Status bind(int i, bool v) { return bind(i, static_cast<int64_t>(v ? 1 : 0)); }
    Status bind(int i, double v);
    Status bind(int i, std::string_view v);
    Status bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
    Status bind(int i, const char* v) { return v ? bind(i, std::string_view(v)) : bind_null(i); }
    Status bind(int i, std::nullptr_t) { return bind_null(i); }
    Status bind(int i, const Value& v);
    template <class T>
    Status bind(int i, const std::optional<T>& v) {
        return v ? bind(i, *v) : bind_null(i);
    }
    Status bind_null(int i);
    Status bind_blob(int i, std::string_view bytes);
    int parameter_count() const;

    // true while a row is available, false when done.
    Result<bool> step();
    // Steps to the end (statements without rows).
    Status exec();
    // Back to the start, bindings cleared.
    void reset();

    // Columns count from 0. A NULL reads as 0 / "".
    int column_count() const;
    std::string_view column_name(int i) const;
    ColumnType column_type(int i) const;
    bool is_null(int i) const { return column_type(i) == ColumnType::Null; }
    int64_t int64(int i) const;
    double real(int i) const;
    std::string_view text_view(int i) const;  // valid until the next step/reset
    std::string text(int i) const { return std::string(text_view(i)); }
    std::string blob(int i) const;

    sqlite3_stmt* handle() const { return st_; }
    explicit operator bool() const { return st_ != nullptr; }
    // Another statement on this one's connection (inside its transaction).
    Result<Statement> beside(std::string_view sql) const;

  private:
    Status check(int rc) const;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* st_ = nullptr;
};

class Connection;

// A statement borrowed from a connection's cache; reset when it goes out of scope.
class CachedStatement {
  public:
    CachedStatement(Statement* st, bool* busy) : st_(st), busy_(busy) {}
    explicit CachedStatement(Statement own) : own_(std::move(own)), st_(&own_) {}
    CachedStatement(CachedStatement&& o) noexcept;
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;
    CachedStatement& operator=(CachedStatement&&) = delete;
    ~CachedStatement();
    Statement& operator*() { return *st_; }
    Statement* operator->() { return st_; }

  private:
    Statement own_;
    Statement* st_ = nullptr;
    bool* busy_ = nullptr;
};

class Connection {
  public:
    struct Options {
        int busy_timeout_ms = 10000;
        bool create = true;  // create the file when it does not exist
    };

    // Opens the file, applies the key and proves it with a read: a wrong key
    // fails here ("file is encrypted or is not a database"). Refuses an empty
    // key and an engine without encryption.
    static Result<std::unique_ptr<Connection>> open(const std::string& path, std::string_view key,
                                                    Options options);
    static Result<std::unique_ptr<Connection>> open(const std::string& path, std::string_view key) {
        return open(path, key, Options{});
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // One or more statements without parameters (DDL, PRAGMA ...).
    Status exec(std::string_view sql);
    // BEGIN (deferred) or BEGIN IMMEDIATE, COMMIT and ROLLBACK, each prepared
    // once per connection.
    Status begin(bool immediate);
    Status commit();
    Status rollback();
    // Gives back the pages this connection keeps cached (outside a transaction).
    void release_memory();
    // Memory the engine holds for this connection: its cached pages, its
    // schema, its prepared statements (bytes).
    struct Memory {
        size_t pages = 0, schema = 0, statements = 0;
    };
    Memory memory() const;
    Result<Statement> prepare(std::string_view sql);
    // A statement prepared once per connection and SQL text and reused (the
    // record layer's generated texts, a service's fixed queries); a fresh one
    // when the cached one is in use. The cache is bounded: texts built from
    // varying input (a list of n placeholders) do not grow it without end.
    Result<CachedStatement> cached(std::string_view sql);
    size_t cached_count() const { return cache_.size(); }
    static constexpr size_t kCacheLimit = 256;

    int64_t last_insert_rowid() const;
    int64_t changes() const;
    // Rows changed by this connection since it opened.
    int64_t total_changes() const;
    bool in_transaction() const;
    // Inside a transaction begun with begin(true): this connection is the writer.
    bool in_write_transaction() const { return writing_ && in_transaction(); }
    std::string errmsg() const;
    sqlite3* handle() const { return db_; }

    // Kept by the Database that pools this connection: how its read
    // transaction began (the file's version, the database's counts of writes
    // and folds of the log, this connection's count of changes, and when) and
    // whether it was left open for the next reader.
    struct ReadMark {
        uint64_t version = 0;
        uint64_t writes = 0;
        uint64_t folds = 0;
        int64_t changes = 0;
        int64_t began_ms = 0;
        bool kept = false;
    };
    ReadMark read_mark;

  private:
    explicit Connection(sqlite3* db) : db_(db) {}
    Status run(Statement& st, const char* sql);
    sqlite3* db_ = nullptr;
    Statement begin_, begin_immediate_, commit_, rollback_;
    bool writing_ = false;  // the last begin() was immediate
    struct Slot {
        Statement st;
        bool busy = false;
    };
    // Looked up by std::string_view without building a string.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::unique_ptr<Slot>, TextHash, std::equal_to<>> cache_;
};

// Callbacks of the database handle receive this.
using Conn = Connection;

// Binds a list of values from index `first` on; a Values list is spread.
namespace detail {
inline Status bind_one(Statement& st, int& i, const Values& vs) {
    for (const auto& v : vs)
        if (auto r = st.bind(i++, v); !r) return r;
    return {};
}
template <class A>
Status bind_one(Statement& st, int& i, const A& v) {
    if constexpr (std::is_enum_v<A>)
        return st.bind(i++, static_cast<int64_t>(v));
    else if constexpr (std::is_integral_v<A> && !std::is_same_v<A, bool>)
        return st.bind(i++, static_cast<int64_t>(v));
    else if constexpr (std::is_floating_point_v<A>)
        return st.bind(i++, static_cast<double>(v));
    else
        return st.bind(i++, v);
}
}  // namespace detail

template <class... A>
Status bind_all(Statement& st, int first, const A&... args) {
    int i = first;
    Status r;
    ((r = r ? detail::bind_one(st, i, args) : r), ...);
    (void)i;
    return r;
}

}  // namespace tolva::db
