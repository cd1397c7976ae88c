#include "api/db/database.h"

#include <openssl/crypto.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <utility>

#include "api/helpers/log.h"

namespace tolva::db {

namespace {

// The transactions this thread is running, innermost last, so that nested
// calls find the connection of the enclosing one.
struct Scope {
    const Database* db;
    Connection* conn;
    bool writing;
    int savepoints;
    Database::ReadHold* hold;  // set for a held read transaction
    int calls;                 // read calls running inside the hold
};
thread_local std::vector<Scope> t_scopes;

Scope* find_scope(const Database* db) {
    for (auto it = t_scopes.rbegin(); it != t_scopes.rend(); ++it)
        if (it->db == db) return &*it;
    return nullptr;
}

void pop_scope(const Database* db) {
    for (auto it = t_scopes.rbegin(); it != t_scopes.rend(); ++it) {
        if (it->db == db) {
            t_scopes.erase(std::next(it).base());
            return;
        }
    }
}

// Every acknowledged write survives a power loss (see the top of database.h).
Status keep_writes(Connection& c) {
    return c.exec("PRAGMA synchronous = FULL");
}

// After a commit a log longer than this is folded into the file, as the
// engine's own automatic checkpoint would; that one runs inside the commit,
// before the snapshots the commit outdated are ended, so it could never fold
// the whole log while readers keep snapshots, and the log would only grow.
constexpr int kFoldFrames = 1000;
// A kept snapshot older than this is not reused.
constexpr int64_t kKeepMs = 1000;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The pool's lock as every call takes it twice (a connection out, and back):
// held for a few instructions, so a thread that finds it taken tries again
// a moment before it sleeps; sleeping and being woken cost a system call
// each, far longer than the wait.
std::unique_lock<std::mutex> lock_briefly(std::mutex& mu) {
    for (int i = 0; i < 64; ++i) {
        if (mu.try_lock()) return std::unique_lock(mu, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return std::unique_lock(mu);
}

// Ends the transaction of a connection that only read.
void end_transaction(Connection& c) {
    c.read_mark.kept = false;
    if (c.in_transaction() && !c.commit() && c.in_transaction()) (void)c.rollback();
}

// The log's index header as the engine keeps it in the memory every
// connection to the file shares, in every process: two copies of 48 bytes,
// the second written first, so that a reader that finds both alike and the
// sum right has one whole header. Its salts change whenever the log starts
// over and its last frame with every commit, so together they name the
// file's state; the engine compares two snapshots by the same fields.
constexpr uint32_t kIndexFormat = 3007000;
constexpr int kHeaderWords = 12;

std::optional<uint64_t> StateOf(const uint32_t* shared) {
    uint32_t a[kHeaderWords], b[kHeaderWords];
    // Written by other threads and programs as it is read: each word is
    // loaded whole, and the second copy after the first.
    auto load = [](const uint32_t& word) {
        return std::atomic_ref(const_cast<uint32_t&>(word)).load(std::memory_order_relaxed);
    };
    for (int i = 0; i < kHeaderWords; ++i) a[i] = load(shared[i]);
    std::atomic_thread_fence(std::memory_order_acquire);
    for (int i = 0; i < kHeaderWords; ++i) b[i] = load(shared[kHeaderWords + i]);
    if (std::memcmp(a, b, sizeof a) != 0) return std::nullopt;  // a commit is writing it
    uint8_t is_init = 0;
    std::memcpy(&is_init, reinterpret_cast<const char*>(a) + 12, 1);
    if (a[0] != kIndexFormat || is_init == 0) return std::nullopt;
    uint32_t s1 = 0, s2 = 0;
    for (int i = 0; i < 10; i += 2) {
        s1 += a[i] + s2;
        s2 += a[i + 1] + s1;
    }
    if (s1 != a[10] || s2 != a[11]) return std::nullopt;
    const uint32_t frames = a[4], salt1 = a[8], salt2 = a[9];
    const uint64_t state = (uint64_t{salt1 ^ std::rotl(salt2, 16)} << 32) | frames;
    return state == Database::kNoState ? state - 1 : state;
}

// The shared header of the log, through the engine's own file of `c` (no
// file is opened): nullptr unless the file is kept in WAL mode and `c` has
// read it.
const uint32_t* SharedIndex(Connection& c) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(c.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
        return nullptr;
    volatile void* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, 32768, 0, &region) != SQLITE_OK) return nullptr;
    return static_cast<const uint32_t*>(const_cast<void*>(region));
}

}  // namespace

Database::Database(std::string path, std::string key, Options options)
    : path_(std::move(path)), key_(std::move(key)), options_(options) {}

Database::~Database() {
    close();
}

Result<std::shared_ptr<Database>> Database::open_new(const std::string& path, std::string_view key,
                                                     Options options) {
    std::shared_ptr<Database> db(new Database(path, std::string(key), options));
    auto first =
        Connection::open(path, key, {.busy_timeout_ms = options.busy_timeout_ms, .create = options.create});
    if (!first) return std::unexpected(first.error());
    if (auto r = db->prepare(**first); !r) return std::unexpected(r.error());
    bool wal = false;
    // Switching to WAL writes the header of a brand-new file, so connections
    // opened afterwards read its salt instead of inventing their own.
    {
        auto mode = (*first)->prepare("PRAGMA journal_mode = WAL");
        if (!mode) return std::unexpected(mode.error());
        auto row = mode->step();
        if (!row) return std::unexpected(row.error());
        wal = *row && mode->text(0) == "wal";
    }
    if (auto r = (*first)->exec("SELECT count(*) FROM sqlite_master"); !r) return std::unexpected(r.error());
    // Read now, through the open connection, for the key derived later
    // (see connect); without it every connection derives its own.
    if (auto salt = FileSalt(**first)) db->salt_ = std::move(*salt);
    // The file the connection opened: it exists by now.
    if (struct stat st{}; ::stat(path.c_str(), &st) == 0) {
        db->file_dev_ = st.st_dev;
        db->file_ino_ = st.st_ino;
    }
    db->idle_.push_back(std::move(*first));
    db->open_ = 1;
    db->keeper_ = std::thread([raw = db.get()] { raw->keep_snapshots(); });
    db->wal_ = wal;
    if (wal) db->map_index();
    return db;
}

int64_t Database::index_clock_ms() const {
    if (!options_.clock) return now_ms();
    return std::chrono::duration_cast<std::chrono::milliseconds>(options_.clock().time_since_epoch()).count();
}

void Database::map_index() {
    // Tried again at most once a second: each try opens a connection.
    index_retry_ms_.store(index_clock_ms() + kKeepMs);
    // A connection beside the pool for the handle's life holds the mapping
    // of the log's shared header that version() reads. It only ever begins
    // one read (which maps the header), without loading the schema.
    if (auto index = connect()) {
        bool read = false;
        if (auto st = (*index)->prepare("PRAGMA data_version")) read = st->step().has_value();
        if (const uint32_t* shared = read ? SharedIndex(**index) : nullptr; shared && StateOf(shared)) {
            {
                std::lock_guard lock(number_mu_);
                index_conn_ = std::move(*index);
            }
            index_.store(shared, std::memory_order_release);
            if (index_logged_)
                helpers::PrintInfof("Database %s: the log's shared header is read again", helpers::Outside(path_));
            return;
        }
    }
    // Until it is read, every call answers a number never answered before:
    // nothing kept is ever taken for current, at the price of reading afresh.
    if (!std::exchange(index_logged_, true))
        helpers::PrintErrorf("Database %s: cannot read the log's shared header: every request reads afresh "
                             "until it can (tried again each second)",
                             helpers::Outside(path_));
}

Result<std::unique_ptr<Connection>> Database::connect() {
    const Connection::Options options{.busy_timeout_ms = options_.busy_timeout_ms, .create = false};
    // The passphrase's key is derived once for the handle instead of once
    // per connection: a burst of clients that grows the pool would otherwise
    // spend tens of milliseconds of a core on each new connection.
    std::string derived;
    {
        std::lock_guard lock(derive_mu_);
        if (!derive_tried_) {
            derive_tried_ = true;
            if (auto d = DerivedKey(salt_, key_)) derived_ = std::move(*d);
        }
        derived = derived_;
    }
    auto c =
        derived.empty() ? Connection::open(path_, key_, options) : Connection::open(path_, derived, options);
    if (!c && !derived.empty()) {
        // Made with other settings than the engine's defaults: the
        // passphrase still opens it.
        c = Connection::open(path_, key_, options);
        if (c) {
            std::lock_guard lock(derive_mu_);
            OPENSSL_cleanse(derived_.data(), derived_.size());
            derived_.clear();
        }
    }
    if (!derived.empty()) OPENSSL_cleanse(derived.data(), derived.size());
    if (c)
        if (auto r = prepare(**c); !r) return std::unexpected(r.error());
    return c;
}

Status Database::prepare(Connection& c) {
    if (auto r = keep_writes(c); !r) return r;
    // Takes the place of the automatic checkpoint (see after_write).
    sqlite3_wal_hook(c.handle(), &Database::on_commit, this);
    return {};
}

int Database::on_commit(void* self, sqlite3*, const char*, int frames) {
    static_cast<Database*>(self)->log_frames_.store(frames);
    return SQLITE_OK;
}

Status Database::begin_read(Connection& c, std::optional<uint64_t> seen) {
    auto& m = c.read_mark;
    // Taken before the snapshot is: what was committed by then is in it.
    const uint64_t version = seen ? *seen : this->version();
    if (m.kept) {
        m.kept = false;
        if (c.in_transaction() && m.version == version && !outdated(c) && now_ms() - m.began_ms < kKeepMs)
            return {};
        end_transaction(c);
    }
    m.version = version;
    m.writes = writes_.load();
    m.folds = folds_.load();
    m.changes = c.total_changes();
    m.began_ms = now_ms();
    return c.begin(false);
}

Status Database::end_read(Connection& c, bool ok) {
    auto& m = c.read_mark;
    m.kept = false;
    if (!c.in_transaction()) return {};
    if (!ok) {
        (void)c.rollback();
        return {};
    }
    const bool changed = c.total_changes() != m.changes;
    if (!changed && !outdated(c)) {
        m.kept = true;
        return {};
    }
    auto r = c.commit();
    if (!r) {
        if (c.in_transaction()) (void)c.rollback();
        return r;
    }
    // A change made inside a read still outdates every other snapshot.
    if (changed) {
        writes_.fetch_add(1);
        after_write(c);
    }
    return {};
}

bool Database::outdated(const Connection& c) const {
    return c.read_mark.writes != writes_.load() || c.read_mark.folds != folds_.load();
}

void Database::after_write(Connection& c) {
    end_kept(false);
    if (log_frames_.load() < kFoldFrames) return;
    // Readers still in the snapshots of before the commit can keep the fold
    // from reaching the end; the next commit tries again.
    int frames = 0, folded = 0;
    if (sqlite3_wal_checkpoint_v2(c.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &folded) ==
            SQLITE_OK &&
        folded == frames) {
        folds_.fetch_add(1);
        end_kept(false);
    }
}

void Database::keep_snapshots() {
    std::unique_lock lock(mu_);
    while (!closed_) {
        int64_t oldest = INT64_MAX;
        const int64_t now = now_ms();
        for (auto& c : idle_) {
            if (!c->read_mark.kept) continue;
            if (now - c->read_mark.began_ms >= kKeepMs)
                end_transaction(*c);
            else
                oldest = std::min(oldest, c->read_mark.began_ms);
        }
        if (oldest == INT64_MAX) {
            keeper_idle_ = true;
            keeper_cv_.wait(lock);
            keeper_idle_ = false;
            continue;
        }
        keeper_cv_.wait_for(lock, std::chrono::milliseconds(oldest + kKeepMs - now));
    }
}

void Database::end_kept(bool all) {
    std::lock_guard lock(mu_);
    for (auto& c : idle_)
        if (c->read_mark.kept && (all || outdated(*c))) end_transaction(*c);
}

Result<std::unique_ptr<Connection>> Database::acquire() {
    {
        std::unique_lock lock = lock_briefly(mu_);
        // Opening a connection costs its schema and statements again (and
        // the second one the key's derivation), so a busy moment waits for a
        // connection of the pool rather than open one that it would close
        // again. After the wait one is opened anyway: a thread that holds a
        // connection and waits for another must not wait for ever. A running call takes a connection
        // given back before a woken waiter does (the waiter queues again):
        // handing it over would leave it idle until the waiter runs.
        auto full = [&] { return idle_.empty() && open_ >= options_.pool_size && !closed_; };
        if (full()) {
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.pool_wait_ms);
            Waiter w;
            while (full()) {
                w.woken = false;
                waiters_.push_back(&w);
                bool woken = w.cv.wait_until(lock, until, [&] { return w.woken || closed_; });
                if (!w.woken) std::erase(waiters_, &w);
                if (!woken) break;
            }
        }
        if (closed_) return std::unexpected(Error::storage_fault("database is closed"));
        ++in_use_;
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            return c;
        }
        ++open_;
    }
    auto c = connect();
    if (!c) {
        std::lock_guard lock(mu_);
        --in_use_;
        --open_;
        if (in_use_ == 0) idle_cv_.notify_all();
        wake_one();
    }
    return c;
}

