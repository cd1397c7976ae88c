// Rights over every route the router serves, from one table of route
// families: a caller without the right and without a role is refused every
// route (V, A, E and D); where a handler checks the right itself, a caller
// whose role admits the route is still refused without the right; an
// unknown id gets its text. A family the table does not name fails the test,
// so that a new service cannot be left out.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/access/entities.h"
#include "api/http/router.h"
#include "tests/ledger/ledger_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// Routes the role check lets through (login, accounts on this machine, the
// menu, notifications).
constexpr std::string_view kOpenRoutes[] = {
    "/",
    "/authentication",
    "/authentication/reset",
    "/certificate/list",
    "/certificate/validate",
    "/certificate/update",
    "/certificate/remove",
    "/appmenu",
    "/notifications",
    "/base/versioninfo",
};

// A request whose right the handler checks, by the letter it asks for.
struct Checked {
    // The letter is stated for each request because it doesn't always follow from the method: GET
    // /accounts/unarchive/{id} asks for E, and the confirm and unconfirm routes ask for C and U.
    // The path may carry a query string, which Fill copies unchanged.
    std::string_view letter, method, path;  // path: "{id}" is the made record's id
};

// An unknown id and the text it is answered with.
struct Missing {
    // The path is sent exactly as written, without Fill, so it holds the unknown id itself. An
    // empty text means that the request is expected to succeed.
    std::string_view method, path, text;
};

// One row of the table that three of the tests share. The route walk uses segment and body, the
// handler test uses role, body and checked, and the unknown id test uses body and missing. A list
// left empty takes the family out of that test only.
struct Family {
    // Has to equal what access::ModuleOfPath gives for the route's pattern. That isn't always the
    // start of the path: routes below /reports have rows of their own, such as confirm, output and
    // list.
    std::string_view segment;  // first path segment
    // Read only for families with checked requests, so it may stay empty where that list is empty.
    std::string_view role;     // a role that admits the family's routes
    // Written as {} in the table it is a null value, not an empty object, and Make takes null as
    // the sign that there is nothing to create.
    json body;                 // a valid record (creates and updates)
    std::vector<Checked> checked;
    std::vector<Missing> missing;
};

// The answer when the role lets the caller through but the rights text doesn't name the entity at
// all.
constexpr std::string_view kNotAllowed = "Access is not allowed";
// The answer when the rights text names the entity but lacks the letter asked for.
constexpr std::string_view kDenied = "Access is denied. Please check user rights";
// The answer of the role check, which comes before any handler: a caller without a role and
// without the right gets this text and neither of the two above.
constexpr std::string_view kUnauthorized = "Unauthorized access";

// A pattern as a path: each {name:regex} takes a value of its kind.
std::string Fill(std::string_view pattern, int64_t id) {
    // With id 7, "/accounts/{id:[0-9]+}" becomes "/accounts/7". Text outside the braces is copied
    // character by character, so a path without variables comes back as it was.
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '{') {
            out += pattern[i];
            continue;
        }
        // Each '{' needs its '}', because the loop goes on from the position found here. The regex
        // part must hold no '}' of its own, or the variable would end too early.
        size_t end = pattern.find('}', i);
        std::string_view var = pattern.substr(i + 1, end - i - 1);
        // Cuts "id:[0-9]+" down to "id". Without a colon find gives npos, and substr then keeps
        // the whole name.
        var = var.substr(0, var.find(':'));
        // Named kinds get a word that fits them. Any other variable falls through to "1", which
        // does for numbers such as a year or a month. A route whose regex refuses "1" needs a
        // branch of its own here, or the request wouldn't reach it.
        if (var == "id")
            out += std::to_string(id);
        else if (var == "class")
            out += "INVOICE";
        else if (var == "name")
            out += "theme";
        else if (var == "type")
            out += "invoice";
        else if (var == "listtype")
            out += "all";
        else
            out += "1";
        // Moves to the closing brace, and the loop's ++i then steps past it.
        i = end;
    }
    return out;
}

// Compares whole patterns, not beginnings. The entry "/" therefore opens the root alone, and a
// certificate route that isn't listed is still tested for refusal.
bool IsOpen(std::string_view pattern) {
    for (auto p : kOpenRoutes)
        if (p == pattern) return true;
    return false;
}

// Goes by the method alone and serves to tally which kinds of route were tried. It isn't the
// letter a handler asks for: a GET that changes something counts as V here, while its row in the
// table may say E, C or U. Methods other than the three named also count as V.
std::string_view LetterOf(std::string_view method) {
    if (method == "POST") return "A";
    if (method == "PUT") return "E";
    if (method == "DELETE") return "D";
    return "V";
}

// Holds the table of families and the helpers that turn its rows into requests. SetUp builds the
// table anew for each test, because one of its bodies names a record in that test's own database.
class RightsTest : public LedgerTest {
  protected:
    void SetUp() override {
        LedgerTest::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so control comes back here.
        // Building the table runs SQL and needs the open database, hence the early return.
        if (HasFatalFailure()) return;
        families_ = Families();
    }

