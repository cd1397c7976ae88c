/*
 * Checks by one count of the schema whether a set of trigger-maintained tables is in place, and
 * drops and rebuilds the whole set when it is not. The check comes before any change. The form
 * that takes the database checks first on a read, then repeats the check inside the write, because
 * another writer may have built the set in between.
 */
#include "api/db/kept_tables.h"

#include "api/db/orm.h"

namespace tolva::db {
namespace {

std::string placeholders(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
    return out;
}

}  // namespace

Result<bool> kept_complete(Conn& c, const KeptTables& kept) {
    const std::string sql = "SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name IN (" +
                            placeholders(kept.tables.size()) + ")) OR (type IN ('trigger', 'index') AND name IN (" +
                            placeholders(kept.objects.size()) + "))";
    auto st = c.cached(sql);
    if (!st) return std::unexpected(st.error());
    int at = 1;
    for (auto name : kept.tables)
        if (auto b = (*st)->bind(at++, name); !b) return std::unexpected(b.error());
    for (auto name : kept.objects)
        if (auto b = (*st)->bind(at++, name); !b) return std::unexpected(b.error());
    auto row = (*st)->step();
    if (!row) return std::unexpected(row.error());
    // The names in a list must be distinct: one table and three triggers need a count of 4, and a
    // name listed twice matches one row, so the count would fall short and force a rebuild each
    // time.
    return *row && (*st)->int64(0) == static_cast<int64_t>(kept.tables.size() + kept.objects.size());
}

Status drop_kept(Conn& c, const KeptTables& kept) {
    for (auto prefix : kept.drop_prefixes) {
        // Dropping the kept tables would leave these triggers on the tables they watch, hence they
        // go first. Comparing with substr takes the prefix literally, where LIKE would read its
        // underscores as wildcards.
        auto names = query<std::string>(
            c, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND substr(name, 1, length(?1)) = ?1",
            prefix);
        if (!names) return std::unexpected(names.error());
        for (const auto& name : *names)
            if (auto r = c.exec("DROP TRIGGER IF EXISTS " + quote_ident(name)); !r) return r;
    }
    for (auto table : kept.tables)
        if (auto r = c.exec("DROP TABLE IF EXISTS " + quote_ident(table)); !r) return r;
    return {};
}

Result<bool> ensure_kept(Conn& c, const KeptTables& kept) {
    auto ok = kept_complete(c, kept);
    if (!ok) return std::unexpected(ok.error());
    if (*ok) return false;
    if (!kept.source.empty()) {
        auto exists = table_exists(c, kept.source);
        if (!exists) return std::unexpected(exists.error());
        if (!*exists) return false;
    }
    if (auto r = drop_kept(c, kept); !r) return std::unexpected(r.error());
    for (const auto& sql : kept.build())
        if (auto r = c.exec(sql); !r) return std::unexpected(r.error());
    return true;
}

Status ensure_kept(Database& database, const KeptTables& kept) {
    auto ok = database.read([&](Conn& c) { return kept_complete(c, kept); });
    if (!ok) return std::unexpected(ok.error());
    if (*ok) return {};
    auto built = database.write([&](Conn& c) { return ensure_kept(c, kept); });
    if (!built) return std::unexpected(built.error());
    return {};
}

}  // namespace tolva::db
