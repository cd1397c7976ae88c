// What the stocktaking files share: the counting sheet's route
// (stocktaking_sheet.cpp), registered with the others in stocktaking.cpp.
#pragma once

#include <vector>

#include "api/db/error.h"
#include "api/services/inventory/stocktaking_record.h"

namespace tolva::services::crud {
struct Call;
}

namespace tolva::services::stocktaking_detail {

// GET /stocktaking/prepare: a stored stocktaking's sheet (by id), one item
// (by its code) or every inventory item with its stock of today.
db::Result<std::vector<StocktakingRow>> prepare(crud::Call& call);

}  // namespace tolva::services::stocktaking_detail