    // The rights texts below never name this entity.
    static constexpr const char* kOtherRights = R"({"Unserved":"VXAXEXDX"})";

    // Inserts a staff row as a side effect, so it has to run after the base SetUp and once per
    // test. The bodies used by several families, or needing a word of explanation, are made first
    // and the table follows.
    std::vector<Family> Families() {
        // The year covers the whole of 2024, the year in which the period, attendance and expense
        // report bodies below are dated too.
        const json year = {{"start_date", "2024-01-01"}, {"end_date", "2024-12-31"}, {"active", 1}};
        // A range with both its numbers and its dates filled in, so that the create in Make is
        // accepted.
        const json sequence = {{"name", "Rights"},
                               {"number_start", 1},
                               {"number_end", 100},
                               {"start_date", "2024-01-01"},
                               {"end_date", "2024-12-31"}};
        // A means of payment; references below 0 are taken without a look-up.
        const json means = {
            {"name", "Rights"}, {"account_id", -1}, {"paymentmethod_id", -1}, {"currency_id", -1}};
        // An attendance record names a stored employee.
        Sql("INSERT INTO staffs (first_name, last_name) VALUES ('Rights', 'Staff')");
        // max(id) picks the staff row inserted just above. A fixed id would tie the test to how
        // many employees the fixture happens to store.
        const json attendance = {{"staff_id", SqlInt("SELECT max(id) FROM staffs")},
                                 {"date", "2024-01-02"},
                                 {"custom_type", "ABSENT"},
                                 {"hours", 8}};
        // Each row reads: segment, role, body, checked requests, unknown ids. To add a service,
        // give it a row here, even with the last lists empty, or the route walk fails. List every
        // right its handlers check themselves, with a role that admits the route, and the exact
        // answers for an unknown id. The id 999999 lies far above those the tests create. Texts
        // are compared letter for letter, so they have to follow the API's own wording, whatever
        // its spelling.
        return {
            {"accounts",
             "accountingadmin",
             {{"name", "Rights"}, {"code", "7000"}, {"type", "BSL"}},
             {{"A", "POST", "/accounts"},
              {"E", "PUT", "/accounts/{id}"},
              {"E", "GET", "/accounts/unarchive/{id}"},
              {"D", "DELETE", "/accounts/{id}"}},
             {{"GET", "/accounts/999999", "Account not found"},
              {"PUT", "/accounts/999999", "record not found"},
              {"GET", "/accounts/unarchive/999999", "Account is invalid"},
              {"DELETE", "/accounts/999999", "Account is invalid"}}},
            {"defaultaccounts",
             "",
             {},
             {},
             {{"GET", "/defaultaccounts/class/SALE", "Default account not found"}}},
            {"accountingyears",
             "accountingadmin",
             year,
             {{"A", "POST", "/accountingyears"},
              {"E", "PUT", "/accountingyears/{id}"},
              {"D", "DELETE", "/accountingyears/{id}"}},
             {{"GET", "/accountingyears/999999", "record not found"},
              {"DELETE", "/accountingyears/999999", "record not found"}}},
            {"periods",
             "systemadmin",
             {{"label", "Q1"}, {"date", "2024-03-31"}},
             {{"E", "PUT", "/periods/{id}"},
              {"E", "GET", "/periods/open/{id}"},
              {"E", "GET", "/periods/close/{id}"}},
             {{"PUT", "/periods/999999", "record not found"},
              {"GET", "/periods/close/999999", "Period not found"},
              {"DELETE", "/periods/999999", "record not found"}}},
            {"journalentries",
             "",
             {},
             {},
             {{"GET", "/journalentries/999999", "record not found"},
              {"PUT", "/journalentries/confirm/999999", "record not found"},
              {"PUT", "/journalentries/unconfirm/999999", "record not found"},
              {"DELETE", "/journalentries/999999", "record not found"}}},
            {"journalentrytpl",
             "",
             {},
             {},
             {{"GET", "/journalentrytpl/999999", "Journal entry template not found"},
              {"DELETE", "/journalentrytpl/999999", ""}}},  // deleting nothing succeeds
            {"openingbalance",
             "accountingadmin",
             {{"date", "2024-01-01"}, {"accounts", json::array()}},
             {{"A", "POST", "/openingbalance"}},
             {}},
            {"currencies",
             "accountingadmin",
             {{"name", "Euro"}, {"code", "EUR"}, {"rate", 1}},
             {{"A", "POST", "/currencies"},
              {"E", "PUT", "/currencies/{id}"},
              {"D", "DELETE", "/currencies/{id}"}},
             {{"GET", "/currencies/999999", "Currency not found"},
              {"PUT", "/currencies/999999", "record not found"},
              {"DELETE", "/currencies/999999", "record not found"}}},
            {"countries",
             "accountingadmin",
             {{"name", "Xland"}, {"code", "XL"}},
             {{"A", "POST", "/countries"},
              {"A", "GET", "/countries/default"},
              {"E", "PUT", "/countries/{id}"},
              {"D", "DELETE", "/countries/{id}"}},
             {{"GET", "/countries/999999", "record not found"},
              {"PUT", "/countries/999999", "record not found"},
              {"DELETE", "/countries/999999", "record not found"}}},
            {"company", "systemadmin", {{"name", "Acme"}}, {{"E", "POST", "/company"}}, {}},
            {"configuration", "", {}, {}, {{"GET", "/configuration/nothing", "record not found"}}},
            {"numbersequence",
             "accountingadmin",
             sequence,
             {{"A", "POST", "/numbersequence"},
              {"E", "PUT", "/numbersequence/{id}"},
              {"D", "DELETE", "/numbersequence/{id}"}},
             {{"GET", "/numbersequence/999999", "record not found"},
              {"DELETE", "/numbersequence/999999", "record not found"}}},
            {"users",
             "systemadmin",
             {{"username", "renamed"}},
             {{"V", "GET", "/users/{id}"}, {"E", "PUT", "/users/{id}"}, {"D", "DELETE", "/users/{id}"}},
             {{"GET", "/users/999999", "record not found"}, {"DELETE", "/users/999999", "record not found"}}},
            {"userroles", "", {}, {}, {}},
            {"userrights", "", {}, {}, {}},
            {"balancesheet", "", {}, {}, {}},
            {"incomestatement", "", {}, {}, {}},
            {"incomestatements", "", {}, {}, {}},
            {"cashflowstatements", "", {}, {}, {}},
            {"trialbalance", "", {}, {}, {}},
            {"vatreturns", "accountingadmin", {}, {{"V", "GET", "/vatreturns"}}, {}},
            {"vat-declaration", "systemadmin", {}, {{"V", "GET", "/reports/vat-declaration/2024/3"}}, {}},
            {"stats", "systemadmin", {}, {{"V", "GET", "/stats"}}, {}},
            // The tax forms: /reports itself and the routes below it.
            {"reports",
             "systemadmin",
             {},
             {{"A", "GET", "/reports?name=BIR1604CALPHALIST&year=2023"}},
             {{"DELETE", "/reports/999999", "record not found"},
              {"GET", "/reports?name=X", "Unknown report"}}},
            {"confirm", "systemadmin", {}, {}, {{"DELETE", "/reports/confirm/999999", "record not found"}}},
            {"confirm-multiple", "systemadmin", {}, {{"C", "GET", "/reports/confirm-multiple/1"}}, {}},
            {"output",
             "systemadmin",
             {},
             {{"V", "GET", "/reports/output/{id}"}},
             {{"GET", "/reports/output/999999", "record not found"}}},
            {"payment", "systemadmin", {}, {{"E", "POST", "/reports/payment/{id}"}}, {}},
            {"list", "systemadmin", {}, {{"V", "GET", "/reports/list/all"}}, {}},
            {"BIR1601C", "systemadmin", {}, {{"V", "GET", "/reports/BIR1601C/2023/5"}}, {}},
            {"generalledger", "systemviewer", {}, {{"V", "GET", "/generalledger"}}, {}},
            {"generaljournal", "systemviewer", {}, {{"V", "GET", "/generaljournal"}}, {}},
            {"calculator", "", {}, {}, {}},
            {"filemanager", "", {}, {}, {}},
            {"signature", "", {}, {}, {}},
            {"certificate", "", {}, {}, {}},  // verifyaccount; the others are open
            {"base", "", {}, {}, {}},         // install; the version check is open
            {"app-update", "", {}, {}, {}},   // the self-update; the handler also wants an administrator
            {"dbupload", "", {}, {}, {}},     // the backup upload
            {"db", "", {}, {}, {}},           // the backup list and restore (administrators only)
            {"customers",
             "",
             {{"name", "Rights"}},
             {},
             {{"GET", "/customers/999999", "record not found"},
              {"PUT", "/customers/999999", "record not found"},
              {"DELETE", "/customers/999999", "record not found"}}},
            {"vendors", "", {}, {}, {{"GET", "/vendors/999999", "record not found"}}},
            {"contact", "", {}, {}, {}},
            {"taxes", "accountingadmin", {}, {}, {{"GET", "/taxes/999999", "Tax not found"}}},
            {"vatcodes",
             "accountingadmin",
             {},
             {{"A", "GET", "/vatcodes/default"}},
             {{"GET", "/vatcodes/999999", "record not found"}}},
            {"units",
             "accountingadmin",
             {{"name", "box"}, {"plural", "boxes"}},
             {{"A", "POST", "/units"},
              {"A", "GET", "/units/default"},
              {"E", "PUT", "/units/{id}"},
              {"D", "DELETE", "/units/{id}"}},
             {{"GET", "/units/999999", "record not found"}}},
            {"productgroup",
             "accountingadmin",
             {{"name", "Rights"}},
             {{"A", "POST", "/productgroup"},
              {"E", "PUT", "/productgroup/{id}"},
              {"D", "DELETE", "/productgroup/{id}"}},
             {{"GET", "/productgroup/999999", "Product group not found"}}},
            {"templatebuilder", "", {}, {}, {}},
            {"items",
             "",
             {},
             {},
             {{"GET", "/items/999999", "record not found"}, {"DELETE", "/items/999999", "record not found"}}},
            {"item", "", {}, {}, {}},
            {"fixedassets",
             "accountingadmin",
             {},
             {},
             {{"GET", "/fixedassets/999999", "Fixed asset not found"},
              {"DELETE", "/fixedassets/999999", "record not found"}}},
            {"staff",
             "systemadmin",
             {{"firstname", "Ana"}, {"lastname", "Cruz"}, {"hired_date", "2024-01-01"}, {"salary_type", "M"}},
             {},
             {{"GET", "/staff/999999", "record not found"}, {"DELETE", "/staff/999999", "record not found"}}},
            {"department",
             "systemadmin",
             {{"name", "Rights"}},
             {{"A", "POST", "/department"},
              {"E", "PUT", "/department/{id}"},
              {"D", "DELETE", "/department/{id}"}},
             {{"GET", "/department/999999", "Department not found"},
              {"DELETE", "/department/999999", "record not found"}}},
            {"location",
             "systemadmin",
             {{"name", "Rights"}},
             {{"A", "POST", "/location"}, {"E", "PUT", "/location/{id}"}, {"D", "DELETE", "/location/{id}"}},
             {{"GET", "/location/999999", "record not found"},
              {"DELETE", "/location/999999", "record not found"}}},
            {"deminimisgroups",
             "systemadmin",
             {{"name", "Rights"}, {"type", "M"}},
             {{"A", "POST", "/deminimisgroups"},
              {"E", "PUT", "/deminimisgroups/{id}"},
              {"D", "DELETE", "/deminimisgroups/{id}"}},
             {{"GET", "/deminimisgroups/999999", "Deminimis group not found"},
              {"PUT", "/deminimisgroups/999999", "De minimis not found"},
              {"DELETE", "/deminimisgroups/999999", "Unknown de minimis"}}},
            {"deduction",
             "payrolladmin",
             {{"name", "Rights"}},
             {{"A", "POST", "/deduction"},
              {"E", "PUT", "/deduction/{id}"},
              {"D", "DELETE", "/deduction/{id}"}},
             {{"GET", "/deduction/999999", "Deduction not found"},
              {"DELETE", "/deduction/999999", "record not found"}}},
            {"employeededuction",
             "payrolladmin",
             {},
             {},
             {{"GET", "/employeededuction/999999", "Employee deduction not found"},
              {"DELETE", "/employeededuction/999999", "record not found"}}},
            {"payroll",
             "payrolladmin",
             {{"date_start", "2024-03-01"}, {"date_end", "2024-03-15"}, {"employees", {1}}},
             {{"C", "GET", "/payroll/confirm/{id}?month_covered=3"}, {"U", "GET", "/payroll/unconfirm/{id}"}},
             {{"GET", "/payroll/999999", "Payroll not found"},
              {"GET", "/payroll/confirm/999999?month_covered=3", "Payroll not found"},
              {"GET", "/payroll/unconfirm/999999", "record not found"},
              {"DELETE", "/payroll/999999", "record not found"},
              {"GET", "/payroll/xlsx/999999", "record not found"},
              {"GET", "/payroll/export/999999", "Payroll(s) not found"}}},
            {"overtimerates",
             "systemadmin",
             {{"name", "Rights"}, {"rate", 150}, {"type", "ot"}},
             {{"A", "POST", "/overtimerates"},
              {"A", "GET", "/overtimerates/default"},
              {"E", "PUT", "/overtimerates/{id}"},
              {"D", "DELETE", "/overtimerates/{id}"}},
             {{"GET", "/overtimerates/999999", "Overtime rate not found"},
              {"DELETE", "/overtimerates/999999", "record not found"}}},
            {"ssc",
             "systemadmin",
             {{"range_start", 0}, {"range_end", 100}},
             {{"A", "POST", "/ssc"},
              {"A", "GET", "/ssc/default"},
              {"E", "PUT", "/ssc/{id}"},
              {"D", "DELETE", "/ssc/{id}"}},
             {{"GET", "/ssc/999999", "SS contribution not found"},
              {"DELETE", "/ssc/999999", "record not found"}}},
            {"ph_philhealth",
             "systemadmin",
             {{"range_start", 0}, {"range_end", 100}, {"percentage", 4}},
             {{"A", "POST", "/ph_philhealth"},
              {"A", "GET", "/ph_philhealth/default"},
              {"E", "PUT", "/ph_philhealth/{id}"},
              {"D", "DELETE", "/ph_philhealth/{id}"}},
             {{"GET", "/ph_philhealth/999999", "PhilHealth not found"},
              {"DELETE", "/ph_philhealth/999999", "record not found"}}},
            {"phpagibig",
             "systemadmin",
             {{"range_start", 0}, {"range_end", 100}},
             {{"A", "POST", "/phpagibig"},
              {"A", "GET", "/phpagibig/default"},
              {"E", "PUT", "/phpagibig/{id}"},
              {"D", "DELETE", "/phpagibig/{id}"}},
             {{"GET", "/phpagibig/999999", "PagIbig not found"},
              {"DELETE", "/phpagibig/999999", "record not found"}}},
            {"withholdingtax",
             "systemadmin",
             {{"range_start", 0}, {"range_end", 100}, {"type", "M"}},
             {{"A", "POST", "/withholdingtax"},
              {"A", "GET", "/withholdingtax/default"},
              {"E", "PUT", "/withholdingtax/{id}"},
              {"D", "DELETE", "/withholdingtax/{id}"}},
             {{"GET", "/withholdingtax/999999", "Withhlding tax not found"},
              {"DELETE", "/withholdingtax/999999", "record not found"}}},
            {"sspayment", "systemadmin", {}, {}, {}},
            {"PH-BIR-1601C", "systemadmin", {}, {{"A", "GET", "/reports/PH-BIR-1601C/2024/3"}}, {}},
            {"incometax",
             "systemadmin",
             {{"range_start", 0}, {"range_end", 100}},
             {{"A", "POST", "/incometax"},
              {"A", "GET", "/incometax/default"},
              {"E", "PUT", "/incometax/{id}"},
              {"D", "DELETE", "/incometax/{id}"}},
             {{"GET", "/incometax/999999", "Income tax not found"},
              {"DELETE", "/incometax/999999", "record not found"}}},
            {"warehouses",
             "accountingadmin",
             {{"name", "Rights"}},
             {{"A", "POST", "/warehouses"},
              {"E", "PUT", "/warehouses/{id}"},
              {"D", "DELETE", "/warehouses/{id}"}},
             {{"GET", "/warehouses/999999", "record not found"},
              {"PUT", "/warehouses/999999", "record not found"},
              {"DELETE", "/warehouses/999999", "record not found"}}},
            {"waybills",
             "systemadmin",
             {},
             {{"A", "POST", "/waybills"}},
             {{"GET", "/waybills/999999", "Waybill not found"},
              {"DELETE", "/waybills/999999", "Waybill not found"},
              {"PUT", "/waybills/unconfirm/999999", "Waybill not found. record not found"}}},
            {"stocktaking",
             "",
             {},
             {},
             {{"GET", "/stocktaking/999999", "record not found"},
              {"GET", "/stocktaking/confirm/999999", "record not found"},
              {"DELETE", "/stocktaking/999999", "record not found"}}},
            {"inventoryreport", "systemviewer", {}, {{"V", "GET", "/inventoryreport"}}, {}},
            {"inventorymovement", "systemviewer", {}, {{"V", "GET", "/inventorymovement"}}, {}},
            {"costofgoods", "systemviewer", {}, {{"V", "GET", "/costofgoods"}}, {}},
            {"invoices",
             "",
             {},
             {},
             {{"GET", "/invoices/999999", "record not found"},
              {"PUT", "/invoices/open/999999", "Invoice not found"},
              {"PUT", "/invoices/unconfirm/999999", "Invoice not found. record not found"},
              {"DELETE", "/invoices/999999", "record not found"}}},
            {"salesreceipt",
             "",
             {},
             {},
             {{"GET", "/salesreceipt/999999", "Sales receipt not found"},
              {"PUT", "/salesreceipt/999999", "Sales receipt not found"},
              {"PUT", "/salesreceipt/confirm/999999", "Sales receipt not found"},
              {"DELETE", "/salesreceipt/999999", "Sales receipt not found"}}},
            {"paymentmethods",
             "accountingadmin",
             {{"description", "Rights"}, {"is_cash", 0}},
             {{"A", "POST", "/paymentmethods"},
              {"E", "PUT", "/paymentmethods/{id}"},
              {"D", "DELETE", "/paymentmethods/{id}"}},
             {{"GET", "/paymentmethods/999999", "Payment method not found"},
              {"PUT", "/paymentmethods/999999", "record not found"},
              {"DELETE", "/paymentmethods/999999", "record not found"}}},
            {"bankaccounts",
             "accountingadmin",
             means,
             {{"A", "POST", "/bankaccounts"},
              {"E", "PUT", "/bankaccounts/{id}"},
              {"D", "DELETE", "/bankaccounts/{id}"}},
             {{"GET", "/bankaccounts/999999", "Bank account not found"},
              {"DELETE", "/bankaccounts/999999", "record not found"}}},
            {"cashregisters",
             "accountingadmin",
             means,
             {{"A", "POST", "/cashregisters"},
              {"E", "PUT", "/cashregisters/{id}"},
              {"D", "DELETE", "/cashregisters/{id}"}},
             {{"GET", "/cashregisters/999999", "Cash register not found"},
              {"DELETE", "/cashregisters/999999", "record not found"}}},
            {"settlements",
             "accountingadmin",
             means,
             {{"A", "POST", "/settlements"},
              {"E", "PUT", "/settlements/{id}"},
              {"D", "DELETE", "/settlements/{id}"}},
             {{"GET", "/settlements/999999", "Settlement account not found"},
              {"DELETE", "/settlements/999999", "record not found"}}},
            {"expensereports",
             "systemadmin",
             // Ids below 0 are taken without a look-up.
             {{"number", "R-1"},
              {"staff_id", -1},
              {"date", "2024-01-01"},
              {"rows", json::array({{{"vendor_id", -1}, {"account_id", -1}, {"tax_id", -1}, {"price", 1}}})}},
             {{"C", "GET", "/expensereports/confirm/{id}"}, {"U", "PUT", "/expensereports/unconfirm/{id}"}},
             {{"GET", "/expensereports/999999", "record not found"},
              {"PUT", "/expensereports/999999", "Expense report not found. record not found"},
              {"PUT", "/expensereports/unconfirm/999999", "record not found"},
              {"DELETE", "/expensereports/999999", "record not found"}}},
            {"exwithholdingtax",
             "systemadmin",
             {},
             {{"A", "GET", "/exwithholdingtax/default"}},
             {{"GET", "/exwithholdingtax/999999", "Extended withholding tax not found"}}},
            {"purchaseinvoices",
             "",
             {},
             {},
             {{"GET", "/purchaseinvoices/999999", "Purchase invoice not found"},
              {"PUT", "/purchaseinvoices/999999", "Purchase invoice not found"},
              {"PUT", "/purchaseinvoices/open/999999", "Purchase invoice not found"},
              {"PUT", "/purchaseinvoices/unconfirm/999999", "Purchase invoice not found"},
              {"DELETE", "/purchaseinvoices/999999", "Purchase invoice not found"}}},
            {"payments",
             "",
             {},
             {},
             {{"GET", "/payments/999999", "record not found"},
              {"PUT", "/payments/999999", "record not found"},
              {"DELETE", "/payments/999999", "record not found"},
              {"PUT", "/payments/confirm/999999", "record not found"},
              {"PUT", "/payments/confirm/invoice/999999", "Invoice not found"},
              {"PUT", "/payments/confirm/purchaseinvoice/999999", "Purchase invoice not found"}}},
            {"calendar",
             "",
             {},
             {},
             {{"GET", "/calendar/999999", "record not found"},
              {"DELETE", "/calendar/999999", "record not found"}}},
            {"absences",
             "",
             {},
             {},
             {{"GET", "/absences/999999", "record not found"},
              {"PUT", "/absences/999999", "Absence not found"},
              {"DELETE", "/absences/999999", "Unknown absence or tardy"}}},
            {"deminimis",
             "",
             {},
             {},
             {{"GET", "/deminimis/999999", "Deminimis not found"},
              {"DELETE", "/deminimis/999999", "Unknown de minimis"}}},
            {"timeactivity",
             "payrolladmin",
             {},
             // The payroll preview stores month rates under a GET.
             {{"E", "GET", "/timeactivity/2024-01-01/2024-01-31"}},
             {{"GET", "/timeactivity/999999", "Time activity not found"},
              {"DELETE", "/timeactivity/999999", "record not found"}}},
            {"timeattendance",
             "systemadmin",
             attendance,
             {{"A", "POST", "/timeattendance"},
              {"E", "PUT", "/timeattendance/{id}"},
              {"D", "DELETE", "/timeattendance/{id}"},
              {"C", "GET", "/timeattendance/confirm/{id}"},
              {"U", "GET", "/timeattendance/reject/{id}"}},
             {{"GET", "/timeattendance/999999", "Record not found"},
              {"GET", "/timeattendance/confirm/999999", "Record not found"},
              {"PUT", "/timeattendance/999999", "Time activity not found"},
              {"DELETE", "/timeattendance/999999", "record not found"}}},
        };
    }

