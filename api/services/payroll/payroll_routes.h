// The routes of the payroll service (Payroll::Handler), by file.
#pragma once

namespace tolva::api {
class Router;
}

namespace tolva::services::payroll_routes {

// /payroll: list, create, read, confirm, unconfirm, delete (payroll_runs.cpp).
void RouteRuns(api::Router& r);
// /payroll/annualincometax/{year} (payroll_annual.cpp).
void RouteAnnualIncomeTax(api::Router& r);
// /payroll/xlsx/{id} and /payroll/export/{id} (payroll_workbook.cpp).
void RouteWorkbooks(api::Router& r);

}  // namespace tolva::services::payroll_routes
