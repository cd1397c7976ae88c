/*
 * Builds, at compile time, the constant table behind Entities() and FindEntityLine(). Stored turns
 * a record type into a Kind, the part of a line that follows from the type (name, table,
 * functions, description); Line joins that Kind to what is written by hand: slot, log name,
 * synchronisation place, service, rights and route families. The static_asserts then check the
 * numbering, so a wrong slot or place stops the build rather than an install. Nothing changes the
 * table at run time, so both accessors hand out views into it without locking. The record headers
 * are needed because Stored instantiates templates on each record type.
 */
#include "api/services/entity_registry.h"

#include "api/db/orm.h"
#include "api/services/auth/users.h"
#include "api/services/core/company_record.h"
#include "api/services/core/configuration.h"
#include "api/services/core/number_sequence.h"
#include "api/services/forms/report_record.h"
#include "api/services/inventory/fixed_assets_record.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/inventory/stocktaking_record.h"
#include "api/services/inventory/warehouses_record.h"
#include "api/services/inventory/waybill_record.h"
#include "api/services/ledger/accounting_years_record.h"
#include "api/services/ledger/country_record.h"
#include "api/services/ledger/currency_record.h"
#include "api/services/ledger/default_accounts_record.h"
#include "api/services/ledger/journal_entry_record.h"
#include "api/services/ledger/journal_entry_tpl_record.h"
#include "api/services/ledger/opening_balance_record.h"
#include "api/services/ledger/tax_record.h"
#include "api/services/ledger/vat_codes_record.h"
#include "api/services/payroll/deduction_record.h"
#include "api/services/payroll/deminimis_record.h"
#include "api/services/payroll/employee_deduction_record.h"
#include "api/services/payroll/payroll_line_record.h"
#include "api/services/payroll/payroll_record.h"
#include "api/services/payroll/statutory_records.h"
#include "api/services/purchases/expense_report_record.h"
#include "api/services/purchases/extended_wh_tax_record.h"
#include "api/services/purchases/means_record.h"
#include "api/services/purchases/payment_methods_record.h"
#include "api/services/purchases/payments_record.h"
#include "api/services/purchases/purchase_invoice_record.h"
#include "api/services/reports/statement_lines_record.h"
#include "api/services/sales/contact_record.h"
#include "api/services/sales/invoice_record.h"
#include "api/services/sales/item_record.h"
#include "api/services/sales/product_group_record.h"
#include "api/services/sales/sales_receipt_record.h"
#include "api/services/sales/template_builder_record.h"
#include "api/services/sales/unit_record.h"
#include "api/services/staff/absences_record.h"
#include "api/services/staff/calendar_record.h"
#include "api/services/staff/department_record.h"
#include "api/services/staff/overtime_rates_record.h"
#include "api/services/staff/staff_record.h"
#include "api/services/staff/time_activity_record.h"
#include "api/services/staff/time_attendance_record.h"