// Under mu_: wakes the longest waiter, which takes itself off the queue.
void Database::wake_one() {
    if (waiters_.empty()) return;
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    w->woken = true;
    w->cv.notify_one();  // under the lock: the waiter's record lives on its stack
}

void Database::release(std::unique_ptr<Connection> c) {
    std::unique_ptr<Connection> drop;
    {
        const std::unique_lock lock = lock_briefly(mu_);
        --in_use_;
        if (closed_ || open_ > options_.pool_size) {
            drop = std::move(c);
            --open_;
        } else {
            // A snapshot kept while the keeper sleeps without a deadline wakes it.
            if (c->read_mark.kept && keeper_idle_) keeper_cv_.notify_one();
            idle_.push_back(std::move(c));
            // Idle connections are taken from the top: the few that serve a
            // usual load keep their cached pages, one that sinks below them
            // (after a burst of many clients) gives its pages back.
            const auto warm = static_cast<size_t>(std::max(options_.warm_connections, 0));
            if (idle_.size() > warm) idle_[idle_.size() - warm - 1]->release_memory();
        }
        if (in_use_ == 0) idle_cv_.notify_all();
        wake_one();
    }
    // `drop` closes outside the lock.
}

Result<Database::Lease> Database::begin(Mode mode) {
    Lease lease;
    lease.db_ = this;
    lease.mode_ = mode;
    Scope* outer = find_scope(this);
    if (outer && outer->hold) {
        if (mode == Mode::Read) {
            // The hold takes its connection and snapshot at its first read.
            if (!outer->conn) {
                auto c = acquire();
                if (!c) return std::unexpected(c.error());
                if (auto r = begin_read(**c, outer->hold->version_); !r) {
                    release(std::move(*c));
                    return std::unexpected(r.error());
                }
                outer->hold->conn_ = std::move(*c);
                outer->conn = outer->hold->conn_.get();
            }
            lease.conn = outer->conn;
            ++outer->calls;
            lease.in_hold_ = true;
            return lease;
        }
        if (outer->calls > 0)
            return std::unexpected(
                Error::storage_fault("a write cannot start inside a read of the same database"));
        // A write between the reads of a held transaction ends the hold;
        // the write then runs as any other.
        outer->hold->end();
        outer = nullptr;
    }
    if (outer) {
        lease.conn = outer->conn;
        if (mode == Mode::Read) return lease;
        if (!outer->writing)
            return std::unexpected(
                Error::storage_fault("a write cannot start inside a read of the same database"));
        lease.savepoint_ = ++outer->savepoints;
        auto sp = lease.conn->cached("SAVEPOINT tolva_" + std::to_string(lease.savepoint_));
        Status r = sp ? (*sp)->exec() : Status(std::unexpect, sp.error());
        if (!r) {
            --outer->savepoints;
            lease.savepoint_ = 0;
            return std::unexpected(r.error());
        }
        lease.done_ = false;
        return lease;
    }
    if (mode == Mode::Write) lease.write_lock_ = std::unique_lock(write_mu_);
    auto c = acquire();
    if (!c) return std::unexpected(c.error());
    lease.owned_ = std::move(*c);
    lease.conn = lease.owned_.get();
    t_scopes.push_back(Scope{this, lease.conn, mode == Mode::Write, 0, nullptr, 0});
    Status begun;
    if (mode == Mode::Read) {
        begun = begin_read(*lease.conn);
    } else {
        end_transaction(*lease.conn);  // a snapshot kept there
        begun = lease.conn->begin(true);
    }
    if (!begun) return std::unexpected(begun.error());  // the lease gives the connection back
    lease.done_ = false;
    return lease;
}

