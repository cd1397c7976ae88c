/*
 * Runs an SQLCipher-encrypted SQLite database through connection and statement objects that own
 * the engine's handles and turn failing result codes into Error values. Connection::open opens the
 * file, sets the key and proves it with a first read. After that, SQL becomes statements whose
 * values are bound, then stepped, then read column by column from the current row. Statements from
 * cached are lent out of a per-connection cache and go back when the borrowing object is
 * destroyed. They point into the connection, so they must be gone before it is. FileSalt and
 * DerivedKey turn a passphrase into a raw key that carries the file's own salt.
 */
#include "api/db/sqlite.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include "api/helpers/name_key.h"

namespace tolva::db {

namespace {

// name_key(text): the key names are matched by (helpers::NameKey), so that
// SQL compares and searches names in any letter case of any alphabet.
void name_key_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // NULL stays NULL, so a missing name never gets the same key as an empty one.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (!text) return sqlite3_result_null(ctx);  // out of memory
    // The text is fetched before its length: sqlite3_value_text may convert the value to UTF-8,
    // and sqlite3_value_bytes then counts the bytes of that converted form.
    const std::string key =
        helpers::NameKey(std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
    // SQLITE_TRANSIENT makes the engine copy the key, which is destroyed when this function
    // returns.
    sqlite3_result_text64(ctx, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The error of a failed engine call: its kind from the result code.
Error engine_error(int rc, std::string text) {
    // The low byte is the primary code, so extended codes fall into the same cases:
    // SQLITE_BUSY_SNAPSHOT is 517 (0x205), and 0x205 & 0xff is 5, SQLITE_BUSY. A broken constraint
    // becomes a plain Error, apart from both the busy and the storage kinds.
    switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return Error::busy(std::move(text));
        case SQLITE_CONSTRAINT:
            return Error(std::move(text));
        default:
            return Error::storage_fault(std::move(text));
    }
}

}  // namespace

// --- Statement -------------------------------------------------------------------

Statement::Statement(Statement&& o) noexcept : db_(o.db_), st_(o.st_) {
    // The source is emptied so that its destructor does not finalize the statement now held here.
    o.db_ = nullptr;
    o.st_ = nullptr;
}

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        // The statement held until now is finalized first, since overwriting st_ would leak it;
        // the self-move test above keeps this from destroying the very statement being moved.
        if (st_) sqlite3_finalize(st_);
        db_ = o.db_;
        st_ = o.st_;
        o.db_ = nullptr;
        o.st_ = nullptr;
    }
    return *this;
}

Statement::~Statement() {
    if (st_) sqlite3_finalize(st_);
}

