/*
 * Keeps the synchronised records of one SQLite file and answers what changed after a given mark.
 * Open prepares the file, Apply writes an upload in a single transaction, and CountAfter and Page
 * read back by the same strict test, edited > mark. What ties them together is the stamp from
 * NextStamp: each applied change takes a new one as its edited value, so a changed record moves
 * behind the older ones and is found again by readers with an earlier mark. Deletions are rows
 * too, marked and restamped, not removed. The connection and last_stamp_ have no lock here, so
 * calls on one store must not overlap.
 */
#include "tools/standin/sync_store.h"

#include <sqlite3.h>

#include <ctime>

#include "api/db/sqlite.h"
#include "api/helpers/nlohmann_json.h"

namespace tolva::standin {

namespace {

using Fail = std::unexpected<std::string>;

// Run at each Open, hence the IF NOT EXISTS. AUTOINCREMENT keeps SQLite from giving an id out
// twice, and records_changes holds rows in the order that Page reads them. The key of origins
// allows one local id for each pair of record and uploading database.
const char* kSchema = R"(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = OFF;
CREATE TABLE IF NOT EXISTS records (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    service TEXT NOT NULL,
    uuid TEXT NOT NULL DEFAULT '',
    edited INTEGER NOT NULL,
    deleted INTEGER NOT NULL DEFAULT 0,
    body TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS records_changes ON records (service, edited, id);
CREATE INDEX IF NOT EXISTS records_uuid ON records (service, uuid);
CREATE TABLE IF NOT EXISTS clock (last INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS origins (
    record INTEGER NOT NULL,
    origin TEXT NOT NULL,
    local_id INTEGER NOT NULL,
    PRIMARY KEY (record, origin));
)";

std::string Text(const db::Error& e) {
    return e.text;
}

// An integer member of an uploaded record; 0 when absent or not an integer
// (the client's numbers may arrive as 7.0).
int64_t IntOf(const nlohmann::json& rec, const char* key) {
    auto it = rec.find(key);
    if (it == rec.end() || !it->is_number()) return 0;
    if (it->is_number_integer()) return it->get<int64_t>();
    double d = it->get<double>();
    // The range is tested before the cast, since converting a double that doesn't fit is
    // undefined; written as a negation, the test also turns NaN away. 7.0 passes as 7, while 7.5
    // is cut to 7, differs and gives 0.
    if (!(d > -1e15 && d < 1e15) || d != static_cast<double>(static_cast<int64_t>(d))) return 0;
    return static_cast<int64_t>(d);
}

// The fields a stored record is given on the way out, never kept with it.
bool IsOutgoing(std::string_view key) {
    // "UUID" and "Deleted" are not listed, so they stay in the stored body.
    for (std::string_view k : {"id", "local_id", "is_deleted", "ServerID", "SyncTime", "Edited"})
        if (key == k) return true;
    return false;
}

// Empty when the member is absent or not a string; Apply then skips the search by uuid.
std::string UuidOf(const nlohmann::json& rec) {
    auto it = rec.find("UUID");
    return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::expected<std::unique_ptr<SyncStore>, std::string> SyncStore::Open(const std::string& path) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle, which holds the message and has to be closed.
        // The text is copied first because closing frees it.
        std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return Fail(path + ": " + msg);
    }
    sqlite3_busy_timeout(db, 10000);
    // The store owns the handle from here on, so a failing schema closes it through the
    // destructor.
    std::unique_ptr<SyncStore> store(new SyncStore(db));
    if (auto r = store->Exec(kSchema); !r) return Fail(path + ": " + r.error());
    return store;
}

SyncStore::~SyncStore() {
    sqlite3_close(db_);
}

std::expected<void, std::string> SyncStore::Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) == SQLITE_OK) return {};
    std::string msg = err ? err : "failed";
    sqlite3_free(err);
    return Fail(msg);
}

namespace {

db::Result<db::Statement> Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return std::unexpected(db::Error(std::string(sqlite3_errmsg(db))));
    }
    return db::Statement(db, st);
}

}  // namespace

// max(now, last + 1), kept in the file so that a restarted stand-in goes on
// from where it stopped.
std::expected<int64_t, std::string> SyncStore::NextStamp() {
    // 0 means the clock hasn't been read yet; after that the value in memory is used.
    if (last_stamp_ == 0) {
        auto st = Prepare(db_, "SELECT max(last) FROM clock");
        if (!st) return Fail(Text(st.error()));
        auto row = st->step();
        if (!row) return Fail(Text(row.error()));
        last_stamp_ = *row ? st->int64(0) : 0;
    }
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    // With the last stamp at 1000 and the time also 1000, this gives 1001, then 1002 within the
    // same second. A system clock set back doesn't lower it either.
    last_stamp_ = std::max(now, last_stamp_ + 1);
    return last_stamp_;
}

