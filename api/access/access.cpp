/*
 * Decides whether a user may perform one action on the entity behind a route, and lists the
 * entities with their labels. A handler takes its Access with ForRequest, names the record's
 * creator with SetCreator if ownership may matter, then calls HasRight. That check turns the path
 * into an entity key through EntityOfPath, looks the key up in the user's rights JSON and reads a
 * pair of letters: the action and the owner flag. Refusals come back as message texts, not
 * exceptions.
 */
#include "api/access/access.h"

#include <cctype>

#include "api/access/entities.h"
#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"
#include "api/http/http.h"

namespace tolva::access {

bool Access::isValidAction(std::string_view action) {
    if (action.size() != 1) return false;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 can be.
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(action[0])));
    return c == 'A' || c == 'C' || c == 'D' || c == 'E' || c == 'U' || c == 'V';
}

std::expected<void, std::string> Access::HasRight(std::string_view path, std::string_view action) {
    // The destructor runs on whichever return is taken, early ones included, so a creator id set
    // for one record cannot decide the check of the next. SetCreator therefore has to be called
    // again before each check that depends on ownership.
    struct ClearCreator {
        int64_t& id;
        ~ClearCreator() { id = 0; }
    } clear{entityCreatorID_};

    if (accessRights_.empty()) return {};
    if (!isValidAction(action)) return std::unexpected(std::string("Action is unknown"));

    nlohmann::json rights;
    try {
        rights = nlohmann::json::parse(accessRights_);
    } catch (const nlohmann::json::exception& e) {
        // The parser's own words name its library and internals: the log keeps them.
        helpers::PrintErrorf("Rights text of user %d: %s", currentUserID_, e.what());
        return std::unexpected(std::string("invalid rights text: not JSON"));
    }
    if (!rights.is_object()) return std::unexpected(std::string("invalid rights text: not an object"));
    // All values are checked, not just the one looked up: a single non-text value refuses the
    // action on any entity. It also keeps get_ref below from throwing on a wrong type.
    for (auto it = rights.begin(); it != rights.end(); ++it)
        if (!it.value().is_string())
            return std::unexpected("invalid rights text: value of " + it.key() + " is not a text");

    auto it = rights.find(EntityOfPath(path));
    if (it == rights.end()) return std::unexpected(std::string("Access is not allowed"));
    const std::string& value = it->get_ref<const std::string&>();
    if (value.size() % 2 != 0) return std::unexpected(std::string("Access right format error"));

    // Searched as given: a lower-case letter passes the letter check but finds nothing.
    auto pos = value.find(action);
    // Actions stand at even positions, each followed by its owner flag. In "VXAXEO", action "E" is
    // found at 4 and its flag 'O' at 5, so only the creator passes; "A" at 2 has 'X' and passes
    // for any user. The even length checked above keeps pos + 1 inside the text.
    if (pos == std::string::npos || pos % 2 != 0)
        return std::unexpected(std::string("Access is denied. Please check user rights"));
    char owner = value[pos + 1];
    if (owner != 'O' && owner != 'X')
        return std::unexpected(std::string("Access is denied. Unknown owner right"));
    if (owner == 'X' || currentUserID_ == entityCreatorID_) return {};
    return std::unexpected(std::string("Access is denied. Resource is not created by you"));
}

Access ForRequest(const api::Request& req) {
    // The caller gets a copy because SetCreator and HasRight change the creator id, which must not
    // reach the object stored in the request.
    if (const auto* a = req.ctx<Access>(kContextKey)) return *a;
    return Access{};
}

std::map<std::string, std::string> GetAccessMap() {
    // The keys must match the entities of the route table letter for letter, since HasRight looks
    // them up exactly. The map sorts by key, so the order written here is not the order of
    // iteration.
    return {
        {"Users", "Users"},
        {"Invoice", "Invoices"},
        {"SalesReceipt", "Sales Receipts"},
        {"Contact", "Contacts"},
        {"PurchaseInvoice", "Purchase Invoices"},
        {"Payments", "Payments"},
        {"Item", "Products and services"},
        {"Stocktaking", "Stocktaking"},
        {"FixedAssets", "Fixed Assets"},
        {"JournalEntry", "Journal Entries"},
        {"IncomeStatement", "Income Statement"},
        {"BalanceSheet", "Balance Sheet"},
        {"CashFlowStatements", "Cash Flow Statement"},
        {"GeneralLedger", "General Ledger"},
        {"GeneralJournal", "General Journal"},
        {"Staff", "Employees"},
        {"TimeActivity", "Daily Time Record"},
        {"Payroll", "Payroll"},
        {"Company", "Company"},
        {"Accounts", "The chart of accounts"},
        {"AccountingYears", "Accounting Years"},
        {"OpeningBalance", "Opening Balance"},
        {"Tax", "Taxes"},
        {"VatCodes", "Vat Codes"},
        {"PaymentMethods", "Payment Methods"},
        {"Currency", "Currencies"},
        {"Unit", "Units"},
        {"Country", "Countries"},
        {"ProductGroup", "Product Groups"},
        {"NumberSequence", "Number Sequence"},
        {"Department", "Departments"},
        {"Location", "Locations"},
        {"WithHoldingTax", "Withholding Tax"},
        {"ExtendedWhTax", "Exp. Withholding Taxes"},
        {"PhilHealth", "PhilHealth"},
        {"SSContribution", "SSS Contribution"},
        {"PhPagIbig", "Pag-IBIG"},
        {"Deduction", "Deductions"},
        {"Deminimis", "Deminimis"},
        {"IncomeTax", "Personal Income Tax"},
        {"OvertimeRates", "Pay Rates"},
        {"TimeAttendance", "Time and Attendance"},
        {"CashRegisters", "Cash Registers"},
        {"BankAccounts", "Bank Accounts"},
        {"Settlements", "Settlements"},
        {"TemplateBuilder", "Template Builder"},
        {"Warehouses", "Warehouses"},
        {"Waybill", "Waybills"},
        {"ExpenseReport", "Expense Reports"},
        {"InventoryReport", "Inventory Report"},
        {"InventoryMovement", "Inventory Movement"},
        {"CostOfGoodsSold", "Cost of Goods Sold"},
        {"Vatreturns", "VAT Returns"},
        {"Stats", "Statistics"},
        {"Reports", "Tax Forms"},
    };
}

}  // namespace tolva::access