Database::Lease::Lease(Lease&& o) noexcept
    : conn(o.conn),
      db_(o.db_),
      mode_(o.mode_),
      owned_(std::move(o.owned_)),
      write_lock_(std::move(o.write_lock_)),
      savepoint_(o.savepoint_),
      done_(o.done_),
      in_hold_(o.in_hold_) {
    o.conn = nullptr;
    o.db_ = nullptr;
    o.done_ = true;
    o.in_hold_ = false;
}

Status Database::Lease::finish(bool commit) {
    if (done_) return {};
    done_ = true;
    if (savepoint_ > 0) {
        std::string name = "tolva_" + std::to_string(savepoint_);
        if (Scope* outer = find_scope(db_)) --outer->savepoints;
        auto run = [&](const std::string& sql) -> Status {
            auto st = conn->cached(sql);
            if (!st) return std::unexpected(st.error());
            return (*st)->exec();
        };
        Status r;
        if (commit) r = run("RELEASE " + name);
        if (!commit || !r) {
            (void)run("ROLLBACK TO " + name);
            (void)run("RELEASE " + name);
        }
        return r;
    }
    if (mode_ == Mode::Read) return db_->end_read(*conn, commit);
    if (commit) {
        auto r = conn->commit();
        if (r) {
            db_->writes_.fetch_add(1);
            db_->after_write(*conn);
            return r;
        }
        if (conn->in_transaction()) (void)conn->rollback();
        return r;
    }
    // SQLite may have rolled back already (a full disk, an interrupted statement).
    if (conn->in_transaction()) (void)conn->rollback();
    return {};
}

