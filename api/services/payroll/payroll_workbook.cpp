#include "api/services/payroll/payroll_routes.h"

namespace tolva::services::payroll_routes {

void RouteWorkbooks(api::Router&) {}

}  // namespace tolva::services::payroll_routes