Status Statement::check(int rc) const {
    if (rc == SQLITE_OK) return {};
    // The connection's message describes its latest failed call, so it must be read before another
    // call on the same connection replaces it. Without a connection only the general text of the
    // code is available.
    return std::unexpected(engine_error(rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
}

Status Statement::bind(int i, int64_t v) {
    return check(sqlite3_bind_int64(st_, i, v));
}

Status Statement::bind(int i, double v) {
    return check(sqlite3_bind_double(st_, i, v));
}

Status Statement::bind(int i, std::string_view v) {
    // A null pointer would bind SQL NULL, so a view without data is bound as the empty text
    // instead. The engine copies the bytes, so v need not outlive the call.
    return check(
        sqlite3_bind_text64(st_, i, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind(int i, const Value& v) {
    // Picks the bind overload for the type the variant currently holds.
    return std::visit([&](const auto& x) { return bind(i, x); }, v);
}

Status Statement::bind_null(int i) {
    return check(sqlite3_bind_null(st_, i));
}

Status Statement::bind_blob(int i, std::string_view bytes) {
    // As with texts, a view without data binds an empty blob and not NULL.
    return check(
        sqlite3_bind_blob64(st_, i, bytes.data() ? bytes.data() : "", bytes.size(), SQLITE_TRANSIENT));
}

int Statement::parameter_count() const {
    return sqlite3_bind_parameter_count(st_);
}

// True means a row is ready to read, false that the statement has finished.
Result<bool> Statement::step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(engine_error(rc, sqlite3_errmsg(db_)));
}

Status Statement::exec() {
    // Steps to the end and discards any rows. The statement is not reset here, so whoever wants to
    // run it again calls reset first, as Connection::run does.
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return {};
    }
}

void Statement::reset() {
    if (!st_) return;
    sqlite3_reset(st_);
    // sqlite3_reset keeps the bound values; clearing them means a parameter left unbound on the
    // next run is NULL and not the previous run's value.
    sqlite3_clear_bindings(st_);
}

int Statement::column_count() const {
    return sqlite3_column_count(st_);
}

std::string_view Statement::column_name(int i) const {
    const char* n = sqlite3_column_name(st_, i);
    return n ? std::string_view(n) : std::string_view();
}

ColumnType Statement::column_type(int i) const {
    switch (sqlite3_column_type(st_, i)) {
        case SQLITE_INTEGER:
            return ColumnType::Integer;
        case SQLITE_FLOAT:
            return ColumnType::Real;
        case SQLITE_TEXT:
            return ColumnType::Text;
        case SQLITE_BLOB:
            return ColumnType::Blob;
        default:
            return ColumnType::Null;
    }
}

int64_t Statement::int64(int i) const {
    return sqlite3_column_int64(st_, i);
}

double Statement::real(int i) const {
    return sqlite3_column_double(st_, i);
}

std::string_view Statement::text_view(int i) const {
    // Text first, then its byte count, for the same conversion reason as in name_key_sql. The view
    // points into the engine's memory and ends with the next step, reset or finalize, so text that
    // must last longer has to be copied. NULL reads as an empty view.
    const auto* p = sqlite3_column_text(st_, i);
    if (!p) return {};
    return std::string_view(reinterpret_cast<const char*>(p),
                            static_cast<size_t>(sqlite3_column_bytes(st_, i)));
}

std::string Statement::blob(int i) const {
    // The engine answers a null pointer for an empty blob as well as for NULL, so both read as an
    // empty string; column_type tells them apart.
    const void* p = sqlite3_column_blob(st_, i);
    if (!p) return {};
    return std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, i)));
}

// --- CachedStatement -------------------------------------------------------------

CachedStatement::CachedStatement(CachedStatement&& o) noexcept
    : own_(std::move(o.own_)), st_(o.st_ == &o.own_ ? &own_ : o.st_), busy_(o.busy_) {
    // An owned statement has moved with the object, so st_ was pointed at the new own_, while a
    // borrowed one still points into its cache slot. Clearing both pointers here keeps the
    // source's destructor from resetting the statement or releasing the slot while it is in use.
    o.st_ = nullptr;
    o.busy_ = nullptr;
}

CachedStatement::~CachedStatement() {
    // The reset comes before the slot is released, so the next borrower finds the statement
    // rewound and without bindings, and no open read lingers on the connection.
    if (st_) st_->reset();
    if (busy_) *busy_ = false;
}

// --- the engine ------------------------------------------------------------------

Status ConfigureEngine() {
    // Runs once per process, and the outcome, failure included, is given to every later caller.
    // sqlite3_config is refused once the library is initialized, so this has to happen before the
    // first connection is opened.
    static const Status configured = []() -> Status {
        int rc = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        if (rc != SQLITE_OK)
            return std::unexpected(
                Error::storage_fault("database engine: memory statistics cannot be switched off (" +
                                     std::string(sqlite3_errstr(rc)) + ")"));
        return {};
    }();
    return configured;
}

namespace {
// The engine's defaults for files it makes: PBKDF2 with HMAC-SHA1, 64000
// rounds, a 256-bit key, over the 16-byte salt at the file's start.
constexpr int kRounds = 64000;
constexpr size_t kSalt = 16, kKey = 32;
}  // namespace

// Reads the first bytes of the main database through the engine's own file handle, below the
// pager, so the connection needs no decrypted page for it.
Result<std::string> FileSalt(Connection& c) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(c.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return std::unexpected(Error::storage_fault("database key: the file is not open"));
    std::string salt(kSalt, '\0');
    // A file without its first page answers a short read.
    if (file->pMethods->xRead(file, salt.data(), static_cast<int>(kSalt), 0) != SQLITE_OK)
        return std::unexpected(Error::storage_fault("database key: the file has no salt yet"));
    return salt;
}