Database::Lease::~Lease() {
    if (!db_) return;
    if (in_hold_) {
        if (Scope* outer = find_scope(db_); outer && outer->hold) --outer->calls;
        return;
    }
    if (!done_) (void)finish(false);
    if (owned_) {
        pop_scope(db_);
        db_->release(std::move(owned_));
    }
}

// --- a held read transaction -------------------------------------------------------

Result<std::unique_ptr<Database::ReadHold>> Database::hold_reads(std::optional<uint64_t> version) {
    if (find_scope(this))
        return std::unexpected(Error::storage_fault("a transaction of this database is running"));
    if (closed_) return std::unexpected(Error::storage_fault("database is closed"));
    std::unique_ptr<ReadHold> hold(new ReadHold(shared_from_this()));
    hold->version_ = version;
    // No connection yet: a request that reads nothing (its caller's record
    // known already, an answer from memory) never waits for the pool.
    t_scopes.push_back(Scope{this, nullptr, false, 0, hold.get(), 0});
    return hold;
}

Database::ReadHold::~ReadHold() {
    end();
}

void Database::ReadHold::end() {
    if (ended_) return;
    ended_ = true;
    for (auto it = t_scopes.rbegin(); it != t_scopes.rend(); ++it) {
        if (it->hold == this) {
            t_scopes.erase(std::next(it).base());
            break;
        }
    }
    if (!conn_) return;
    (void)db_->end_read(*conn_, true);
    db_->release(std::move(conn_));
}

