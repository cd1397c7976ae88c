/*
 * Registers the payroll service's routes by passing the one router to its three route groups in
 * turn.
 */
#include "api/services/payroll/payroll_routes.h"

#include "api/services/payroll/payroll_record.h"

namespace tolva::services {

void Payroll::Handler(api::Router& r) {
    payroll_routes::RouteRuns(r);
    payroll_routes::RouteAnnualIncomeTax(r);
    payroll_routes::RouteWorkbooks(r);
}

}  // namespace tolva::services
