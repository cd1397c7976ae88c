// The monthly contribution and tax reports read from the stored lines of the
// confirmed payroll runs, and the Pag-IBIG contribution file. Each
// statutory-table service adds its reports to its own routes.
#pragma once

namespace tolva::api {
class Router;
}

namespace tolva::services::contribution_reports {

// GET /reports/ssc/{year}/{month} and /reports/sspayment/{year}.
void RouteSss(api::Router& r);
// GET /reports/ph_philhealth/{year}/{month}.
void RoutePhilHealth(api::Router& r);
// GET /reports/phpagibig/{year}/{month} and the file
// /reports/phpagibig/mcl/{year}/{month} (pagibig_file.cpp).
void RoutePagIbig(api::Router& r);
// GET /reports/withholdingtax/{year}/{month} and the 1601-C of a month,
// /reports/PH-BIR-1601C/{year}/{month} (withholding_report.cpp).
void RouteWithholding(api::Router& r);

}  // namespace tolva::services::contribution_reports
