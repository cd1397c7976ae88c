// Placeholder until the ledger is built: behaves as a company without
// warehouses, where every entry point records nothing.
#include "api/services/inventory/stock_movement.h"

namespace tolva::services {

db::Status CreateFromPurchase(db::Conn&, const StockDocument&) { return {}; }
db::Status CreateFromInvoice(db::Conn&, const StockDocument&) { return {}; }
db::Status CreateFromSalesReceipt(db::Conn&, const StockDocument&) { return {}; }
db::Status CreateFromWaybill(db::Conn&, const StockDocument&) { return {}; }
db::Status CreateFromStockTaking(db::Conn&, const StockDocument&) { return {}; }
db::Status CreateInitial(db::Conn&, int64_t) { return {}; }
db::Status DeleteStockMovements(db::Conn&, const StockFilter&) { return {}; }
db::Result<std::vector<StockMovement>> GetStockMovements(db::Conn&, std::string_view, int64_t) {
    return std::vector<StockMovement>{};
}

}  // namespace tolva::services
