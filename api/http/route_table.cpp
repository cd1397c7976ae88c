/*
 * Joins the first part of the route table to the slots that LaterSlots() supplies and installs
 * them all into a Router in one fixed order. RouteTable() builds the joined list on its first call
 * and returns a view of it; RegisterRoutes() walks that view and calls each install function,
 * which either registers routes itself or, through Mount, creates a service that does. The order
 * matters because the router tries the candidates for a path in the order they were registered,
 * and the first that fits path and method answers.
 */
#include "api/http/route_table.h"

#include <iterator>
#include <vector>

#include "api/helpers/notifications.h"
#include "api/http/route_table_internal.h"
#include "api/models/api_result.h"
#include "api/services/auth/authentication.h"
#include "api/services/auth/certificates.h"
#include "api/services/auth/users.h"
#include "api/services/core/company.h"
#include "api/services/core/configuration.h"
#include "api/services/inventory/fixed_assets_record.h"
#include "api/services/ledger/accounting_years_record.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/ledger/currency_record.h"
#include "api/services/ledger/journal_entry_record.h"
#include "api/services/ledger/journal_entry_tpl_record.h"
#include "api/services/ledger/opening_balance_record.h"
#include "api/services/ledger/tax_record.h"
#include "api/services/payroll/deduction_record.h"
#include "api/services/payroll/statutory_records.h"
#include "api/services/purchases/extended_wh_tax_record.h"
#include "api/services/purchases/means_record.h"
#include "api/services/purchases/payment_methods_record.h"
#include "api/services/purchases/payments_record.h"
#include "api/services/purchases/purchase_invoice_record.h"
#include "api/services/sales/contact_record.h"
#include "api/services/sales/invoice_record.h"
#include "api/services/sales/item_record.h"
#include "api/services/sales/product_group_record.h"
#include "api/services/sales/sales_receipt_record.h"
#include "api/services/staff/absences_record.h"
#include "api/services/staff/department_record.h"
#include "api/services/staff/overtime_rates_record.h"
#include "api/services/staff/staff_record.h"
#include "api/services/staff/time_activity_record.h"
#include "api/services/updateapplication/update_application.h"

namespace tolva::api {

namespace {

void getDefault(Request&, Response& res) {
    models::APIResult{}.SetDefault(res);
}

// The context is not needed here; the parameter is there so that the function fits the
// Registration type the table stores.
void RegisterDefault(Router& r, const RouteContext&) {
    r.get_reading("/", getDefault);
}

void RegisterNotifications(Router& r, const RouteContext& ctx) {
    // Copies the shared pointer so that the handler holds its own reference: the event server then
    // lives as long as the registered handler, even if ctx is gone once registration ends.
    auto events = ctx.events;
    r.any("/notifications",
          helpers::OnConnect([events](Request& req, Response& res) { events->Serve(req, res); }));
}

using services::Accounts;
using services::Currency;

// A slot's position is its registration order, so moving one can change which route answers a path
// that two patterns fit. RegisterRoutes() reads install alone; the name is a label, and a pattern
// written there does not register anything. Taking the address of Mount for a service instantiates
// it, so the service's header must be included above. No service object exists until its slot is
// installed.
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
    // Base and the slots after it: route_table_later.cpp.
};

}  // namespace

std::span<const RouteSlot> RouteTable() {
    // The static vector is built once, even when several threads make the first call together, and
    // is const afterwards, so the returned span stays valid for the rest of the program's normal
    // run.
    static const std::vector<RouteSlot> table = [] {
        std::vector<RouteSlot> all(std::begin(kTable), std::end(kTable));
        const auto later = route_table_detail::LaterSlots();
        // The slots are copied, behind those of kTable, so that the result is one contiguous range
        // a single span can cover.
        all.insert(all.end(), later.begin(), later.end());
        return all;
    }();
    return table;
}

void RegisterRoutes(Router& r, const RouteContext& ctx) {
    // A slot with a null install is passed over without disturbing the order of the others. Each
    // pass creates new service objects, so a second call on the same router would add their routes
    // again behind the first ones.
    for (const auto& slot : RouteTable())
        if (slot.install) slot.install(r, ctx);
}

}  // namespace tolva::api
