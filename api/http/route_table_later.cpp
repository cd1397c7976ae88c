// The route table from the provisioning routes (Base) on: the services after
// them and the backup routes, in their order; route_table.cpp joins them to
// the slots before.
#include "api/helpers/log.h"
#include "api/http/route_table_internal.h"
#include "api/services/backupmanager/backup_manager.h"
#include "api/services/core/appmenu.h"
#include "api/services/core/calculator.h"
#include "api/services/core/file_manager.h"
#include "api/services/core/number_sequence.h"
#include "api/services/core/signature.h"
#include "api/services/forms/tax_forms.h"
#include "api/services/inventory/inventory_reports.h"
#include "api/services/inventory/stocktaking_record.h"
#include "api/services/inventory/warehouses_record.h"
#include "api/services/inventory/waybill_record.h"
#include "api/services/ledger/accounting_years_record.h"
#include "api/services/ledger/country_record.h"
#include "api/services/ledger/default_accounts_record.h"
#include "api/services/ledger/vat_codes_record.h"
#include "api/services/payroll/deminimis_record.h"
#include "api/services/payroll/employee_deduction_record.h"
#include "api/services/payroll/payroll_record.h"
#include "api/services/payroll/statutory_records.h"
#include "api/services/provisioning/base.h"
#include "api/services/purchases/expense_report_record.h"
#include "api/services/purchases/means_record.h"
#include "api/services/reports/general_ledger.h"
#include "api/services/reports/statement_lines_record.h"
#include "api/services/reports/statements.h"
#include "api/services/reports/statistics.h"
#include "api/services/reports/vat_reports.h"
#include "api/services/sales/template_builder_record.h"
#include "api/services/sales/unit_record.h"
#include "api/services/staff/calendar_record.h"
#include "api/services/staff/department_record.h"
#include "api/services/staff/time_attendance_record.h"

namespace tolva::api {

namespace {

// Between Base and CashFlowStatements: the local version that the version
// check compares with the repository's.
void SetLocalVersion(Router&, const RouteContext& ctx) {
    // This slot adds no route, which is why the router parameter has no name. It uses its place in
    // the table to print ctx.version at a fixed point of the registration: after RegisterBase has
    // returned and before the CashFlowStatements service is created. The context must therefore
    // have its version filled in before RegisterRoutes() is called.
    helpers::PrintInfo("Setting app local version: ", ctx.version);
}

using services::AppMenu;
using services::Country;
using services::DefaultAccounts;

// Continues the order of kTable: the first slot here is installed right after the last one there.
// Most entries go through Mount, which ignores the context and needs a service that can be
// constructed without arguments; a registration that needs something from the context has to be a
// function of its own, as SetLocalVersion is. The names are labels, so the text in parentheses and
// the patterns of the backup routes have no effect on matching. Append a slot where its routes
// should rank against the others for the same path.
constexpr RouteSlot kLater[] = {
    {"Base", &services::RegisterBase},
    {"(local version)", &SetLocalVersion},
    {"CashFlowStatements", &Mount<services::CashFlowStatements>},
    {"IncomeStatement", &Mount<services::IncomeStatement>},
    {"BalanceSheet", &Mount<services::BalanceSheet>},
    {"Calculator", &Mount<services::Calculator>},
    {"GeneralJournal", &Mount<services::GeneralJournal>},
    {"GeneralLedger", &Mount<services::GeneralLedger>},
    {"InventoryReport", &Mount<services::InventoryReport>},
    {"Statistics", &Mount<services::Statistics>},
    {"AppMenu", &Mount<AppMenu>},
    {"DefaultAccounts", &Mount<DefaultAccounts>},
    {"VatReturns", &Mount<services::VatReturns>},
    {"InventoryMovement", &Mount<services::InventoryMovement>},
    {"Periods", &Mount<services::Periods>},
    {"CostOfGoodsSold", &Mount<services::CostOfGoodsSold>},
    {"SSContribution", &Mount<services::SSContribution>},
    {"Deminimis", &Mount<services::Deminimis>},
    {"PhilHealth", &Mount<services::PhilHealth>},
    {"EmployeeDeduction", &Mount<services::EmployeeDeduction>},
    {"Payroll", &Mount<services::Payroll>},
    {"TrialBalance", &Mount<services::TrialBalance>},
    {"TemplateBuilder", &Mount<services::TemplateBuilder>},
    {"FileManager", &Mount<services::FileManager>},
    {"Country", &Mount<Country>},
    {"Unit", &Mount<services::Unit>},
    {"Signature", &Mount<services::Signature>},
    {"NumberSequence", &Mount<services::NumberSequence>},
    {"Stocktaking", &Mount<services::Stocktaking>},
    {"DeminimisGroup", &Mount<services::DeminimisGroup>},
    {"ExpenseReport", &Mount<services::ExpenseReport>},
    {"Settlements", &Mount<services::Settlements>},
    {"VatCodes", &Mount<services::VatCodes>},
    {"Calendar", &Mount<services::Calendar>},
    {"Warehouses", &Mount<services::Warehouses>},
    {"Waybill", &Mount<services::Waybill>},
    {"Reports", &Mount<services::Reports>},
    {"Location", &Mount<services::Location>},
    {"TimeAttendance", &Mount<services::TimeAttendance>},
    // After the services.
    {"POST /dbupload", &services::RegisterBackupUpload},
    {"GET /db/backups-list", &services::RegisterBackupList},
    {"GET /db/restore/{filename:[0-9]+}", &services::RegisterBackupRestore},
};

}  // namespace

namespace route_table_detail {

// The array converts to a span of its full length, so a slot added to kLater is picked up with no
// count to adjust. The view owns nothing, but it stays valid because kLater has static storage;
// being constexpr, it is also ready before any dynamic initialization runs. kLater itself is local
// to this source file, so this function is how the joining code reaches it.
std::span<const RouteSlot> LaterSlots() {
    return kLater;
}

}  // namespace route_table_detail

}  // namespace tolva::api
