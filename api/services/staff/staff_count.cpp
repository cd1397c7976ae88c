#include "api/services/staff/staff_count.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/kept_tables.h"
#include "api/db/record.h"

namespace tolva::services {
namespace {

// The names carry a version: objects of an earlier layout are found missing
// and everything is made again.
constexpr std::array<std::string_view, 3> kTriggers = {
    "staff_counts_v1_insert",
    "staff_counts_v1_delete",
    "staff_counts_v1_update",
};

constexpr std::array<std::string_view, 1> kTables = {"staff_counts"};
constexpr std::array<std::string_view, 1> kPrefixes = {"staff_counts_"};

// No constraint can make a trigger's statement fail, so that a write of an
// employee needs no statement journal for it. A soft delete sets `deleted`,
// a restore clears it; only an update naming the column can move a row out
// of the count or into it.
std::vector<std::string> buildStatements() {
    return {
        "CREATE TABLE staff_counts (live integer)",
        "CREATE TRIGGER " + std::string(kTriggers[0]) + " AFTER INSERT ON staffs WHEN NEW." TOLVA_LIVE_ROW
        " BEGIN UPDATE staff_counts SET live = live + 1; END",
        "CREATE TRIGGER " + std::string(kTriggers[1]) + " AFTER DELETE ON staffs WHEN OLD." TOLVA_LIVE_ROW
        " BEGIN UPDATE staff_counts SET live = live - 1; END",
        "CREATE TRIGGER " + std::string(kTriggers[2]) +
            " AFTER UPDATE OF \"deleted\" ON staffs WHEN (OLD." TOLVA_LIVE_ROW ") <> (NEW." TOLVA_LIVE_ROW
            ") BEGIN UPDATE staff_counts SET live = live + (CASE WHEN NEW." TOLVA_LIVE_ROW
            " THEN 1 ELSE -1 END); END",
        "INSERT INTO staff_counts (live) SELECT count(*) FROM staffs WHERE " TOLVA_LIVE_ROW,
    };
}

constexpr db::KeptTables kKept{
    .tables = kTables, .objects = kTriggers, .drop_prefixes = kPrefixes, .source = "staffs", .build = &buildStatements};

db::Result<int64_t> counted(db::Conn& c) {
    auto st = c.cached("SELECT count(*) FROM staffs WHERE " TOLVA_LIVE_ROW);
    if (!st) return std::unexpected(st.error());
    auto row = (*st)->step();
    if (!row) return std::unexpected(row.error());
    return *row ? (*st)->int64(0) : 0;
}

}  // namespace

db::Status DropStaffCount(db::Conn& c) {
    return db::drop_kept(c, kKept);
}

db::Result<bool> EnsureStaffCount(db::Conn& c) {
    return db::ensure_kept(c, kKept);
}

db::Status EnsureStaffCount(db::Database& database) {
    return db::ensure_kept(database, kKept);
}

db::Result<int64_t> LiveStaffCount(db::Conn& c) {
    // A look at the schema (a few hundred entries, whatever the number of
    // employees) rather than a count that trusts triggers someone dropped.
    auto ok = db::kept_complete(c, kKept);
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) return counted(c);
    // The table holds the one row its builder wrote; none is a table made by
    // hand, which the rows answer instead.
    auto st = c.cached("SELECT live FROM staff_counts LIMIT 1");
    if (!st) return std::unexpected(st.error());
    auto row = (*st)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return counted(c);
    return (*st)->int64(0);
}

}  // namespace tolva::services