    // Gives a pointer into families_, valid as long as the vector isn't changed, and null for a
    // segment without a row. The first match wins, so a second row with the same segment would
    // never be found here.
    const Family* FamilyOf(std::string_view segment) const {
        for (const auto& f : families_)
            if (f.segment == segment) return &f;
        // The caller has to test for null. The route walk turns it into the failure that reports a
        // family without a row.
        return nullptr;
    }

    // A stored record of the family as the administrator makes it; its id.
    int64_t Make(const Family& f) {
        // The table's body for users only holds a new name, which suits an update but not the
        // making of a user, so the fixture creates one directly.
        if (f.segment == "users") return AddUser("other", 0);
        // Same name, code and type as the body in the table. The fixture's helper is used because
        // it returns the new account's id, found by its code.
        if (f.segment == "accounts") return CreateAccount("Rights", "7000", "BSL");
        // Nothing is stored in these cases, and 1 only fills the place of an id. The company and
        // openingbalance requests have no {id} in their paths. A few families without a body do,
        // such as /reports/output/{id}; there the refusal is expected whether or not a record 1
        // exists.
        if (f.body.is_null() || f.segment == "company" || f.segment == "openingbalance") return 1;
        // Goes through the API and not through SQL, so the record is one that the service itself
        // accepts. This needs the family's POST route to be "/" plus the segment.
        auto a = Post("/" + std::string(f.segment), f.body);
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. The test goes on after a failure, and the answer's body shows why the
        // create was refused.
        EXPECT_EQ(a.api_status(), 0) << f.segment << ": " << a.body;
        // A result object without an id gives 0.
        return a.result().value("id", int64_t{0});
    }