void Database::end_own_hold() {
    if (Scope* s = find_scope(this); s && s->hold && s->calls == 0) s->hold->end();
}

Status Database::checkpoint() {
    end_own_hold();  // its open snapshot would keep the log from folding
    end_kept(true);
    auto c = acquire();
    if (!c) return std::unexpected(c.error());
    end_transaction(**c);
    Status r;
    {
        auto st = (*c)->prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        if (!st) {
            r = std::unexpected(st.error());
        } else if (auto row = st->step(); !row) {
            r = std::unexpected(row.error());
        } else if (*row && st->int64(0) != 0) {
            r = std::unexpected(Error::busy("checkpoint incomplete: database is busy"));
        }
    }
    release(std::move(*c));
    return r;
}


uint64_t Database::version() {
    std::optional<uint64_t> state;
    index_readers_.fetch_add(1);
    const uint32_t* shared = index_.load(std::memory_order_acquire);
    if (!shared && wal_ && !closed_.load() && index_clock_ms() >= index_retry_ms_.load()) {
        // One caller tries again, the others go on without waiting for it.
        if (std::unique_lock retry(index_mu_, std::try_to_lock); retry && !index_.load()) map_index();
        shared = index_.load(std::memory_order_acquire);
    }
    if (shared && !closed_.load()) state = StateOf(shared);
    if (index_readers_.fetch_sub(1) == 1 && closed_.load()) index_readers_.notify_all();
    // Counted before the state is stored, so that whoever finds the state
    // stored finds the count at least as high.
    if (state && *state == state_.load(std::memory_order_acquire)) return number_.load(std::memory_order_acquire);
    std::lock_guard lock(number_mu_);
    if (!state || *state != state_.load(std::memory_order_relaxed)) {
        number_.fetch_add(1, std::memory_order_relaxed);
        state_.store(state ? *state : kNoState, std::memory_order_release);
    }
    return number_.load(std::memory_order_relaxed);
}

