// What the routes of the fixed-asset register share among their files.
#pragma once

#include <vector>

#include "api/db/sqlite.h"
#include "api/http/http.h"
#include "api/services/inventory/fixed_assets_record.h"

namespace tolva::helpers {
struct ImportResult;
}
namespace tolva::services::crud {
struct Session;
}

namespace tolva::services::fixed_assets_detail {

// Fills the unit (with `unit`) and the three accounts of every asset from
// one read of each table; a reference that names no live row stays empty.
db::Status AttachReferences(db::Conn& c, std::vector<FixedAssets>& assets, bool unit);

// POST /fixedassets/import: a workbook of assets.
db::Result<helpers::ImportResult> ImportFile(crud::Session& s);

// GET /fixedassets/amortization: the amortisation proposal of a date range.
void GetAmortization(api::Request& req, api::Response& w);

}  // namespace tolva::services::fixed_assets_detail