    // The one way in which the table's rows become requests. An empty token would make Call act as
    // the administrator, so a test of refusals must pass the token of its user.
    Answer Send(std::string_view method, const std::string& path, const json& body,
                const std::string& token) {
        // GET and DELETE go out with an empty body, so a family's record can be handed over for
        // every method without a check by the caller.
        bool with_body = method == "POST" || method == "PUT";
        // A null record is sent as the text null in a POST or PUT, not as an empty body.
        return Call(std::string(method), path, with_body ? body.dump() : "", token);
    }

    // Filled in SetUp and only read afterwards, which keeps the pointers from FamilyOf valid.
    std::vector<Family> families_;
    // Counts the users made by the handler test, so that each gets a name of its own.
    int users_ = 0;
};

// Walks the routes the router really holds and not a list kept by hand, so a route added later is
// tested without any change here. The loop afterwards turns the question round and finds table
// rows that no route uses any more.
TEST_F(RightsTest, EveryRouteRefusesACallerWithoutTheRightAndWithoutARole) {
    // One user serves for every route. Its rights text isn't empty but names an entity that no
    // route belongs to, so holding letters for something else is shown to be of no help.
    std::string token = TokenFor(AddUser("nobody", 0, kOtherRights), "nobody");
    std::set<std::string> letters;  // "segment letter" of every route tried
    for (const auto& route : api().api().router().routes()) {
        if (IsOpen(route.pattern)) continue;
        // Taken from the pattern before it is filled in, so a value put in for a variable can't
        // influence the family.
        std::string segment(access::ModuleOfPath(route.pattern));
        const Family* f = FamilyOf(segment);
        // ASSERT, because f is dereferenced just below. It also ends the walk at the first route
        // without a row, so several missing families show up one run at a time.
        ASSERT_NE(f, nullptr) << route.pattern << ": a route family the rights table does not name";
        // Record 1 need not exist: the refusal has to come before any look-up, and a "not found"
        // text here would show that the request got too far.
        std::string path = Fill(route.pattern, 1);
        auto a = Send(route.method, path, f->body, token);
        EXPECT_EQ(a.error_reason(), kUnauthorized) << route.method << " " << path;
        // A POST route of accounts adds "accounts A". The space marks the end of the segment: the
        // search for "item " below isn't satisfied by "items V", so the item family needs a route
        // of its own.
        letters.insert(segment + " " + std::string(LetterOf(route.method)));
    }
    // Every family of the table is served, and the four letters were tried.
    for (const auto& f : families_)
        EXPECT_TRUE(
            std::any_of(letters.begin(), letters.end(),
                        [&](const std::string& l) { return l.starts_with(std::string(f.segment) + " "); }))
            << f.segment << " names no route";
    // Guards against a walk that tried too little. If the router gave no routes, or none of one
    // kind, the loop above would pass without having tested that kind.
    for (const char* letter : {"V", "A", "E", "D"})
        EXPECT_TRUE(std::any_of(letters.begin(), letters.end(), [&](const std::string& l) {
            // Looks for the letter after the space, at the end, so the segment itself can't supply
            // it.
            return l.ends_with(std::string(" ") + letter);
        })) << letter;
}

