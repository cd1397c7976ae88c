// Placeholder until the payments service lands: accepts every payment.
#include "api/services/purchases/payment_checks.h"

namespace tolva::services {

std::expected<void, std::string> ValidatePayment(db::Conn&, Payments&, bool) { return {}; }

}  // namespace tolva::services
