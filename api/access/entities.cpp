/*
 * Maps a request path to the key under which a rights text lists its entity. EntityOfPath asks
 * ModuleOfPath for the deciding segment, which Segment cuts out of the path, and then searches the
 * fixed table for it. Several segments may share one entity, and a segment that is not in the
 * table still yields a name made from itself. Matching is exact and case-sensitive, so a new route
 * needs its segment entered just as it appears in the path.
 */
#include "api/access/entities.h"

#include <algorithm>
#include <cctype>

namespace tolva::access {
namespace {

// Segment -> entity. Routes of one entity share its key: the pickers
// (/contact, /item) and the lists of one document family included.
constexpr RouteEntity kTable[] = {
    // Application core
    {"users", "Users"},
    {"userroles", "Users"},
    {"userrights", "Users"},
    {"company", "Company"},
    {"numbersequence", "NumberSequence"},
    // General ledger and statements
    {"accounts", "Accounts"},
    {"defaultaccounts", "Accounts"},
    {"accountingyears", "AccountingYears"},
    {"periods", "AccountingYears"},
    {"journalentries", "JournalEntry"},
    {"journalentrytpl", "JournalEntry"},
    {"openingbalance", "OpeningBalance"},
    {"taxes", "Tax"},
    {"vatcodes", "VatCodes"},
    {"vat-declaration", "VatCodes"},
    {"currencies", "Currency"},
    {"countries", "Country"},
    {"balancesheet", "BalanceSheet"},
    {"incomestatement", "IncomeStatement"},
    {"incomestatements", "IncomeStatement"},
    {"cashflowstatements", "CashFlowStatements"},
    {"generalledger", "GeneralLedger"},
    {"generaljournal", "GeneralJournal"},
    {"vatreturns", "Vatreturns"},
    {"stats", "Stats"},
    // Sales
    {"customers", "Contact"},
    {"vendors", "Contact"},
    {"contact", "Contact"},
    {"items", "Item"},
    {"item", "Item"},
    {"productgroup", "ProductGroup"},
    {"units", "Unit"},
    {"invoices", "Invoice"},
    {"salesreceipt", "SalesReceipt"},
    {"templatebuilder", "TemplateBuilder"},
    // Purchases, expenses and payments
    {"purchaseinvoices", "PurchaseInvoice"},
    {"payments", "Payments"},
    {"bankaccounts", "BankAccounts"},
    {"cashregisters", "CashRegisters"},
    {"settlements", "Settlements"},
    {"paymentmethods", "PaymentMethods"},
    {"exwithholdingtax", "ExtendedWhTax"},
    {"expensereports", "ExpenseReport"},
    // Inventory and fixed assets
    {"warehouses", "Warehouses"},
    {"waybills", "Waybill"},
    {"stocktaking", "Stocktaking"},
    {"fixedassets", "FixedAssets"},
    {"inventoryreport", "InventoryReport"},
    {"inventorymovement", "InventoryMovement"},
    {"costofgoods", "CostOfGoodsSold"},
    // Staff and time
    {"staff", "Staff"},
    {"department", "Department"},
    {"location", "Location"},
    {"overtimerates", "OvertimeRates"},
    {"timeactivity", "TimeActivity"},
    {"timeattendance", "TimeAttendance"},
    // Payroll and contributions
    {"payroll", "Payroll"},
    {"deduction", "Deduction"},
    {"employeededuction", "Deduction"},
    {"deminimis", "Deminimis"},
    {"deminimisgroups", "Deminimis"},
    {"ssc", "SSContribution"},
    {"sspayment", "SSContribution"},
    {"ph_philhealth", "PhilHealth"},
    {"phpagibig", "PhPagIbig"},
    {"withholdingtax", "WithHoldingTax"},
    {"PH-BIR-1601C", "WithHoldingTax"},  // the month's 1601-C, prepared by the withholding-tax service
    {"incometax", "IncomeTax"},
    // Statutory tax forms: /reports itself, /reports/{id} and its routes
    {"reports", "Reports"},
    {"confirm", "Reports"},
    {"confirm-multiple", "Reports"},
    {"output", "Reports"},
    {"payment", "Reports"},
    {"list", "Reports"},
    {"BIR1601C", "Reports"},
};

// Returns the n-th segment, counted from 1, as a view into the caller's path, which must outlive
// it. For "/reports/ssc/5" and n = 2 the slashes at 0 and 8 put the start at 9, and the slash at
// 12 ends it: "ssc". The path must begin with a slash, or its first segment is skipped. Too few
// slashes give an empty view.
std::string_view Segment(std::string_view path, size_t n) {
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        at = path.find('/', at);
        if (at == std::string_view::npos) return {};
        ++at;
    }
    auto end = path.find('/', at);
    return path.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

}  // namespace

// The span refers to a constant table whose texts are literals, so it stays valid for the whole
// run.
std::span<const RouteEntity> RouteEntities() {
    return kTable;
}

std::string_view ModuleOfPath(std::string_view path) {
    auto module = Segment(path, 1);
    if (module != "reports") return module;
    // /reports itself and /reports/{id} are the tax forms' own (an id, or the
    // variable of a route's pattern).
    auto second = Segment(path, 2);
    // "/reports/12/confirm" has the all-digit second segment "12" and stays with "reports", as
    // does "/reports/{id}". "/reports/ssc" gives "ssc". A mixed segment such as "12a" is no id and
    // becomes the module itself.
    const bool id = second.starts_with('{') ||
                    (!second.empty() &&
                     std::all_of(second.begin(), second.end(), [](char c) { return c >= '0' && c <= '9'; }));
    return second.empty() || id ? module : second;
}

std::string EntityOfPath(std::string_view path) {
    auto module = ModuleOfPath(path);
    // The first match wins, so a segment entered twice would only ever use its earlier row.
    for (const auto& e : kTable)
        if (e.segment == module) return std::string(e.entity);
    std::string entity(module);
    // An unlisted path such as "/audit/3" becomes "Audit". The test for empty comes first because
    // a path like "/" has no first letter to change.
    if (!entity.empty()) entity[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(entity[0])));
    return entity;
}

}  // namespace tolva::access