namespace tolva::services {
namespace {

// What a line takes from its record type, or only the name of an entity that
// has no record type yet.
struct Kind {
    // Views, not copies: kEntities is constexpr, so both must point at characters with static
    // storage, such as a literal; a view of a temporary string would not compile there.
    std::string_view type, table;
    // Stays null for an entity without a record type; EntityLine::built() tests this pointer
    // alone, so it decides whether a line counts as built.
    MigrateFn migrate = nullptr;
    AlterColumnFn alter = nullptr;
    // A function to call, not the list itself: a constexpr table cannot hold a filled std::vector,
    // so the reference fields are fetched through the pointer at run time.
    RefsFn refs = nullptr;
    const RecordType* record = nullptr;
};

// Takes everything from T, so a line names its record type once and its type name, table and
// functions cannot come from different records. T must be a complete record type known to
// db::Table, which is why its record header is included above.
template <class T>
constexpr Kind Stored() {
    // Positional: the order is that of Kind's members. type and table are both string_views, so
    // swapping those two would still compile, and FindEntityLine would then search table names.
    // Only addresses are taken; no migration runs here.
    return {db::type_name<T>(),   db::Table<T>::name, &db::migrate<T>,
            &db::alter_column<T>, &db::refs<T>,       &RecordTypeOf<T>};
}

// The braces leave table empty and the member defaults leave the four pointers null, so built()
// answers false for a line made this way until Stored replaces it.
constexpr Kind Planned(std::string_view type) {
    return {type, {}};
}

// `failure` empty: the log names the entity by its type.
constexpr EntityLine Line(int slot, Kind k, std::string_view failure, int sync, std::string_view service,
                          std::string_view rights, std::array<std::string_view, 7> segments) {
    // The designators keep EntityLine's declaration order, as C++20 requires. Worked through: slot
    // 24 passes "Units", which becomes its failure text; slot 1 passes an empty view and gets its
    // type name instead. service and rights are adjacent string_views and may differ (slot 8 is
    // served by "Periods" but asks the rights of "AccountingYears"), so the compiler cannot notice
    // the two swapped. segments has room for seven families; slot 65 fills all of them, and a
    // shorter list leaves the rest empty.
    return {.slot = slot,
            .type = k.type,
            .failure = failure.empty() ? k.type : failure,
            .sync = sync,
            .service = service,
            .rights = rights,
            .segments = segments,
            .table = k.table,
            .migrate = k.migrate,
            .alter = k.alter,
            .refs = k.refs,
            .record = k.record};
}

// Rows of a document (and the roles of a user) carry no synchronisation
// fields of their own, have no routes of their own and travel with their
// document, whose service they name. Templates and configuration values stay
// on this machine.
// clang-format off
constexpr EntityLine kEntities[] = {
    //   slot entity                           log name              sync service               rights                route families
    Line( 1, Stored<OvertimeRates>(),           {},                    19, "OvertimeRates",      "OvertimeRates",      {"overtimerates"}),
    Line( 2, Stored<WithHoldingTax>(),          {},                    15, "WithHoldingTax",     "WithHoldingTax",     {"withholdingtax", "PH-BIR-1601C"}),
    Line( 3, Stored<ExtendedWhTax>(),           {},                    16, "ExtendedWhTax",      "ExtendedWhTax",      {"exwithholdingtax"}),
    Line( 4, Stored<IncomeTax>(),               {},                    10, "IncomeTax",          "IncomeTax",          {"incometax"}),
    Line( 5, Stored<SSContribution>(),          {},                    17, "SSContribution",     "SSContribution",     {"ssc", "sspayment"}),
    Line( 6, Stored<PhPagIbig>(),               {},                    18, "PhPagIbig",          "PhPagIbig",          {"phpagibig"}),
    Line( 7, Stored<PhilHealth>(),              {},                    14, "PhilHealth",         "PhilHealth",         {"ph_philhealth"}),
    Line( 8, Stored<Periods>(),                 {},                    11, "Periods",            "AccountingYears",    {"periods"}),
    Line( 9, Stored<Payroll>(),                 {},                    24, "Payroll",            "Payroll",            {"payroll"}),
    Line(10, Stored<PaymentMethods>(),          {},                    23, "PaymentMethods",     "PaymentMethods",     {"paymentmethods"}),
    Line(11, Stored<JournalEntryTplAccount>(),  {},                     0, "JournalEntryTpl",    {},                   {}),
    Line(12, Stored<JournalEntryAccounts>(),    {},                     0, "JournalEntry",       {},                   {}),
    Line(13, Stored<Deduction>(),               {},                     3, "Deduction",          "Deduction",          {"deduction"}),
    Line(14, Stored<Currency>(),                {},                     1, "Currency",           "Currency",           {"currencies"}),
    Line(15, Stored<Contact>(),                 {},                    13, "Contact",            "Contact",            {"customers", "vendors", "contact"}),
    Line(16, Stored<Configuration>(),           {},                     0, "Configuration",      {},                   {"configuration"}),
    Line(17, Stored<Company>(),                 {},                     9, "Company",            "Company",            {"company"}),
    Line(18, Stored<IS>(),                      {},                    21, "IncomeStatement",    "IncomeStatement",    {"incomestatement", "incomestatements"}),
    Line(19, Stored<AccountingYears>(),         {},                    12, "AccountingYears",    "AccountingYears",    {"accountingyears"}),
    Line(20, Stored<CashFlowStatements>(),      {},                    22, "CashFlowStatements", "CashFlowStatements", {"cashflowstatements"}),
    Line(21, Stored<Department>(),              {},                     5, "Department",         "Department",         {"department"}),
    Line(22, Stored<Location>(),                {},                     6, "Location",           "Location",           {"location"}),
    Line(23, Stored<Country>(),                 {},                     2, "Country",            "Country",            {"countries"}),
    Line(24, Stored<Unit>(),                    "Units",               34, "Unit",               "Unit",               {"units"}),
    Line(25, Stored<NumberSequence>(),          "Number sequence",     32, "NumberSequence",     "NumberSequence",     {"numbersequence"}),
    Line(26, Stored<DeminimisGroup>(),          "Deminimis groups",    29, "DeminimisGroup",     "Deminimis",          {"deminimisgroups"}),
    Line(27, Stored<VatCodes>(),                "VAT Codes",            7, "VatCodes",           "VatCodes",           {"vatcodes", "vat-declaration"}),
    Line(28, Stored<Calendar>(),                {},                     8, "Calendar",           {},                   {"calendar"}),
    Line(29, Stored<Warehouses>(),              "Warehouse",           43, "Warehouses",         "Warehouses",         {"warehouses"}),
    Line(30, Stored<Staff>(),                   {},                    20, "Staff",              "Staff",              {"staff"}),
    Line(31, Stored<TemplateBuilder>(),         {},                    35, "TemplateBuilder",    "TemplateBuilder",    {"templatebuilder"}),
    Line(32, Stored<Accounts>(),                {},                    36, "Accounts",           "Accounts",           {"accounts"}),
    Line(33, Stored<DefaultAccounts>(),         {},                    37, "DefaultAccounts",    "Accounts",           {"defaultaccounts"}),
    Line(34, Stored<Deminimis>(),               {},                    30, "Deminimis",          "Deminimis",          {"deminimis"}),
    Line(35, Stored<EmployeeDeduction>(),       {},                    28, "EmployeeDeduction",  "Deduction",          {"employeededuction"}),
    Line(36, Stored<CashRegisters>(),           {},                    40, "CashRegisters",      "CashRegisters",      {"cashregisters"}),
    Line(37, Stored<BankAccounts>(),            {},                    38, "BankAccounts",       "BankAccounts",       {"bankaccounts"}),
    Line(38, Stored<Settlements>(),             {},                    53, "Settlements",        "Settlements",        {"settlements"}),
    Line(39, Stored<Absences>(),                {},                    27, "Absences",           {},                   {"absences"}),
    Line(40, Stored<Users>(),                   {},                    33, "Users",              "Users",              {"users", "userroles", "userrights"}),
    Line(41, Stored<UserRoles>(),               "User roles",           0, "Users",              {},                   {}),
    Line(42, Stored<TimeActivity>(),            {},                    25, "TimeActivity",       "TimeActivity",       {"timeactivity"}),
    Line(43, Stored<Tax>(),                     {},                    39, "Tax",                "Tax",                {"taxes"}),
    Line(44, Stored<OpeningBalance>(),          {},                    31, "OpeningBalance",     "OpeningBalance",     {"openingbalance"}),
    Line(45, Stored<JournalEntry>(),            {},                    49, "JournalEntry",       "JournalEntry",       {"journalentries"}),
    Line(46, Stored<JournalEntryTpl>(),         {},                     0, "JournalEntryTpl",    "JournalEntry",       {"journalentrytpl"}),
    Line(47, Stored<ProductGroup>(),            "Product group",        4, "ProductGroup",       "ProductGroup",       {"productgroup"}),
    Line(48, Stored<Item>(),                    {},                    42, "Item",               "Item",               {"items", "item"}),
    Line(49, Stored<FixedAssets>(),             {},                    41, "FixedAssets",        "FixedAssets",        {"fixedassets"}),
    Line(50, Stored<InvoiceRow>(),              {},                     0, "Invoice",            {},                   {}),
    Line(51, Stored<PurchaseInvoiceRow>(),      {},                     0, "PurchaseInvoice",    {},                   {}),
    Line(52, Stored<SalesReceiptRow>(),         {},                     0, "SalesReceipt",       {},                   {}),
    Line(53, Stored<WaybillRow>(),              {},                     0, "Waybill",            {},                   {}),
    Line(54, Stored<Payments>(),                {},                    48, "Payments",           "Payments",           {"payments"}),
    Line(55, Stored<Invoice>(),                 {},                    44, "Invoice",            "Invoice",            {"invoices"}),
    Line(56, Stored<PurchaseInvoice>(),         {},                    45, "PurchaseInvoice",    "PurchaseInvoice",    {"purchaseinvoices"}),
    Line(57, Stored<SalesReceipt>(),            {},                    46, "SalesReceipt",       "SalesReceipt",       {"salesreceipt"}),
    Line(58, Stored<Waybill>(),                 {},                    47, "Waybill",            "Waybill",            {"waybills"}),
    Line(59, Stored<TimeActivitySummarized>(),  "TimeActivitySummary", 50, {},                   {},                   {}),
    Line(60, Stored<Stocktaking>(),             {},                    51, "Stocktaking",        "Stocktaking",        {"stocktaking"}),
    Line(61, Stored<StocktakingRow>(),          {},                     0, "Stocktaking",        {},                   {}),
    Line(62, Stored<ExpenseReport>(),           {},                    52, "ExpenseReport",      "ExpenseReport",      {"expensereports"}),
    Line(63, Stored<ExpenseReportRow>(),        {},                     0, "ExpenseReport",      {},                   {}),
    Line(64, Stored<StockMovement>(),           {},                    54, {},                   {},                   {}),
    Line(65, Stored<Report>(),                  "Reports",             55, "Reports",            "Reports",            {"reports", "confirm", "confirm-multiple", "output", "payment", "list", "BIR1601C"}),
    Line(66, Stored<TimeAttendance>(),          {},                    26, "TimeAttendance",     "TimeAttendance",     {"timeattendance"}),
};
// clang-format on

// Slots run 1, 2, 3... in the order of the lines; the synchronisation
// places are 1 to kSynchronised, each taken once.
constexpr size_t kSynchronised = 55;

// Compares each line's written slot with its position: index 0 must hold 1, index 65 must hold 66.
// A swap, a gap or a repeated number fails at the first line out of place. Lines cut from or added
// to the end with matching numbers pass here; the size assertion below catches those.
constexpr bool SlotsInOrder() {
    for (size_t i = 0; i < std::size(kEntities); ++i)
        if (kEntities[i].slot != static_cast<int>(i) + 1) return false;
    return true;
}

// Works in two passes, the range first and then a count for each place. 0 is allowed any number of
// times, as it marks a line that is not synchronised: 11 of the 66 lines have it, and the other 55
// fill places 1 to 55.
constexpr bool SyncPlacesTakenOnce() {
    // Needed because the count below looks only at places 1 to 55: a row changed from 0 to 56, or
    // to -1, would leave each count at one and go unnoticed.
    for (const auto& e : kEntities)
        if (e.sync < 0 || e.sync > static_cast<int>(kSynchronised)) return false;
    for (int place = 1; place <= static_cast<int>(kSynchronised); ++place) {
        int lines = 0;
        for (const auto& e : kEntities) lines += e.sync == place ? 1 : 0;
        // Zero lines means a gap, two or more a duplicate; both are refused. If a second line were
        // given 19, place 19 would count 2 and the place that line gave up would count 0.
        if (lines != 1) return false;
    }
    return true;
}

// Guards the table's length, which SlotsInOrder cannot: with the last line deleted, slots 1 to 65
// would still be in order. An appended entity needs this number raised as well.
static_assert(std::size(kEntities) == 66);
static_assert(SlotsInOrder(), "a line was inserted, moved or removed: slots are never reordered");
// A new synchronised entity needs the next place and kSynchronised raised with it; doing only one
// of the two fails, the place being out of range or the new place left without a line. The 55 in
// the message is plain text and does not follow the constant.
static_assert(SyncPlacesTakenOnce(), "every synchronisation place from 1 to 55 is taken exactly once");

}  // namespace

// The span refers to kEntities itself, which has static storage, so it may be kept for as long as
// the program runs; index i holds slot i + 1.
std::span<const EntityLine> Entities() {
    return kEntities;
}

// Scans in slot order and compares the whole name, case included. Only type is compared, not the
// log name, the service or the route families. The result points into kEntities: the caller must
// not delete it and need not copy it.
const EntityLine* FindEntityLine(std::string_view type) {
    for (const auto& e : kEntities)
        if (e.type == type) return &e;
    return nullptr;
}

}  // namespace tolva::services