// Builds SQLCipher's raw key form, x'...' with 64 hex digits of key and 32 of salt: 2 + 64 + 32 +
// 1 = 99 characters. Given this form, SQLCipher uses the key as it is and skips the slow
// derivation. The result fits only a file with this same salt.
Result<std::string> DerivedKey(std::string_view salt, std::string_view passphrase) {
    if (salt.size() != kSalt) return std::unexpected(Error::storage_fault("database key: the salt is malformed"));
    const auto* salt_bytes = reinterpret_cast<const unsigned char*>(salt.data());
    unsigned char key[kKey];
    if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt_bytes, kSalt, kRounds,
                          EVP_sha1(), kKey, key) != 1)
        return std::unexpected(Error::storage_fault("database key: derivation failed"));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string raw = "x'";
    // Two digits per byte, high half first: 0xaf gives 10 and 15, so "af".
    for (unsigned char b : key) (raw += kHex[b >> 4]) += kHex[b & 15];
    for (size_t i = 0; i < kSalt; ++i) (raw += kHex[salt_bytes[i] >> 4]) += kHex[salt_bytes[i] & 15];
    raw += '\'';
    // A plain memset on a buffer about to go out of scope may be optimised away; OPENSSL_cleanse
    // is not.
    OPENSSL_cleanse(key, sizeof key);
    return raw;
}

// --- Connection ------------------------------------------------------------------

Connection::~Connection() {
    cache_.clear();  // statements are finalized before the handle closes
    // Assigning an empty Statement finalizes the old one. Left to the members' own destructors,
    // this would happen only after the body had closed the handle.
    begin_ = {};
    begin_immediate_ = {};
    commit_ = {};
    rollback_ = {};
    if (db_) sqlite3_close_v2(db_);
}

Status Connection::run(Statement& st, const char* sql) {
    if (!st) {
        auto prepared = prepare(sql);
        if (!prepared) return std::unexpected(prepared.error());
        st = std::move(*prepared);
    }
    // The result is kept before the reset, which also runs after a failure, so a refused BEGIN or
    // COMMIT can be run again with the same statement.
    auto r = st.exec();
    st.reset();
    return r;
}

Status Connection::begin(bool immediate) {
    writing_ = false;
    auto r = immediate ? run(begin_immediate_, "BEGIN IMMEDIATE") : run(begin_, "BEGIN");
    // Set only once BEGIN IMMEDIATE has succeeded, which is when the write lock is held; a plain
    // BEGIN or a failed one leaves it false.
    writing_ = immediate && r;
    return r;
}

Status Connection::commit() {
    return run(commit_, "COMMIT");
}

Status Connection::rollback() {
    return run(rollback_, "ROLLBACK");
}

void Connection::release_memory() {
    sqlite3_db_release_memory(db_);
}

Connection::Memory Connection::memory() const {
    auto used = [&](int what) {
        int now = 0, high = 0;
        // A counter the engine cannot report counts as zero.
        return sqlite3_db_status(db_, what, &now, &high, 0) == SQLITE_OK ? static_cast<size_t>(now)
                                                                         : size_t{0};
    };
    return {.pages = used(SQLITE_DBSTATUS_CACHE_USED),
            .schema = used(SQLITE_DBSTATUS_SCHEMA_USED),
            .statements = used(SQLITE_DBSTATUS_STMT_USED)};
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path, std::string_view key,
                                                     Options options) {
    if (key.empty()) return std::unexpected(Error::storage_fault("database key is empty"));
    if (auto r = ConfigureEngine(); !r) return std::unexpected(r.error());
    // Without SQLITE_OPEN_URI the name is a plain file name; a leading "file:"
    // is made relative anyway in case the library was built to parse URIs.
    std::string name = path.starts_with("file:") ? "./" + path : path;
    // SQLITE_OPEN_NOMUTEX leaves out the connection's own lock, so two threads must not use one
    // connection at the same time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    if (options.create) flags |= SQLITE_OPEN_CREATE;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
    // Takes ownership before rc is looked at: a failed open usually still yields a handle, which
    // has to be closed.
    std::unique_ptr<Connection> c(new Connection(raw));
    if (rc != SQLITE_OK) {
        std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return std::unexpected(engine_error(rc, "open database: " + msg));
    }
    sqlite3_extended_result_codes(raw, 0);
    if (int f = sqlite3_create_function_v2(raw, "name_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                           name_key_sql, nullptr, nullptr, nullptr);
        f != SQLITE_OK)
        return std::unexpected(engine_error(f, "name_key function: " + c->errmsg()));
    // The key must be set before anything reads a page of the file; this call alone does not show
    // whether it is right.
    if (int k = sqlite3_key(raw, key.data(), static_cast<int>(key.size())); k != SQLITE_OK)
        return std::unexpected(engine_error(k, "database key: " + c->errmsg()));
    // Plain SQLite ignores the key silently; SQLCipher answers its version.
    {
        auto st = c->prepare("PRAGMA cipher_version");
        if (!st) return std::unexpected(st.error());
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row || st->text_view(0).empty())
            return std::unexpected(
                Error::storage_fault("database engine has no encryption (cipher_version unanswered)"));
    }
    // Set ahead of the first read, so that a file locked by another connection is waited for there
    // too.
    sqlite3_busy_timeout(raw, options.busy_timeout_ms);
    // The first read derives the key; a wrong key fails here and not later.
    if (auto r = c->exec("SELECT count(*) FROM sqlite_master"); !r) return std::unexpected(r.error());
    // A negative size counts KiB, not pages: up to 8000 KiB, which is 2000 pages of 4096 bytes.
    if (auto r = c->exec("PRAGMA cache_size = -8000"); !r) return std::unexpected(r.error());
    return c;
}

