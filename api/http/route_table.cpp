#include "api/http/route_table.h"

#include "api/helpers/log.h"
#include "api/helpers/notifications.h"
#include "api/models/api_result.h"
#include "api/services/backupmanager/backup_manager.h"
#include "api/services/core/appmenu.h"
#include "api/services/provisioning/base.h"
#include "api/services/reports/general_ledger.h"
#include "api/services/reports/statements.h"
#include "api/services/reports/statistics.h"
#include "api/services/reports/vat_reports.h"
#include "api/services/core/calculator.h"
#include "api/services/core/company.h"
#include "api/services/core/configuration.h"
#include "api/services/core/file_manager.h"
#include "api/services/core/number_sequence.h"
#include "api/services/core/signature.h"
#include "api/services/auth/certificates.h"
#include "api/services/ledger/country_record.h"
#include "api/services/ledger/currency_record.h"
#include "api/services/ledger/default_accounts_record.h"
#include "api/services/ledger/accounting_years_record.h"
#include "api/services/ledger/journal_entry_record.h"
#include "api/services/ledger/journal_entry_tpl_record.h"
#include "api/services/ledger/opening_balance_record.h"
#include "api/services/ledger/tax_record.h"
#include "api/services/ledger/vat_codes_record.h"
#include "api/services/inventory/fixed_assets_record.h"
#include "api/services/inventory/stocktaking_record.h"
#include "api/services/inventory/warehouses_record.h"
#include "api/services/inventory/waybill_record.h"
#include "api/services/inventory/inventory_reports.h"
#include "api/services/sales/item_record.h"
#include "api/services/sales/invoice_record.h"
#include "api/services/sales/product_group_record.h"
#include "api/services/sales/sales_receipt_record.h"
#include "api/services/sales/template_builder_record.h"
#include "api/services/sales/unit_record.h"
#include "api/services/payroll/deminimis_record.h"
#include "api/services/staff/department_record.h"
#include "api/services/staff/overtime_rates_record.h"
#include "api/services/staff/staff_record.h"
#include "api/services/auth/authentication.h"
#include "api/services/auth/users.h"
#include "api/services/sales/contact_record.h"
#include "api/services/purchases/expense_report_record.h"
#include "api/services/purchases/extended_wh_tax_record.h"
#include "api/services/purchases/means_record.h"
#include "api/services/purchases/payments_record.h"
#include "api/services/payroll/statutory_records.h"
#include "api/services/purchases/purchase_invoice_record.h"
#include "api/services/staff/absences_record.h"
#include "api/services/staff/calendar_record.h"
#include "api/services/staff/time_activity_record.h"
#include "api/services/staff/time_attendance_record.h"
#include "api/services/payroll/deduction_record.h"
#include "api/services/payroll/employee_deduction_record.h"
#include "api/services/payroll/payroll_record.h"
#include "api/services/forms/tax_forms.h"
#include "api/services/updateapplication/update_application.h"

namespace tolva::api {

namespace {

void getDefault(Request&, Response& res) {
    models::APIResult{}.SetDefault(res);
}

void RegisterDefault(Router& r, const RouteContext&) {
    r.get("/", getDefault);
}

void RegisterNotifications(Router& r, const RouteContext& ctx) {
    auto events = ctx.events;
    r.any("/notifications",
          helpers::OnConnect([events](Request& req, Response& res) { events->Serve(req, res); }));
}

// Between Base and CashFlowStatements: the local version that the version
// check compares with the repository's.
void SetLocalVersion(Router&, const RouteContext& ctx) {
    helpers::PrintInfo("Setting app local version: ", ctx.version);
}

using services::AppMenu;
using services::Accounts;
using services::Country;
using services::Currency;
using services::DefaultAccounts;

constexpr RouteSlot kTable[] = {
    {"GET /", &RegisterDefault},
    {"POST /certificate/update", &services::RegisterCertificateUpdate},
    {"POST /certificate/verifyaccount", &services::RegisterCertificateVerifyAccount},
    {"GET /certificate/list", &services::RegisterCertificateList},
    {"GET /certificate/validate", &services::RegisterCertificateValidate},
    {"GET /certificate/remove", &services::RegisterCertificateRemove},
    {"ANY /notifications", &RegisterNotifications},
    {"GET /app-update/{version:[0-9.]+}", &services::RegisterUpdateApplication},
    // The services, in this order.
    {"Item", &Mount<services::Item>},
    {"ProductGroup", &Mount<services::ProductGroup>},
    {"Department", &Mount<services::Department>},
    {"Deduction", &Mount<services::Deduction>},
    {"Absences", &Mount<services::Absences>},
    {"OvertimeRates", &Mount<services::OvertimeRates>},
    {"PhPagIbig", &Mount<services::PhPagIbig>},
    {"WithHoldingTax", &Mount<services::WithHoldingTax>},
    {"ExtendedWhTax", &Mount<services::ExtendedWhTax>},
    {"IncomeTax", &Mount<services::IncomeTax>},
    {"Currency", &Mount<Currency>},
    {"Company", &Mount<services::Company>},
    {"Contact", &Mount<services::Contact>},
    {"Tax", &Mount<services::Tax>},
    {"Accounts", &Mount<Accounts>},
    {"JournalEntry", &Mount<services::JournalEntry>},
    {"Staff", &Mount<services::Staff>},
    {"AccountingYears", &Mount<services::AccountingYears>},
    {"BankAccounts", &Mount<services::BankAccounts>},
    {"OpeningBalance", &Mount<services::OpeningBalance>},
    {"FixedAssets", &Mount<services::FixedAssets>},
    {"Authentication", &Mount<services::Authentication>},
    {"Configuration", &Mount<services::Configuration>},
    {"CashRegisters", &Mount<services::CashRegisters>},
    {"Invoice", &Mount<services::Invoice>},
    {"PurchaseInvoice", &Mount<services::PurchaseInvoice>},
    {"JournalEntryTpl", &Mount<services::JournalEntryTpl>},
    {"PaymentMethods", &Mount<services::PaymentMethods>},
    {"Payments", &Mount<services::Payments>},
    {"TimeActivity", &Mount<services::TimeActivity>},
    {"SalesReceipt", &Mount<services::SalesReceipt>},
    {"Users", &Mount<services::Users>},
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

std::span<const RouteSlot> RouteTable() {
    return kTable;
}

void RegisterRoutes(Router& r, const RouteContext& ctx) {
    for (const auto& slot : kTable)
        if (slot.install) slot.install(r, ctx);
}

}  // namespace tolva::api