// The role check is passed on purpose, by a user who has the family's role, so that the answer can
// only come from the handler's own check. Each request is tried twice: with rights that don't name
// the entity, and with rights that name it but lack the one letter.
TEST_F(RightsTest, HandlersAskTheRightOfTheirEntityWhateverTheRole) {
    for (const auto& f : families_) {
        // Also keeps the empty role of such families from being given to a user.
        if (f.checked.empty()) continue;
        SCOPED_TRACE(std::string(f.segment));
        // Asks the access code for the entity's name, so the rights text below uses the spelling
        // the application works with and the table need not repeat it.
        std::string entity = access::EntityOfPath("/" + std::string(f.segment));
        // One record serves all of the family's requests. This works because each of them is
        // expected to be refused: the DELETE leaves the record in place for whatever follows.
        int64_t id = Make(f);
        // A user of the family's role with the given rights.
        auto user = [&](const std::string& rights) {
            // A new user for each rights text, as user1, user2 and so on. The counter belongs to
            // the fixture and not to the loop, so names don't repeat from one family to the next.
            std::string name = "user" + std::to_string(++users_);
            return TokenFor(AddUser(name, 0, rights, {std::string(f.role)}), name);
        };
        // Rights that do not name the entity; rights that name it with every
        // letter but the one asked for.
        std::string stranger = user(kOtherRights);
        // The stranger is made once, outside this loop, because its rights don't depend on the
        // letter. The second user does depend on it and is made anew for each request.
        for (const auto& c : f.checked) {
            std::string path = Fill(c.path, id);
            // The text has to be kNotAllowed. kUnauthorized would mean that the role in the table
            // doesn't admit the route, and the handler's check would then not have been reached.
            EXPECT_EQ(Send(c.method, path, f.body, stranger).error_reason(), kNotAllowed)
                << c.method << " " << path;
            // For the letter E this becomes "VXAXDX". For C or U nothing is dropped and it is
            // "VXAXEXDX", which shows that the four common letters together don't include
            // confirming or unconfirming.
            std::string others;
            for (std::string_view l : {"V", "A", "E", "D"})
                if (l != c.letter) others += std::string(l) + "X";
            // The double braces make an object with one key. For a C request of expensereports the
            // text is {"ExpenseReport":"VXAXEXDX"}.
            std::string lacking = user(json{{entity, others}}.dump());
            // The entity is now named, so the refusal has to change from kNotAllowed to kDenied.
            // The two texts together show that the handler looks at the letter and not only at the
            // entity.
            EXPECT_EQ(Send(c.method, path, f.body, lacking).error_reason(), kDenied)
                << c.method << " " << path;
        }
    }
}