// Tombstones are counted as well, because Page returns them under the same condition.
std::expected<int64_t, std::string> SyncStore::CountAfter(const std::string& service, int64_t mark) {
    auto st = Prepare(db_, "SELECT count(*) FROM records WHERE service = ? AND edited > ?");
    if (!st) return Fail(Text(st.error()));
    if (auto b = db::bind_all(*st, 1, service, mark); !b) return Fail(Text(b.error()));
    auto row = st->step();
    if (!row) return Fail(Text(row.error()));
    return *row ? st->int64(0) : 0;
}

// Applies all the records or none, and returns the server id of each one applied with the local id
// it was uploaded under (0 if it had none). Skipped records are missing from the map.
std::expected<std::map<int64_t, int64_t>, std::string> SyncStore::Apply(const std::string& service,
                                                                        const nlohmann::json& records,
                                                                        const std::string& origin) {
    std::map<int64_t, int64_t> own;
    if (records.empty()) return own;
    // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
    // halfway through the records.
    if (auto r = Exec("BEGIN IMMEDIATE"); !r) return Fail(r.error());
    // The rollback undoes the clock row but not the member, so `fail` puts last_stamp_ back by
    // hand.
    int64_t saved_stamp = last_stamp_;
    auto fail = [&](const std::string& why) {
        (void)Exec("ROLLBACK");
        last_stamp_ = saved_stamp;
        return Fail(why);
    };
    auto by_id = Prepare(db_, "SELECT id, deleted FROM records WHERE service = ? AND id = ?");
    auto by_uuid = Prepare(db_, "SELECT id, deleted FROM records WHERE service = ? AND uuid = ? LIMIT 1");
    auto insert = Prepare(db_, "INSERT INTO records (service, uuid, edited, body) VALUES (?, ?, ?, ?)");
    // A uuid is filled in when the row has none; one already stored is not replaced by a later
    // upload.
    auto update = Prepare(db_,
                          "UPDATE records SET body = ?, edited = ?, "
                          "uuid = CASE WHEN uuid = '' THEN ? ELSE uuid END WHERE id = ?");
    // A deletion keeps its own time (the deleting machine's "Deleted") with
    // the record, so that every machine receiving it stores the same.
    auto remove =
        Prepare(db_, "UPDATE records SET deleted = 1, edited = ?, body = coalesce(?, body) WHERE id = ?");
    auto body_of = Prepare(db_, "SELECT body FROM records WHERE id = ?");
    auto remember =
        Prepare(db_, "INSERT OR REPLACE INTO origins (record, origin, local_id) VALUES (?, ?, ?)");
    // Each statement is checked before the first record and then reused, which is why the loop
    // resets it before binding again: SQLite refuses to bind to a statement still in the middle of
    // a run.
    for (auto* st : {&by_id, &by_uuid, &insert, &update, &remove, &body_of, &remember})
        if (!*st) return fail(Text(st->error()));

    // The stored row a record names: (id, deleted), or id 0.
    auto find = [&](db::Statement& st,
                    const auto& key) -> std::expected<std::pair<int64_t, bool>, std::string> {
        st.reset();
        if (auto b = db::bind_all(st, 1, service, key); !b) return Fail(Text(b.error()));
        auto row = st.step();
        if (!row) return Fail(Text(row.error()));
        if (!*row) return std::pair<int64_t, bool>{0, false};
        return std::pair<int64_t, bool>{st.int64(0), st.int64(1) != 0};
    };

    for (const auto& rec : records) {
        int64_t local_id = IntOf(rec, "local_id");
        std::string uuid = UuidOf(rec);
        bool deletion = IntOf(rec, "is_deleted") == 1;
        // A deletion carries the uploader's local id in "id": it names its
        // record by "ServerID" (or UUID). Anything else names it by "id".
        int64_t named = IntOf(rec, deletion ? "ServerID" : "id");
        std::pair<int64_t, bool> target{0, false};
        // A deletion {"id":12,"ServerID":40} looks for 40, and so does an update {"id":40}.
        if (named > 0) {
            auto t = find(*by_id, named);
            if (!t) return fail(t.error());
            target = *t;
        }
        // Also tried when the named id isn't found. A new record sent twice with the same UUID
        // thus updates its row the second time and makes no duplicate.
        if (target.first == 0 && !uuid.empty()) {
            auto t = find(*by_uuid, uuid);
            if (!t) return fail(t.error());
            target = *t;
        }
        // A deleted record stays deleted: a late update or a second deletion
        // changes nothing.
        if (target.second) continue;
        if (deletion && target.first == 0) continue;  // never reached the service

        // Taken after the skips above, so an ignored record keeps its old stamp and isn't handed
        // out again. Each record gets its own stamp, which keeps the order of the upload.
        auto stamp = NextStamp();
        if (!stamp) return fail(stamp.error());
        db::Status done;
        if (deletion) {
            // Left unset when the upload has no "Deleted" text or the stored body isn't an object;
            // coalesce in `remove` then keeps the body as it is.
            std::optional<std::string> kept;
            if (auto it = rec.find("Deleted"); it != rec.end() && it->is_string()) {
                body_of->reset();
                done = db::bind_all(*body_of, 1, target.first);
                auto row = done ? body_of->step() : db::Result<bool>(std::unexpect, done.error());
                if (!row) return fail(Text(row.error()));
                auto stored = nlohmann::json::parse(*row ? std::string(body_of->text(0)) : std::string(),
                                                    nullptr, false);
                if (stored.is_object()) {
                    // Only this member comes from the upload; the rest of the body stays as last
                    // stored.
                    stored["Deleted"] = *it;
                    kept = stored.dump();
                }
            }
            remove->reset();
            done = db::bind_all(*remove, 1, *stamp, kept, target.first);
            if (done) done = remove->exec();
        } else {
            // Kept without the fields given on the way out (ids, the edit
            // time), written member by member: a copy of the record to erase
            // them from costs more than the rest of its upload.
            std::string text = "{";
            for (const auto& [key, value] : rec.items()) {
                if (IsOutgoing(key)) continue;
                // Tests the text and not the position, since the first members may have been
                // skipped: a size of 1 means that only the brace is there.
                if (text.size() > 1) text += ',';
                text += nlohmann::json(key).dump();
                text += ':';
                text += value.dump();
            }
            text += '}';
            db::Statement& st = target.first ? *update : *insert;
            st.reset();
            // The values follow the order of the placeholders, which differs between the two
            // statements.
            done = target.first ? db::bind_all(st, 1, text, *stamp, uuid, target.first)
                                : db::bind_all(st, 1, service, uuid, *stamp, text);
            if (done) done = st.exec();
            // Read before `remember` runs, as its insert into origins would change the last rowid.
            if (done && !target.first) target.first = sqlite3_last_insert_rowid(db_);
        }
        if (!done) return fail(Text(done.error()));
        // If one upload names the same record twice, the later local id stands.
        own[target.first] = local_id;
        if (!origin.empty() && local_id > 0) {
            remember->reset();
            db::Status kept = db::bind_all(*remember, 1, target.first, origin, local_id);
            if (kept) kept = remember->exec();
            if (!kept) return fail(Text(kept.error()));
        }
    }
    // Emptied first so that the table holds a single row. Being in the same transaction, the stamp
    // and the records are committed or dropped together.
    auto clock = Prepare(db_, "DELETE FROM clock");
    auto keep = Prepare(db_, "INSERT INTO clock (last) VALUES (?)");
    if (!clock || !keep) return fail("clock");
    if (auto r = clock->exec(); !r) return fail(Text(r.error()));
    if (auto r = db::bind_all(*keep, 1, last_stamp_); !r) return fail(Text(r.error()));
    if (auto r = keep->exec(); !r) return fail(Text(r.error()));
    if (auto r = Exec("COMMIT"); !r) return fail(r.error());
    return own;
}

