#include "api/services/staff/staff_count.h"

#include <array>
#include <string>
#include <string_view>

#include "api/db/orm.h"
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

// No constraint can make a trigger's statement fail, so that a write of an
// employee needs no statement journal for it.
constexpr std::string_view kCreate = "CREATE TABLE staff_counts (live integer)";

// A soft delete sets `deleted`, a restore clears it; only an update naming
// the column can move a row out of the count or into it.
const std::array<std::string, 3>& triggerStatements() {
    static const std::array<std::string, 3> sql = {
        "CREATE TRIGGER " + std::string(kTriggers[0]) + " AFTER INSERT ON staffs WHEN NEW." TOLVA_LIVE_ROW
        " BEGIN UPDATE staff_counts SET live = live + 1; END",
        "CREATE TRIGGER " + std::string(kTriggers[1]) + " AFTER DELETE ON staffs WHEN OLD." TOLVA_LIVE_ROW
        " BEGIN UPDATE staff_counts SET live = live - 1; END",
        "CREATE TRIGGER " + std::string(kTriggers[2]) +
            " AFTER UPDATE OF \"deleted\" ON staffs WHEN (OLD." TOLVA_LIVE_ROW ") <> (NEW." TOLVA_LIVE_ROW
            ") BEGIN UPDATE staff_counts SET live = live + (CASE WHEN NEW." TOLVA_LIVE_ROW
            " THEN 1 ELSE -1 END); END",
    };
    return sql;
}

// Whether the table and every trigger of this layout are in place.
db::Result<bool> complete(db::Conn& c) {
    static const std::string sql = [] {
        std::string names;
        for (auto t : kTriggers) names += std::string(names.empty() ? "'" : ", '") + std::string(t) + "'";
        return "SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name = 'staff_counts') OR "
               "(type = 'trigger' AND tbl_name = 'staffs' AND name IN (" +
               names + "))";
    }();
    auto st = c.cached(sql);
    if (!st) return std::unexpected(st.error());
    auto row = (*st)->step();
    if (!row) return std::unexpected(row.error());
    return *row && (*st)->int64(0) == static_cast<int64_t>(kTriggers.size()) + 1;
}

db::Result<int64_t> counted(db::Conn& c) {
    auto st = c.cached("SELECT count(*) FROM staffs WHERE " TOLVA_LIVE_ROW);
    if (!st) return std::unexpected(st.error());
    auto row = (*st)->step();
    if (!row) return std::unexpected(row.error());
    return *row ? (*st)->int64(0) : 0;
}

}  // namespace

db::Status DropStaffCount(db::Conn& c) {
    // Every version's triggers, then the table.
    auto names = db::query<std::string>(
        c, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND substr(name, 1, 13) = 'staff_counts_'");
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names)
        if (auto r = c.exec("DROP TRIGGER IF EXISTS " + db::quote_ident(name)); !r) return r;
    return c.exec("DROP TABLE IF EXISTS staff_counts");
}

db::Result<bool> EnsureStaffCount(db::Conn& c) {
    auto ok = complete(c);
    if (!ok) return std::unexpected(ok.error());
    if (*ok) return false;
    auto exists = db::table_exists(c, "staffs");
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return false;
    if (auto r = DropStaffCount(c); !r) return std::unexpected(r.error());
    if (auto r = c.exec(kCreate); !r) return std::unexpected(r.error());
    for (const auto& sql : triggerStatements())
        if (auto r = c.exec(sql); !r) return std::unexpected(r.error());
    if (auto r = c.exec("INSERT INTO staff_counts (live) SELECT count(*) FROM staffs WHERE " TOLVA_LIVE_ROW);
        !r)
        return std::unexpected(r.error());
    return true;
}

db::Status EnsureStaffCount(db::Database& database) {
    auto ok = database.read([](db::Conn& c) { return complete(c); });
    if (!ok) return std::unexpected(ok.error());
    if (*ok) return {};
    auto built = database.write([](db::Conn& c) { return EnsureStaffCount(c); });
    if (!built) return std::unexpected(built.error());
    return {};
}

db::Result<int64_t> LiveStaffCount(db::Conn& c) {
    // A look at the schema (a few hundred entries, whatever the number of
    // employees) rather than a count that trusts triggers someone dropped.
    auto ok = complete(c);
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