// The reports an administrator grants by the rights text alone: the user
// holding the entity's V (and no role) reads the route, a user whose text
// names other entities is refused, and the rights list offers each entity.
TEST_F(RightsTest, ReportsAreGrantedByTheRightsTextAndListed) {
    // The names are written out and not computed, unlike in the test above. A change of the
    // mapping from path to entity, which would make rights texts already stored miss their report,
    // therefore fails here.
    const std::pair<std::string_view, std::string_view> reports[] = {
        {"/expensereports", "ExpenseReport"},
        {"/inventoryreport", "InventoryReport"},
        {"/inventorymovement", "InventoryMovement"},
        {"/costofgoods", "CostOfGoodsSold"},
        {"/vatreturns", "Vatreturns"},
        {"/stats", "Stats"},
    };
    // A single reader holds V for all six entities, and neither user is given a role.
    json granted = json::object();
    for (const auto& [path, entity] : reports) granted[std::string(entity)] = "VX";
    std::string reader = TokenFor(AddUser("reader", 0, granted.dump()), "reader");
    std::string stranger = TokenFor(AddUser("stranger", 0, kOtherRights), "stranger");

    auto listed = Call("GET", "/userrights", "", admin_token_);
    // The list is read just below, so a failed answer ends the test here, with its body shown.
    ASSERT_EQ(listed.api_status(), 0) << listed.body;
    std::set<std::string> names;
    // An entry without a subject adds an empty name, which matches none of the reports, and
    // doesn't throw.
    for (const auto& s : listed.result()) names.insert(s.value("subject", ""));
    for (const auto& [path, entity] : reports) {
        SCOPED_TRACE(std::string(path));
        EXPECT_EQ(access::EntityOfPath(path), entity);
        auto a = Call("GET", std::string(path), "", reader);
        // Only the three rights texts are ruled out. The request carries no parameters, so a
        // report may still answer with some other error, and that doesn't count against the right
        // to read it.
        for (auto refusal : {kUnauthorized, kNotAllowed, kDenied}) EXPECT_NE(a.error_reason(), refusal);
        // Without a role and without the entity the caller is stopped at the role check, so the
        // text is kUnauthorized and not kNotAllowed.
        EXPECT_EQ(Call("GET", std::string(path), "", stranger).error_reason(), kUnauthorized);
        // An entity missing from the list would work when written into the rights text by hand,
        // but an administrator choosing from the list couldn't grant it.
        EXPECT_TRUE(names.count(std::string(entity))) << "the rights list does not offer " << entity;
    }
}

// Runs as the administrator, so that no rights text can stand in the place of the one expected.
TEST_F(RightsTest, UnknownIdsGetTheirText) {
    for (const auto& f : families_) {
        for (const auto& m : f.missing) {
            // A PUT carries the family's valid record where the table has one, so that the missing
            // id and not a faulty body decides the answer. The path goes out as it stands in the
            // table.
            auto a = Send(m.method, std::string(m.path), f.body, admin_token_);
            // Used where deleting an unknown id counts as success, as for /journalentrytpl/999999.
            // Comparing the reason alone would not show that the call succeeded.
            if (m.text.empty()) {
                EXPECT_EQ(a.api_status(), 0) << m.method << " " << m.path << ": " << a.body;
            } else {
                // The whole text is compared, so a change of wording in a service has to be made
                // in the table as well.
                EXPECT_EQ(a.error_reason(), m.text) << m.method << " " << m.path;
            }
        }
    }
}

}  // namespace
}  // namespace tolva::test
