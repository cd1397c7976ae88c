// The number of live employees, kept beside `staffs` so that the employee
// list answers its pages without counting every row.
//
// `staff_counts` holds one row whose `live` is the number of rows of
// `staffs` that are not soft-deleted. Triggers on `staffs` keep it in step
// with every write, whichever path makes it (the routes, the import, the
// synchronisation, statements written by hand), inside the writer's own
// transaction: an insert of a live row adds one, a delete of one takes one
// away, and a soft delete or its undoing moves the row out of or into the
// count. A reader sees the count and the rows of one snapshot.
#pragma once

#include <cstdint>

#include "api/db/database.h"
#include "api/db/sqlite.h"

namespace tolva::services {

// Creates the table and its triggers and counts the rows when anything is
// missing (a table dropped or made again without them), in one write
// transaction. One small read when everything is in place.
db::Status EnsureStaffCount(db::Database& database);

// The same on the caller's write connection; true when it had to build.
db::Result<bool> EnsureStaffCount(db::Conn& c);

// Drops the table and its triggers (the employees are left as they are).
db::Status DropStaffCount(db::Conn& c);

// The number of live employees: the kept count when it is in place, else the
// rows counted.
db::Result<int64_t> LiveStaffCount(db::Conn& c);

}  // namespace tolva::services
