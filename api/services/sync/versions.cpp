/*
 * Keeps the sync's memory of sent, deleted and waiting records in three SQLite tables, with
 * nothing held in memory between calls. A sent record enters as text through RecordSent, is shrunk
 * to a digest by PruneSent once a later upload begins, and leaves by its entry number, its age or
 * the per-row limit. LateOwnVersion only looks for a match among these entries; the caller removes
 * the one found through SpendSent. The Ensure functions must have run on the connection's database
 * before the others touch their tables.
 */
#include "api/services/sync/versions.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "api/db/orm.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/text.h"
#include "api/services/sync/records.h"

namespace tolva::services::syncrec {
namespace {

// Entries kept per row: requests whose answer never came and that the
// service may still apply.
constexpr int64_t kKeptPerRow = 8;

// Numbers compare as numbers: the service may give 7 back as 7.0.
void Normalise(nlohmann::json& j) {
    // Works in place and at any depth, so 7 and 7.0 inside a nested array also end up as the same
    // double. Integers beyond 2^53 that round to the same double count as equal.
    if (j.is_number()) {
        j = j.get<double>();
    } else if (j.is_object() || j.is_array()) {
        for (auto& v : j) Normalise(v);
    }
}

// Gives lower-case hex, or an empty string when hashing fails. Callers rely on both: hex never
// starts with '{', and an empty version matches nothing.
std::string Digest(const std::string& text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int n = 0;
    if (EVP_Digest(text.data(), text.size(), md.data(), &n, EVP_sha256(), nullptr) != 1) return {};
    return helpers::LowerHex(md.data(), n);
}

}  // namespace

db::Status EnsureSentVersions(db::Conn& c) {
    if (auto r =
            c.exec("CREATE TABLE IF NOT EXISTS \"sync_sent_versions\" ("
                   "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"tbl\" TEXT NOT NULL, "
                   "\"row_id\" INTEGER NOT NULL, \"revision\" INTEGER NOT NULL, \"version\" TEXT NOT NULL, "
                   "\"made\" INTEGER NOT NULL DEFAULT 0)");
        !r)
        return r;
    // Entries recorded before their time was: they count from now.
    auto columns =
        db::query<std::tuple<int64_t, std::string>>(c, "PRAGMA table_info(\"sync_sent_versions\")");
    if (!columns) return std::unexpected(columns.error());
    // A table created just above already has the column, so this branch runs only for one that
    // existed without it.
    if (std::none_of(columns->begin(), columns->end(),
                     [](const auto& col) { return std::get<1>(col) == "made"; })) {
        if (auto r =
                c.exec("ALTER TABLE \"sync_sent_versions\" ADD COLUMN \"made\" INTEGER NOT NULL DEFAULT 0");
            !r)
            return r;
        // Left at the default 0, the old entries would fall below any positive limit given to
        // DropLongHeld and be deleted at once.
        if (auto r = Run(c, "UPDATE \"sync_sent_versions\" SET \"made\" = ?", db::now_unix()); !r) return r;
    }
    return c.exec(
        "CREATE INDEX IF NOT EXISTS \"sync_sent_versions_row\" ON \"sync_sent_versions\" "
        "(\"tbl\", \"row_id\")");
}

std::string VersionOf(const nlohmann::json& record) {
    if (!record.is_object()) return {};
    nlohmann::json said = record;
    // Only top-level keys are dropped; the same names inside nested objects still count. Erasing
    // an absent key does nothing, so records with and without these fields give the same version.
    for (const char* k : {"id", "local_id", "is_deleted", "ServerID", "SyncTime", "Added", "Edited"})
        said.erase(k);
    Normalise(said);
    // The JSON library keeps object keys sorted, so the order in which the fields arrived does not
    // change the digest.
    return Digest(said.dump());
}

std::string VersionOf(std::string_view record_json) {
    // With exceptions turned off, malformed text parses to a discarded value, which is no object
    // and therefore yields an empty version.
    return VersionOf(nlohmann::json::parse(record_json, nullptr, false));
}

db::Result<int64_t> RecordSent(db::Conn& c, const Shape& s, int64_t id, int64_t revision,
                               std::string_view record) {
    const std::string table(s.table);
    if (auto r = Run(c,
                     "INSERT INTO \"sync_sent_versions\" (\"tbl\", \"row_id\", \"revision\", \"version\", "
                     "\"made\") VALUES (?, ?, ?, ?, ?)",
                     table, id, revision, std::string(record), db::now_unix());
        !r)
        return std::unexpected(r.error());
    // Must be read before anything else is inserted on this connection. AUTOINCREMENT never hands
    // out a number again, so a range kept by the caller cannot come to cover later entries.
    return c.last_insert_rowid();
}

db::Status PruneSent(db::Conn& c, const Shape& s, int64_t first) {
    // Entries go when their request is answered: those left are few.
    std::vector<std::pair<int64_t, std::string>> whole;
    {
        // The leading '{' tells a whole record from a digest, so entries already shrunk are not
        // digested twice. The rows are gathered first, and the statement goes out of scope before
        // the same table is updated.
        auto st = c.cached(
            "SELECT \"id\", \"version\" FROM \"sync_sent_versions\" WHERE \"tbl\" = ? AND \"id\" < ? AND "
            "substr(\"version\", 1, 1) = '{'");
        if (!st) return std::unexpected(st.error());
        if (auto b = db::bind_all(**st, 1, std::string(s.table), first); !b) return b;
        for (;;) {
            auto row = (*st)->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            whole.emplace_back((*st)->int64(0), (*st)->text(1));
        }
    }
    for (const auto& [id, record] : whole)
        if (auto u = Run(c, "UPDATE \"sync_sent_versions\" SET \"version\" = ? WHERE \"id\" = ?",
                         VersionOf(std::string_view(record)), id);
            !u)
            return u;
    // An entry goes when at least kKeptPerRow newer ones exist for its row. With entries 1 to 10
    // for one row, 1 and 2 have nine and eight newer ones and go, while 3 has seven and stays.
    auto r = db::exec(c,
                      "DELETE FROM \"sync_sent_versions\" WHERE \"id\" IN (SELECT v.\"id\" FROM "
                      "\"sync_sent_versions\" v WHERE v.\"tbl\" = ? AND (SELECT count(*) FROM "
                      "\"sync_sent_versions\" w WHERE w.\"tbl\" = v.\"tbl\" AND w.\"row_id\" = v.\"row_id\" "
                      "AND w.\"id\" > v.\"id\") >= ?)",
                      std::string(s.table), kKeptPerRow);
    if (!r) return std::unexpected(r.error());
    return {};
}

db::Status ResolveSent(db::Conn& c, int64_t first, int64_t last) {
    // Numbers run across all tables and the delete names no table, so the range must hold the
    // entries of the answered request alone. Both ends are included; a range without a valid
    // start, or an inverted one, deletes nothing.
    if (first <= 0 || last < first) return {};
    return Run(c, "DELETE FROM \"sync_sent_versions\" WHERE \"id\" BETWEEN ? AND ?", first, last);
}

db::Status DropLongHeld(db::Conn& c, const Shape& s, int64_t made_before) {
    return Run(c, "DELETE FROM \"sync_sent_versions\" WHERE \"tbl\" = ? AND \"made\" < ?",
               std::string(s.table), made_before);
}

db::Result<int64_t> LateOwnVersion(db::Conn& c, const Shape& s, int64_t id, int64_t acked,
                                   const nlohmann::json& received) {
    std::vector<std::pair<int64_t, std::string>> open;
    {
        // The bound is strict: with 5 acknowledged, entries at revisions 3 and 4 are candidates
        // and one at 5 is not. Ordering by number makes the first match the oldest.
        auto st = c.cached(
            "SELECT \"id\", \"version\" FROM \"sync_sent_versions\" WHERE \"tbl\" = ? AND \"row_id\" = ? "
            "AND \"revision\" < ? ORDER BY \"id\"");
        if (!st) return std::unexpected(st.error());
        if (auto b = db::bind_all(**st, 1, std::string(s.table), id, acked); !b)
            return std::unexpected(b.error());
        for (;;) {
            auto row = (*st)->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            open.emplace_back((*st)->int64(0), (*st)->text(1));
        }
    }
    // Leaves before the received record is copied and hashed, which is wasted work for a row
    // without open entries.
    if (open.empty()) return 0;
    const std::string version = VersionOf(received);
    // An entry whose record could not be digested is stored with an empty version; without this
    // check a received record that also has none would match it.
    if (version.empty()) return 0;
    // An entry holds the record as sent; one recorded before that holds its version.
    for (const auto& [entry, said] : open)
        if ((!said.empty() && said.front() == '{' ? VersionOf(std::string_view(said)) : said) == version)
            return entry;
    return 0;
}

db::Status SpendSent(db::Conn& c, int64_t entry) {
    return Run(c, "DELETE FROM \"sync_sent_versions\" WHERE \"id\" = ?", entry);
}

db::Status EnsureGone(db::Conn& c) {
    return c.exec(
        "CREATE TABLE IF NOT EXISTS \"sync_gone\" (\"service\" TEXT NOT NULL, \"server_id\" INTEGER NOT NULL, "
        "PRIMARY KEY (\"service\", \"server_id\")) WITHOUT ROWID");
}

db::Status RecordGone(db::Conn& c, std::string_view service, int64_t server_id) {
    // Numbers of zero or below are not recorded, and that counts as success.
    if (server_id <= 0) return {};
    return Run(c, "INSERT OR IGNORE INTO \"sync_gone\" (\"service\", \"server_id\") VALUES (?, ?)",
               std::string(service), server_id);
}

db::Result<bool> IsGone(db::Conn& c, std::string_view service, int64_t server_id) {
    auto r = RunOne(c, "SELECT 1 FROM \"sync_gone\" WHERE \"service\" = ? AND \"server_id\" = ?",
                    std::string(service), server_id);
    if (!r) return std::unexpected(r.error());
    // The row's existence is the whole answer; the selected 1 carries no meaning.
    return r->has_value();
}

db::Status EnsureWaiting(db::Conn& c) {
    return c.exec(
        "CREATE TABLE IF NOT EXISTS \"sync_waiting\" (\"service\" TEXT NOT NULL, \"server_id\" INTEGER "
        "NOT NULL, \"run\" TEXT NOT NULL, PRIMARY KEY (\"service\", \"server_id\")) WITHOUT ROWID");
}

db::Status NoteWaiting(db::Conn& c, std::string_view service, int64_t server_id, std::string_view run) {
    if (server_id <= 0) return {};
    // The key leaves out the run, so a second note for the same record is ignored and the first
    // run stays. Noted in run A and again in B, the record still says A: WaitedBefore is then true
    // when asked for B and false for A.
    return Run(
        c, "INSERT OR IGNORE INTO \"sync_waiting\" (\"service\", \"server_id\", \"run\") VALUES (?, ?, ?)",
        std::string(service), server_id, std::string(run));
}

db::Result<bool> WaitedBefore(db::Conn& c, std::string_view service, int64_t server_id,
                              std::string_view run) {
    auto r = RunOne(
        c, "SELECT 1 FROM \"sync_waiting\" WHERE \"service\" = ? AND \"server_id\" = ? AND \"run\" <> ?",
        std::string(service), server_id, std::string(run));
    if (!r) return std::unexpected(r.error());
    return r->has_value();
}

db::Status ForgetWaiting(db::Conn& c, std::string_view service, int64_t server_id) {
    if (server_id <= 0) return {};
    // Once the row is gone, a later wait of the same record is noted afresh under the run of that
    // time.
    return Run(c, "DELETE FROM \"sync_waiting\" WHERE \"service\" = ? AND \"server_id\" = ?",
               std::string(service), server_id);
}

}  // namespace tolva::services::syncrec
