#include "api/services/payroll/payroll_routes.h"

namespace tolva::services::payroll_routes {

void RouteRuns(api::Router&) {}

}  // namespace tolva::services::payroll_routes