std::string Connection::errmsg() const {
    return db_ ? sqlite3_errmsg(db_) : "database is closed";
}

Status Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminated string, which a view does not promise.
    std::string text(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    if (rc == SQLITE_OK) return {};
    // The engine's message is copied before sqlite3_free releases it.
    std::string msg = err ? err : errmsg();
    sqlite3_free(err);
    return std::unexpected(engine_error(rc, std::move(msg)));
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) {
        if (st) sqlite3_finalize(st);
        return std::unexpected(engine_error(rc, errmsg()));
    }
    // SQL that is blank or only a comment compiles without error to no statement; it is refused
    // here so that a Statement returned is one that can be stepped.
    if (!st) return std::unexpected(Error::storage_fault("empty statement"));
    return Statement(db_, st);
}

// Prepares another statement on the same connection, for code that holds only a Statement.
Result<Statement> Statement::beside(std::string_view sql) const {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) {
        if (st) sqlite3_finalize(st);
        return std::unexpected(engine_error(rc, sqlite3_errmsg(db_)));
    }
    if (!st) return std::unexpected(Error::storage_fault("empty statement"));
    return Statement(db_, st);
}

Result<CachedStatement> Connection::cached(std::string_view sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) {
        Slot& slot = *it->second;
        if (!slot.busy) {
            slot.busy = true;
            return CachedStatement(&slot.st, &slot.busy);
        }
        // The cached statement is in use, as when a loop over its rows runs the same SQL again.
        // Sharing it would rewind the outer loop, so this caller gets a statement of its own,
        // finalized after use.
        auto st = prepare(sql);
        if (!st) return std::unexpected(st.error());
        return CachedStatement(std::move(*st));
    }
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (cache_.size() >= kCacheLimit) {
        // Full: the statements not borrowed right now go.
        std::erase_if(cache_, [](const auto& e) { return !e.second->busy; });
        // Still full means that every slot is borrowed, so the new statement goes out uncached.
        if (cache_.size() >= kCacheLimit) return CachedStatement(std::move(*st));
    }
    auto slot = std::make_unique<Slot>();
    slot->st = std::move(*st);
    slot->busy = true;
    // The slot lives on the heap, so this pointer stays good after the unique_ptr moves into the
    // map and while other entries come and go. Being busy protects it from the clearing above.
    Slot* raw = slot.get();
    cache_.emplace(std::string(sql), std::move(slot));
    return CachedStatement(&raw->st, &raw->busy);
}

int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}

int64_t Connection::changes() const {
    return sqlite3_changes(db_);
}

int64_t Connection::total_changes() const {
    return sqlite3_total_changes(db_);
}

bool Connection::in_transaction() const {
    // The engine's own state is asked, so a transaction it rolled back by itself after an error is
    // seen as ended.
    return sqlite3_get_autocommit(db_) == 0;
}

}  // namespace tolva::db