std::expected<std::vector<SyncStore::Stored>, std::string> SyncStore::Page(const std::string& service,
                                                                           int64_t mark, int64_t offset,
                                                                           int64_t limit,
                                                                           const std::string& origin) {
    // The origin is tested in the join and not in WHERE, so records without a matching origin
    // still come back, with local id 0. Ordering by edited and then id leaves no ties, so pages of
    // unchanged data don't overlap: limit 300 with offset 300 gives rows 301 to 600.
    auto st = Prepare(db_,
                      "SELECT r.id, r.edited, r.deleted, r.body, coalesce(o.local_id, 0) FROM records r "
                      "LEFT JOIN origins o ON o.record = r.id AND o.origin = ? AND o.origin <> '' "
                      "WHERE r.service = ? AND r.edited > ? ORDER BY r.edited, r.id LIMIT ? OFFSET ?");
    if (!st) return Fail(Text(st.error()));
    // origin is bound first because its placeholder, in the join, comes before the others.
    if (auto b = db::bind_all(*st, 1, origin, service, mark, limit, offset); !b) return Fail(Text(b.error()));
    std::vector<Stored> out;
    for (;;) {
        auto row = st->step();
        if (!row) return Fail(Text(row.error()));
        if (!*row) break;
        out.push_back({st->int64(0), st->int64(1), st->int64(2) != 0, st->text(3), st->int64(4)});
    }
    return out;
}

}  // namespace tolva::standin
