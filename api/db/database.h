// The handle of one encrypted company database: a small pool of private
// connections, reads that never block each other and one writer at a time.
//
//   auto db = Database::open(path, key);            // Result<std::shared_ptr<Database>>
//   auto n = (*db)->read([&](Conn& c) -> Result<int64_t> { return count<Currency>(c); });
//   auto w = (*db)->write([&](Conn& c) -> Result<int64_t> {
//       Currency cur{.Code = "EUR"};
//       if (auto r = insert(c, cur); !r) return std::unexpected(r.error());
//       return cur.ID;
//   });
//
// A callback returns a Result<T> (or Status); read/write return it as is.
// write() runs it in BEGIN IMMEDIATE ... COMMIT and commits only when it holds a
// value; an error or an exception rolls everything back. Calls nest on the same
// thread: a read or write inside a write runs on the same connection (the inner
// write as a savepoint that an error rolls back alone), a read inside a read
// shares its connection, and a write inside a read is refused (it could not see
// a consistent state). Helper functions take `Conn&` and never open their own
// transaction.
//
// The file is kept in WAL mode, so readers and the writer do not wait for each
// other. Call checkpoint() before copying the live file, and close() before
// moving or replacing it.
//
// Every connection runs with `synchronous` FULL: a commit returns only once
// the log is on the disk. This is a bookkeeping program; an entry, an invoice
// or a payment it has acknowledged must survive a power loss or a crash of the
// machine, and the price (one flush of the log per commit) is paid by writes
// only. NORMAL would be faster and could lose the last commits.
//
// A request holds its reads (hold_reads) until its handler returns or writes:
// the caller's load and the handler's reads share one snapshot and connection.
//
// A read transaction that ends with no write committed since it began is left
// open on its connection, and a later read there goes on in it while the
// file's version (see version()) is the one it began at: beginning and ending
// a snapshot takes the log's shared locks, the one point where all readers of
// the file meet. It is ended as soon as a write of this handle commits
// (before the log is folded into the file), once the whole log has been
// folded (a snapshot taken before would keep the log from starting over),
// when it is a second old, whether or not its connection is used again (a
// thread of the handle ends it then, so that an idle program never pins the
// log: another program's checkpoint succeeds after a second of quiet), and
// before a checkpoint.
//
// One file, one handle: open() of a path whose handle is open returns that
// handle, re-checked (the same file at the path, the same key, a read
// answers), so that every writer of the process goes through one pool and
// what is kept per handle sees every write. take_file() closes a file's
// handle and keeps it closed while the file is swapped, moved or removed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "api/db/sqlite.h"

namespace tolva::db {

namespace detail {
template <class R>
struct is_result : std::false_type {};
template <class T>
struct is_result<std::expected<T, Error>> : std::true_type {};
}  // namespace detail

class Database : public std::enable_shared_from_this<Database> {
  public:
    struct Options {
        // Connections kept open. When all are busy a call waits for one up
        // to pool_wait_ms and then opens one more, closed again when it is
        // given back. Connections after the first open with the key derived
        // once for the handle (see connect).
        int pool_size = 16;
        // Idle connections that keep their page cache: those deeper in the
        // idle stack (only a burst uses them) give their cached pages back.
        int warm_connections = 16;
        int pool_wait_ms = 1000;
        int busy_timeout_ms = 10000;
        bool create = true;
        // The clock of the shared header's next read (see version()); the
        // steady clock when empty. Tests step one of their own.
        std::function<std::chrono::steady_clock::time_point()> clock;
    };

    // Opens (or creates) the file with the key. The first connection is opened,
    // proven with a read and has set up the file before any other is opened.
    // The file's handle when one is open (its options stay as they are); a
    // handle whose path now names another file (replaced outside the
    // program) is closed and a new one opened.
    static Result<std::shared_ptr<Database>> open(const std::string& path, std::string_view key,
                                                  Options options);
    static Result<std::shared_ptr<Database>> open(const std::string& path, std::string_view key) {
        return open(path, key, Options{});
    }

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    template <class F>
    auto read(F&& fn) -> std::invoke_result_t<F&, Conn&> {
        using R = std::invoke_result_t<F&, Conn&>;
        static_assert(detail::is_result<R>::value, "callback must return db::Result<T> or db::Status");
        auto lease = begin(Mode::Read);
        if (!lease) return R(std::unexpect, lease.error());
        R r = fn(*lease->conn);
        if (auto e = lease->finish(r.has_value()); !e && r) return R(std::unexpect, e.error());
        return r;
    }

