#include "api/services/provisioning/install.h"

#include "api/db/orm.h"
#include "api/helpers/log.h"
#include "api/services/core/company_record.h"
#include "api/services/core/configuration.h"
#include "api/services/ledger/country_record.h"
#include "api/services/ledger/currency_record.h"
#include "api/services/ledger/default_accounts_record.h"
#include "api/services/core/number_sequence.h"
#include "api/services/ledger/accounting_years_record.h"
#include "api/services/ledger/journal_entry_record.h"
#include "api/services/ledger/journal_totals.h"
#include "api/services/ledger/journal_entry_tpl_record.h"
#include "api/services/ledger/opening_balance_record.h"
#include "api/services/sales/contact_record.h"
#include "api/services/staff/staff_record.h"
#include "api/services/ledger/tax_record.h"
#include "api/services/ledger/vat_codes_record.h"
#include "api/services/sales/product_group_record.h"
#include "api/services/sales/template_builder_record.h"
#include "api/services/sales/unit_record.h"
#include "api/services/sales/item_record.h"
#include "api/services/sales/invoice_record.h"
#include "api/services/sales/sales_receipt_record.h"
#include "api/services/inventory/fixed_assets_record.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/inventory/stocktaking_record.h"
#include "api/services/inventory/waybill_record.h"
#include "api/services/auth/users.h"
#include "api/services/purchases/expense_report_record.h"
#include "api/services/purchases/extended_wh_tax_record.h"
#include "api/services/purchases/means_record.h"
#include "api/services/purchases/purchase_invoice_record.h"