int Database::connections() const {
    std::lock_guard lock(mu_);
    return open_;
}

Database::IdleMemory Database::idle_memory() const {
    std::lock_guard lock(mu_);
    IdleMemory out;
    for (const auto& c : idle_) {
        const auto m = c->memory();
        ++out.connections;
        out.held.pages += m.pages;
        out.held.schema += m.schema;
        out.held.statements += m.statements;
    }
    return out;
}

void Database::close() {
    end_own_hold();  // no connection of this thread stays open past the close
    closed_ = true;
    {
        // The shared header is read no more once the calls reading it have
        // ended; its mapping goes with the last connection.
        for (int n = index_readers_.load(); n != 0; n = index_readers_.load()) index_readers_.wait(n);
        index_.store(nullptr);
        std::lock_guard lock(number_mu_);  // closes may run at once
        index_conn_.reset();
    }
    std::vector<std::unique_ptr<Connection>> drop;
    {
        std::unique_lock lock(mu_);
        // From inside one of its own calls the running connection is closed
        // when that call returns; waiting here would never end.
        while (!waiters_.empty()) wake_one();  // they give up
        keeper_cv_.notify_all();
        if (!find_scope(this)) idle_cv_.wait(lock, [&] { return in_use_ == 0; });
        open_ -= static_cast<int>(idle_.size());
        drop.swap(idle_);
        if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
        key_.clear();
        std::lock_guard derive_lock(derive_mu_);
        if (!derived_.empty()) OPENSSL_cleanse(derived_.data(), derived_.size());
        derived_.clear();
    }
    std::lock_guard join(keeper_join_mu_);
    if (keeper_.joinable()) keeper_.join();
}

}  // namespace tolva::db
