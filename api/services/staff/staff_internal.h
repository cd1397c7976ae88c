// What the employee service's files share: the rules of one employee (the
// routes and the import apply the same), the import handler and the QR token.
#pragma once

#include <string>

#include "api/db/sqlite.h"
#include "api/services/staff/staff_record.h"

namespace tolva::helpers {
struct ImportResult;
}
namespace tolva::services::crud {
struct Session;
}

namespace tolva::services::staff_detail {

// The rules of one employee, first failure answers; rewrites the hire and
// release dates into date-text form. `stored` is the employee a change
// writes over (none for a new one): a date it holds that the change leaves
// as it is passes (staff_dates.h).
db::Status Rules(Staff& s, const Staff* stored);

// POST /staff/import.
db::Result<helpers::ImportResult> ImportFile(crud::Session& s);

// The signed attendance token of an employee of the company whose database
// the account token names; empty for an employee never synchronised, and
// when it cannot be signed. A failed read is the error.
db::Result<std::string> QRToken(db::Conn& c, const std::string& account, const Staff& s);

}  // namespace tolva::services::staff_detail
