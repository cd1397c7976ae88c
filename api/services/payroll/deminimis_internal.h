// What the de minimis benefit routes and their import share.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>

#include "api/db/sqlite.h"
#include "api/xlsx/excel.h"
#include "api/services/payroll/deminimis_record.h"

namespace tolva::services::crud {
struct Session;
}

namespace tolva::services::deminimis_detail {

inline constexpr std::string_view kExceeds = "Deminimis amount exceeds allowed limit";

// Whole cents of the employee's live benefits of the group in the limit's
// period around d.Date (d.Limit.DeminimisGroupType), leaving out the row
// `exclude_id` (none when 0).
db::Result<int64_t> GivenInPeriod(db::Conn& c, const Deminimis& d, int64_t exclude_id);

// POST /deminimis/import (deminimis_import.cpp).
db::Result<helpers::ImportResult> importFile(crud::Session& s);

}  // namespace tolva::services::deminimis_detail
