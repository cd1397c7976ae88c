// The descriptions of the inventory records, built once for every file
// that stores or encodes them, and the migrations of the stored ones (the
// install order calls them through the entity registry).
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
