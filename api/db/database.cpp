#include "api/db/database.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace tolva::db {

namespace {

// The transactions this thread is running, innermost last, so that nested
// calls find the connection of the enclosing one.
struct Scope {
    const Database* db;
    Connection* conn;
    bool writing;
    int savepoints;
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

}  // namespace

Database::Database(std::string path, std::string key, Options options)
    : path_(std::move(path)), key_(std::move(key)), options_(options) {}

Database::~Database() {
    close();
}

Result<std::shared_ptr<Database>> Database::open(const std::string& path, std::string_view key,
                                                 Options options) {
    std::shared_ptr<Database> db(new Database(path, std::string(key), options));
    auto first =
        Connection::open(path, key, {.busy_timeout_ms = options.busy_timeout_ms, .create = options.create});
    if (!first) return std::unexpected(first.error());
    // Switching to WAL writes the header of a brand-new file, so connections
    // opened afterwards read its salt instead of inventing their own.
    {
        auto mode = (*first)->prepare("PRAGMA journal_mode = WAL");
        if (!mode) return std::unexpected(mode.error());
        if (auto row = mode->step(); !row) return std::unexpected(row.error());
    }
    if (auto r = (*first)->exec("SELECT count(*) FROM sqlite_master"); !r) return std::unexpected(r.error());
    db->idle_.push_back(std::move(*first));
    return db;
}

Result<std::unique_ptr<Connection>> Database::connect() {
    return Connection::open(path_, key_, {.busy_timeout_ms = options_.busy_timeout_ms, .create = false});
}

Result<std::unique_ptr<Connection>> Database::acquire() {
    {
        std::lock_guard lock(mu_);
        if (closed_) return std::unexpected(std::string("database is closed"));
        ++in_use_;
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            return c;
        }
    }
    auto c = connect();
    if (!c) {
        std::lock_guard lock(mu_);
        --in_use_;
        idle_cv_.notify_all();
    }
    return c;
}

void Database::release(std::unique_ptr<Connection> c) {
    std::unique_ptr<Connection> drop;
    {
        std::lock_guard lock(mu_);
        --in_use_;
        if (closed_ || static_cast<int>(idle_.size()) >= options_.pool_size)
            drop = std::move(c);
        else
            idle_.push_back(std::move(c));
    }
    idle_cv_.notify_all();
    // `drop` closes outside the lock.
}

Result<Database::Lease> Database::begin(Mode mode) {
    Lease lease;
    lease.db_ = this;
    lease.mode_ = mode;
    if (Scope* outer = find_scope(this)) {
        lease.conn = outer->conn;
        if (mode == Mode::Read) return lease;
        if (!outer->writing)
            return std::unexpected(std::string("a write cannot start inside a read of the same database"));
        lease.savepoint_ = ++outer->savepoints;
        if (auto r = lease.conn->exec("SAVEPOINT tolva_" + std::to_string(lease.savepoint_)); !r) {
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
    t_scopes.push_back(Scope{this, lease.conn, mode == Mode::Write, 0});
    if (auto r = lease.conn->exec(mode == Mode::Write ? "BEGIN IMMEDIATE" : "BEGIN"); !r)
        return std::unexpected(r.error());  // the lease gives the connection back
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
      done_(o.done_) {
    o.conn = nullptr;
    o.db_ = nullptr;
    o.done_ = true;
}

Status Database::Lease::finish(bool commit) {
    if (done_) return {};
    done_ = true;
    if (savepoint_ > 0) {
        std::string name = "tolva_" + std::to_string(savepoint_);
        if (Scope* outer = find_scope(db_)) --outer->savepoints;
        Status r;
        if (commit) r = conn->exec("RELEASE " + name);
        if (!commit || !r) {
            (void)conn->exec("ROLLBACK TO " + name);
            (void)conn->exec("RELEASE " + name);
        }
        return r;
    }
    if (commit) {
        auto r = conn->exec("COMMIT");
        if (r) return r;
        if (conn->in_transaction()) (void)conn->exec("ROLLBACK");
        return r;
    }
    // SQLite may have rolled back already (a full disk, an interrupted statement).
    if (conn->in_transaction()) (void)conn->exec("ROLLBACK");
    return {};
}

Database::Lease::~Lease() {
    if (!db_) return;
    if (!done_) (void)finish(false);
    if (owned_) {
        pop_scope(db_);
        db_->release(std::move(owned_));
    }
}

Status Database::checkpoint() {
    auto c = acquire();
    if (!c) return std::unexpected(c.error());
    Status r;
    {
        auto st = (*c)->prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        if (!st) {
            r = std::unexpected(st.error());
        } else if (auto row = st->step(); !row) {
            r = std::unexpected(row.error());
        } else if (*row && st->int64(0) != 0) {
            r = std::unexpected(std::string("checkpoint incomplete: database is busy"));
        }
    }
    release(std::move(*c));
    return r;
}

void Database::close() {
    std::vector<std::unique_ptr<Connection>> drop;
    {
        std::unique_lock lock(mu_);
        closed_ = true;
        // From inside one of its own calls the running connection is closed
        // when that call returns; waiting here would never end.
        if (!find_scope(this)) idle_cv_.wait(lock, [&] { return in_use_ == 0; });
        drop.swap(idle_);
        if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
        key_.clear();
    }
}

}  // namespace tolva::db
