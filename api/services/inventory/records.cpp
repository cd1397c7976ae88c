// The inventory records built once for every file that uses them: their
// descriptions, and the migrations, reads and writes of the stored ones
// (see TOLVA_RECORD_EXTERN in api/db/record.h). The install order reaches
// the migrations through the entity registry.
#include "api/db/orm.h"
#include "api/services/inventory/fixed_assets_record.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/inventory/stocktaking_record.h"
#include "api/services/inventory/warehouses_record.h"
#include "api/services/inventory/waybill_record.h"

TOLVA_STORED_RECORD_BUILD(tolva::services::FixedAssets);
TOLVA_STORED_RECORD_BUILD(tolva::services::StockMovement);
TOLVA_STORED_RECORD_BUILD(tolva::services::StocktakingRow);
TOLVA_STORED_RECORD_BUILD(tolva::services::Stocktaking);
TOLVA_STORED_RECORD_BUILD(tolva::services::Warehouses);
TOLVA_STORED_RECORD_BUILD(tolva::services::WaybillRow);
TOLVA_STORED_RECORD_BUILD(tolva::services::Waybill);

namespace tolva::services {
TOLVA_RECORD_MEMBERS_BUILD(FixedAssets);
}  // namespace tolva::services
