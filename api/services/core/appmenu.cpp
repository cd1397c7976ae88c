/*
 * Builds a menu tree from small helper functions and answers it as JSON. Handler registers the
 * route, and list encodes the result of Tree on the first request, then answers later ones from
 * the stored text. The codec writes one item and reaches the items below it through the SubMenu
 * field, so the nesting of the vectors becomes the nesting of the JSON.
 */
#include "api/services/core/appmenu.h"

#include "api/models/api_result.h"

namespace tolva::json {
// The keys are written by hand and differ from the member names, so a field added to AppMenuItem
// stays out of the answer until it gets a key here.
void Codec<services::AppMenuItem>::write(Writer& w, const services::AppMenuItem& m) {
    w.begin_object();
    w.key("caption");
    w.string(m.Caption);
    w.key("type");
    w.string(m.Type);
    w.key("attribute");
    w.string(m.Attribute);
    w.key("is_disabled");
    w.boolean(m.IsDisabled);
    w.key("submenu");
    // Writing the submenu comes back to this codec for each child. The recursion ends at leaves,
    // whose SubMenu holds no value.
    json::write(w, m.SubMenu);
    w.end_object();
}
}  // namespace tolva::json

namespace tolva::services {

namespace {

// The helpers fill AppMenuItem by position. Caption, Type and Attribute are all strings, so
// reordering them in the struct would still compile and put values under the wrong keys. Example:
// route("New Invoice", "/invoices/add") gives type "route", attribute "/invoices/add" and no
// submenu.
AppMenuItem route(std::string caption, std::string path) {
    return AppMenuItem{std::move(caption), "route", std::move(path), false, std::nullopt};
}
AppMenuItem role(std::string caption, std::string name) {
    return AppMenuItem{std::move(caption), "role", std::move(name), false, std::nullopt};
}
// A separator is a role item with an empty caption, so a reader of the tree must tell it by its
// attribute, not by its type.
AppMenuItem separator() {
    return role("", "separator");
}
// Type and Attribute stay empty here. The submenu holds a value even when items is empty, which
// keeps a top-level entry distinct from a leaf.
AppMenuItem top(std::string caption, std::vector<AppMenuItem> items) {
    return AppMenuItem{std::move(caption), "", "", false, std::move(items)};
}

}  // namespace

std::vector<AppMenuItem> AppMenu::Tree() {
    return {
        top("Tolva", {role("Quit", "quit")}),
        top("File",
            {route("New Journal Entry", "/transactions/add"), separator(),
             route("New Invoice", "/invoices/add"), route("New Purchase Invoice", "/purchaseinvoices/add"),
             route("New Sales Receipt", "/salesreceipts/add"), separator(),
             route("Receive Payment", "/payments/in/add"), route("New Payment", "/payments/out/add"),
             separator(), route("New Customer", "/customers/add"), route("New Vendor", "/vendors/add"),
             separator(), route("New Employee", "/staff/add"),
             route("New Daily Time Record", "/staffactivitys/add"),
             route("New Weekly Activity", "/staffactivitys/add/weekly")}),
        top("Edit", {role("Undo", "undo"), role("Redo", "redo"), separator(), role("Cut", "cut"),
                     role("Copy", "copy"), role("Paste", "paste"), role("Select All", "selectall")}),
        top("Accounting", {route("Journal Entries", "/transactions"), separator(),
                           route("Income Statement", "/reports/incomingStatement"),
                           route("Balance Sheet", "/reports/balancesheet"),
                           route("Cash Flow Statement", "/reports/cashflow"), separator(),
                           route("General Ledger", "/reports/generalledger"),
                           route("General Journal", "/reports/generaljournal"),
                           route("Trial Balance", "/reports/trialbalance")}),
        top("Payroll",
            {route("Employees", "/staff"), separator(), route("Daily Time Records", "/staffactivitys"),
             route("Deductions", "/employee-deductions"), route("Absences & Tardies", "/absences"),
             separator(), route("Payroll Register", "/payroll")}),
        top("Reports", {route("Accounting Reports", "/accounting-reports"),
                        route("Payroll Reports", "/payroll-reports")}),
        top("Help", {route("Tolva Help", "/help"), route("Check for Updates", "/update"), separator(),
                     role("Toggle Developer Tools", "toggledevtools")}),
    };
}

void AppMenu::Handler(api::Router& r) {
    // The lambda keeps this, so the AppMenu object must live as long as the router can call the
    // route.
    r.get_reading("/appmenu", [this](api::Request& req, api::Response& res) { list(req, res); });
}

// Goes out with status 0 and no signature. The tree is fixed, so its text is
// made once.
void AppMenu::list(api::Request&, api::Response& res) const {
    // The static is set once, even when first requests arrive together. If encoding fails, the
    // text "null" is kept and answered until the process ends.
    static const std::string text = json::encode(Tree()).value_or("null");
    models::APIResult out;
    out.Result = text;
    out.ReturnResult(res);
}

}  // namespace tolva::services