namespace tolva::services {
namespace {

template <class T>
constexpr EntityMigration Entity(std::string_view type, std::string_view failure) {
    return {type, failure, &db::migrate<T>, &db::alter_column<T>};
}

// The order is part of the schema's history: never reorder, only fill slots.
const EntityMigration kOrder[] = {
    {"OvertimeRates", "OvertimeRates", nullptr},
    {"WithHoldingTax", "WithHoldingTax", nullptr},
    Entity<ExtendedWhTax>("ExtendedWhTax", "ExtendedWhTax"),
    {"IncomeTax", "IncomeTax", nullptr},
    {"SSContribution", "SSContribution", nullptr},
    {"PhPagIbig", "PhPagIbig", nullptr},
    {"PhilHealth", "PhilHealth", nullptr},
    Entity<Periods>("Periods", "Periods"),
    {"Payroll", "Payroll", nullptr},
    Entity<PaymentMethods>("PaymentMethods", "PaymentMethods"),
    Entity<JournalEntryTplAccount>("JournalEntryTplAccount", "JournalEntryTplAccount"),
    Entity<JournalEntryAccounts>("JournalEntryAccounts", "JournalEntryAccounts"),
    {"Deduction", "Deduction", nullptr},
    Entity<Currency>("Currency", "Currency"),
    Entity<Contact>("Contact", "Contact"),
    Entity<Configuration>("Configuration", "Configuration"),
    Entity<Company>("Company", "Company"),
    Entity<IS>("IS", "IS"),
    Entity<AccountingYears>("AccountingYears", "AccountingYears"),
    Entity<CashFlowStatements>("CashFlowStatements", "CashFlowStatements"),
    {"Department", "Department", nullptr},
    {"Location", "Location", nullptr},
    Entity<Country>("Country", "Country"),
    Entity<Unit>("Unit", "Units"),
    Entity<NumberSequence>("NumberSequence", "Number sequence"),
    {"DeminimisGroup", "Deminimis groups", nullptr},
    Entity<VatCodes>("VatCodes", "VAT Codes"),
    {"Calendar", "Calendar", nullptr},
    Entity<Warehouses>("Warehouses", "Warehouse"),
    Entity<Staff>("Staff", "Staff"),
    Entity<TemplateBuilder>("TemplateBuilder", "TemplateBuilder"),
    Entity<Accounts>("Accounts", "Accounts"),
    Entity<DefaultAccounts>("DefaultAccounts", "DefaultAccounts"),
    {"Deminimis", "Deminimis", nullptr},
    {"EmployeeDeduction", "EmployeeDeduction", nullptr},
    Entity<CashRegisters>("CashRegisters", "CashRegisters"),
    Entity<BankAccounts>("BankAccounts", "BankAccounts"),
    Entity<Settlements>("Settlements", "Settlements"),
    {"Absences", "Absences", nullptr},
    Entity<Users>("Users", "Users"),
    Entity<UserRoles>("UserRoles", "User roles"),
    {"TimeActivity", "TimeActivity", nullptr},
    Entity<Tax>("Tax", "Tax"),
    Entity<OpeningBalance>("OpeningBalance", "OpeningBalance"),
    Entity<JournalEntry>("JournalEntry", "JournalEntry"),
    Entity<JournalEntryTpl>("JournalEntryTpl", "JournalEntryTpl"),
    Entity<ProductGroup>("ProductGroup", "Product group"),
    Entity<Item>("Item", "Item"),
    Entity<FixedAssets>("FixedAssets", "FixedAssets"),
    Entity<InvoiceRow>("InvoiceRow", "InvoiceRow"),
    Entity<PurchaseInvoiceRow>("PurchaseInvoiceRow", "PurchaseInvoiceRow"),
    Entity<SalesReceiptRow>("SalesReceiptRow", "SalesReceiptRow"),
    Entity<WaybillRow>("WaybillRow", "WaybillRow"),
    Entity<Payments>("Payments", "Payments"),
    Entity<Invoice>("Invoice", "Invoice"),
    Entity<PurchaseInvoice>("PurchaseInvoice", "PurchaseInvoice"),
    Entity<SalesReceipt>("SalesReceipt", "SalesReceipt"),
    Entity<Waybill>("Waybill", "Waybill"),
    {"TimeActivitySummarized", "TimeActivitySummary", nullptr},
    Entity<Stocktaking>("Stocktaking", "Stocktaking"),
    Entity<StocktakingRow>("StocktakingRow", "StocktakingRow"),
    Entity<ExpenseReport>("ExpenseReport", "ExpenseReport"),
    Entity<ExpenseReportRow>("ExpenseReportRow", "ExpenseReportRow"),
    Entity<StockMovement>("StockMovement", "StockMovement"),
    {"Report", "Reports", nullptr},
    {"TimeAttendance", "TimeAttendance", nullptr},
};
static_assert(std::size(kOrder) == 66);

// Conversions of databases written under earlier schemas.
constexpr ColumnOperation kColumnOps[] = {
    {ColumnOpKind::Alter, "JournalEntry", "journal_entries", "date"},
    {ColumnOpKind::Alter, "OpeningBalance", "opening_balances", "balance_date"},
    {ColumnOpKind::Alter, "Payments", "payments", "date"},
    {ColumnOpKind::Drop, "Contact", "contacts", "country"},
    {ColumnOpKind::Alter, "BankAccounts", "bank_accounts", "name"},
    {ColumnOpKind::Alter, "ProductGroup", "product_groups", "warehouse_id"},
    {ColumnOpKind::Alter, "PurchaseInvoice", "purchase_invoices", "warehouse_id"},
    {ColumnOpKind::Alter, "Invoice", "invoices", "warehouse_id"},
    {ColumnOpKind::Alter, "SalesReceipt", "sales_receipts", "warehouse_id"},
    {ColumnOpKind::Alter, "Users", "users", "waybill_sequence_id"},
    {ColumnOpKind::Alter, "Stocktaking", "stocktakings", "warehouse_id"},
    {ColumnOpKind::Alter, "Stocktaking", "stocktakings", "product_group_id"},
    {ColumnOpKind::Alter, "Absences", "absences", "type"},
    {ColumnOpKind::Alter, "Calendar", "calendars", "type"},
};
static_assert(std::size(kColumnOps) == 14);

const EntityMigration* FindEntity(std::span<const EntityMigration> order, std::string_view type) {
    for (const auto& e : order)
        if (e.type == type) return &e;
    return nullptr;
}

}  // namespace

std::span<const EntityMigration> MigrationOrder() {
    return kOrder;
}
std::span<const ColumnOperation> ColumnOperations() {
    return kColumnOps;
}

std::expected<void, std::string> InstallServices(db::Database& database) {
    return InstallServices(database, kOrder, kColumnOps);
}

std::expected<void, std::string> InstallServices(db::Database& database,
                                                 std::span<const EntityMigration> order,
                                                 std::span<const ColumnOperation> operations) {
    for (const auto& step : order) {
        if (!step.migrate) continue;
        auto r = database.write([&](db::Conn& c) { return step.migrate(c); });
        if (!r) {
            helpers::PrintErrorf("%s migration: %s", step.failure, r.error());
            return std::unexpected(r.error());
        }
    }
    for (const auto& op : operations) {
        const EntityMigration* entity = FindEntity(order, op.entity);
        // The entity's own migration has just made its table; without the
        // entity there is no declared type to convert to.
        if (!entity || !entity->migrate) continue;
        auto r = database.write([&](db::Conn& c) -> db::Result<bool> {
            if (op.kind == ColumnOpKind::Drop) return db::drop_column(c, op.table, op.column);
            return entity->alter(c, op.column);
        });
        if (!r) {
            helpers::PrintErrorf("Migration error: %s", r.error());
            return std::unexpected(r.error());
        }
    }
    // The statements read day and month totals that triggers keep beside the
    // journal; build them here rather than on the first statement request,
    // which would hold the write lock while a large journal is summed.
    const EntityMigration* entries = FindEntity(order, "JournalEntry");
    const EntityMigration* rows = FindEntity(order, "JournalEntryAccounts");
    if (entries && entries->migrate && rows && rows->migrate) {
        if (auto r = EnsureJournalTotals(database); !r) {
            helpers::PrintErrorf("Migration error: %s", r.error());
            return std::unexpected(r.error());
        }
    }
    helpers::PrintInfo("Data migration SUCCESS");
    return {};
}

}  // namespace tolva::services
