// Placeholder until the sales receipts land.
#include "api/services/sales/sales_receipt_confirm.h"

namespace tolva::services {

std::expected<void, std::string> ConfirmSalesReceiptIn(db::Conn&, int64_t, int64_t) {
    return std::unexpected(std::string("Sales receipt not found"));
}

}  // namespace tolva::services