    template <class F>
    auto write(F&& fn) -> std::invoke_result_t<F&, Conn&> {
        using R = std::invoke_result_t<F&, Conn&>;
        static_assert(detail::is_result<R>::value, "callback must return db::Result<T> or db::Status");
        auto lease = begin(Mode::Write);
        if (!lease) return R(std::unexpect, lease.error());
        R r = fn(*lease->conn);
        if (auto e = lease->finish(r.has_value()); !e && r) return R(std::unexpect, e.error());
        return r;
    }

    // Holds one read transaction open on the calling thread until the hold is
    // destroyed, which must happen on that thread: reads on the thread share
    // its connection and its snapshot instead of each beginning their own.
    // The connection is taken from the pool at the first read, not before. A
    // write on the thread outside a read call ends the hold first and then
    // runs as usual on the latest state, so a request's writes never see its
    // snapshot; checkpoint() and close() on the thread end it too. Refused
    // while a call of this database runs on the thread. The router ends a
    // request's hold when the handler returns.
    class ReadHold {
      public:
        ReadHold(const ReadHold&) = delete;
        ReadHold& operator=(const ReadHold&) = delete;
        ~ReadHold();
        bool active() const { return !ended_; }

      private:
        friend class Database;
        explicit ReadHold(std::shared_ptr<Database> db) : db_(std::move(db)) {}
        void end();
        std::shared_ptr<Database> db_;      // outlives the hold's connection
        std::unique_ptr<Connection> conn_;  // taken at the first read
        std::optional<uint64_t> version_;   // taken by its owner before the hold
        bool ended_ = false;
    };
    // `version`: one taken since the request began, which the first read's
    // snapshot then has to match instead of taking another.
    Result<std::unique_ptr<ReadHold>> hold_reads(std::optional<uint64_t> version = std::nullopt);

    // Folds the write-ahead log into the main file (before a file copy).
    Status checkpoint();
    // Refuses new work, waits for running calls (unless called from inside one)
    // and closes every connection. Idempotent.
    void close();
    bool is_open() const { return !closed_.load(); }
    // Write transactions committed so far through this handle (counted once
    // each has committed).
    uint64_t writes() const { return writes_.load(); }
    // The file's version: a number that differs from every earlier answer
    // once anything was committed to the file, through this handle, another
    // connection or another program, and that every call answers alike
    // while nothing is. It is read from the log's header that all
    // connections to the file share (its salts and last frame), with no
    // lock and no wait, after the call began: a write committed before the
    // call is always seen, and what is read after it is at least that
    // recent, so a fact kept under the version it was read after is current
    // while version() answers the same. A header that cannot be read whole
    // (a commit is writing it) gives a number never answered before, as does
    // every call while the header could not be mapped (tried again each
    // second; the failure is logged once).
    uint64_t version();
    static constexpr uint64_t kNoState = ~uint64_t{0};

    // Exclusive use of a database file: no handle of it is open, and none
    // opens but on the thread that took it, until the hold goes (on that
    // thread: a thread's id may name another thread once it has ended).
    class FileHold {
      public:
        FileHold(FileHold&& o) noexcept : path_(std::move(o.path_)), forced_(o.forced_) { o.path_.clear(); }
        FileHold(const FileHold&) = delete;
        FileHold& operator=(const FileHold&) = delete;
        FileHold& operator=(FileHold&&) = delete;
        ~FileHold();
        // The handle was closed when the limit ran out, still held.
        bool forced() const { return forced_; }

      private:
        friend class Database;
        FileHold(std::string path, bool forced) : path_(std::move(path)), forced_(forced) {}
        std::string path_;
        bool forced_ = false;
    };
    // Takes the file at `path` for this thread (waiting while another thread
    // holds it) and closes its handle: when every holder has let go of it, or
    // after `limit`, regardless (its running calls end first; later ones fail).
    static FileHold take_file(const std::string& path, std::chrono::milliseconds limit);
    // Connections open now (idle and in use).
    int connections() const;
    // What the idle connections hold (summed), and how many they are.
    struct IdleMemory {
        int connections = 0;
        Connection::Memory held;
    };
    IdleMemory idle_memory() const;
    const std::string& path() const { return path_; }

  private:
    enum class Mode { Read, Write };

    // One call's hold on a connection. finish(true) commits (or releases the
    // savepoint), finish(false) rolls back; destruction without finish rolls back.
    class Lease {
      public:
        Lease() = default;
        Lease(Lease&& o) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        Status finish(bool commit);
        Connection* conn = nullptr;

