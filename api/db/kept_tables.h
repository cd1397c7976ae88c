// Tables that triggers keep in step with other tables (a count, totals): the
// upkeep they share. Their objects carry a version in their names, so that
// objects of an earlier layout are found missing and everything is made
// again; a table made or rebuilt without its triggers is found the same way.
//
//   const db::KeptTables kCounts{
//       .tables = kTables,              // {"staff_counts"}
//       .objects = kTriggers,           // this layout's triggers and indexes
//       .drop_prefixes = kPrefixes,     // trigger names of every layout: {"staff_counts_"}
//       .source = "staffs",             // built once this table exists
//       .build = &buildStatements,      // create the tables and triggers, fill them
//   };
//   db::ensure_kept(database, kCounts);
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/database.h"
#include "api/db/sqlite.h"

namespace tolva::db {

struct KeptTables {
    std::span<const std::string_view> tables;
    std::span<const std::string_view> objects;
    std::span<const std::string_view> drop_prefixes;
    std::string_view source;  // empty: always built
    // The statements that make the tables and their objects and fill them.
    std::vector<std::string> (*build)();
};

// Whether every table and object of this layout is in place: one read of
// the schema, whatever the size of the tables.
Result<bool> kept_complete(Conn& c, const KeptTables& kept);

// Drops the triggers of every layout, then the tables (their indexes go with
// them); the tables they follow are left as they are.
Status drop_kept(Conn& c, const KeptTables& kept);

// Drops and builds everything when anything is missing, on the caller's
// write connection; true when it had to build.
Result<bool> ensure_kept(Conn& c, const KeptTables& kept);

// The same in one write transaction of its own; one small read when
// everything is in place.
Status ensure_kept(Database& database, const KeptTables& kept);

}  // namespace tolva::db