      private:
        friend class Database;
        Database* db_ = nullptr;
        Mode mode_ = Mode::Read;
        std::unique_ptr<Connection> owned_;  // set when this call began the transaction
        std::unique_lock<std::mutex> write_lock_;
        int savepoint_ = 0;  // a nested write's savepoint number
        bool done_ = true;
        bool in_hold_ = false;  // a read call inside a held read transaction
    };

    Database(std::string path, std::string key, Options options);
    static Result<std::shared_ptr<Database>> open_new(const std::string& path, std::string_view key,
                                                      Options options);
    // Whether the open handle is still the file's at its path (false: the
    // path names another file, or none); an error when it does not answer
    // under `key`.
    Result<bool> recheck(std::string_view key);
    Result<Lease> begin(Mode mode);
    Result<std::unique_ptr<Connection>> acquire();
    void release(std::unique_ptr<Connection> c);
    Result<std::unique_ptr<Connection>> connect();
    Status prepare(Connection& c);
    void end_own_hold();
    // A read transaction on `c`: the kept one when still current, else a new
    // one. `seen`: a version taken since the caller began, else one is taken.
    Status begin_read(Connection& c, std::optional<uint64_t> seen = std::nullopt);
    // Ends the read transaction on `c` (rolled back unless `ok`), or keeps
    // it for the next reader.
    Status end_read(Connection& c, bool ok);
    // After a write committed on `c`: ends the kept snapshots it outdated and
    // folds a long log into the file.
    void after_write(Connection& c);
    // A write or a whole fold of the log came after `c`'s snapshot began.
    bool outdated(const Connection& c) const;
    // Ends the kept snapshots of idle connections (all, or those outdated).
    void end_kept(bool all);
    static int on_commit(void* self, sqlite3* handle, const char* name, int frames);
    // The thread that ends kept snapshots at the end of their second; it
    // sleeps without a deadline while none is kept.
    void keep_snapshots();
    // Maps the log's shared header (at opening, and again from version()
    // while it could not be: at most once a second, one caller at a time),
    // logging the first failure only.
    void map_index();
    // Now on the clock of the header's reads, in milliseconds.
    int64_t index_clock_ms() const;

    std::string path_;
    std::string key_;
    // The file's salt, read by the first connection; the key derived from it
    // and key_, taken by every connection after the first (see connect); ""
    // until derived, or when the file refused it.
    std::string salt_;
    std::mutex derive_mu_;
    std::string derived_;
    bool derive_tried_ = false;
    Options options_;
    std::atomic<bool> closed_{false};
    std::atomic<uint64_t> writes_{0};
    std::atomic<int> log_frames_{0};  // the log's length after the last commit
    std::atomic<uint64_t> folds_{0};  // checkpoints that folded the whole log
    mutable std::mutex mu_;
    std::condition_variable idle_cv_;  // in_use_ fell to 0 (close waits for it)
    // A call queued for a connection: each waits on a condition of its own, so
    // that giving a connection back wakes one thread without contention.
    struct Waiter {
        std::condition_variable cv;
        bool woken = false;
    };
    void wake_one();
    std::deque<Waiter*> waiters_;
    std::vector<std::unique_ptr<Connection>> idle_;
    int in_use_ = 0;
    int open_ = 0;         // idle and in use
    std::mutex write_mu_;  // one writer at a time within the process

    // The file as it was opened (device and inode), for recheck().
    uint64_t file_dev_ = 0, file_ino_ = 0;
    // What version() reads: the log's shared header, mapped by index_conn_
    // (a connection beside the pool); nullptr when the file
    // is not in WAL mode, and once closed. Calls reading it are counted so
    // that close() unmaps it only after them.
    std::unique_ptr<Connection> index_conn_;
    std::atomic<const uint32_t*> index_{nullptr};
    std::atomic<int> index_readers_{0};
    // The last state numbered and its number: the number grows whenever a
    // call finds another state (or none).
    std::mutex number_mu_;
    std::atomic<uint64_t> state_{kNoState};
    std::atomic<uint64_t> number_{0};
    // The header is mapped again later when it could not be at opening.
    bool wal_ = false;
    std::mutex index_mu_;
    std::atomic<int64_t> index_retry_ms_{0};
    bool index_logged_ = false;  // under index_mu_ (or at opening)
    // Ends kept snapshots in their second (keep_snapshots).
    std::thread keeper_;
    std::condition_variable keeper_cv_;  // under mu_: a snapshot was kept, or the handle closes
    bool keeper_idle_ = false;           // waits without a deadline (a kept snapshot must wake it)
    std::mutex keeper_join_mu_;
};

}  // namespace tolva::db
