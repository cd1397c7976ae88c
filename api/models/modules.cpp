/*
 * Answers whether a module name belongs to a role family and whether only administrators may use
 * it. The tables are function-local statics: each is built on the first call that needs it and
 * then handed out by const reference, so a lookup copies nothing. A caller picks a table with
 * GetModules and passes it to ContainsModule.
 */
#include "api/models/modules.h"

namespace tolva::models {
namespace {

// Takes its map by value, so the accounting or payroll table it is given stays without the system
// entries. emplace never overwrites: a name already in `m` would keep its own flag.
ModuleMap WithSystem(ModuleMap m) {
    for (const auto& [name, admin_only] : SystemModules()) m.emplace(name, admin_only);
    return m;
}

}  // namespace

const ModuleMap& SystemModules() {
    static const ModuleMap m = {{"company", true}, {"users", false}};
    return m;
}

const ModuleMap& AccountingModules() {
    static const ModuleMap m = {
        {"accountingyears", true},
        {"balancesheet", false},
        {"bankaccounts", false},
        {"cashflowstatements", false},
        {"cashregisters", true},
        {"contacts", false},
        {"countries", false},
        {"currencies", false},
        {"extendedwhtax", false},
        {"fixedassets", false},
        {"incomestatement", false},
        {"invoices", false},
        {"journalentry", false},
        {"numbersequence", false},
        {"openingbalance", false},
        {"paymentmethods", false},
        {"payments", false},
        {"productgroup", false},
        {"item", false},
        {"purchaseinvoices", false},
        {"salesreceipt", false},
        {"settlements", false},
        {"stocktaking", false},
        {"taxes", false},
        {"accounts", false},
        {"trialbalance", false},
        {"units", false},
        {"vatcodes", false},
        {"vatreturns", false},
        {"warehouses", false},
        {"waybill", false},
    };
    return m;
}

const ModuleMap& PayrollModules() {
    static const ModuleMap m = {
        {"absences", false},       {"calendar", false},        {"timeactivity", false}, {"deduction", false},
        {"deminimis", false},      {"department", false},      {"locations", false},    {"phpagibig", false},
        {"overtimerates", false},  {"payroll", false},         {"incometax", false},    {"philhealth", false},
        {"sscontribution", false}, {"time_attendance", false},
    };
    return m;
}

// The comparison is exact, so "Accounting" or an empty family gets just `company` and `users`.
const ModuleMap& GetModules(std::string_view family) {
    static const ModuleMap accounting = WithSystem(AccountingModules());
    static const ModuleMap payroll = WithSystem(PayrollModules());
    if (family == "accounting") return accounting;
    if (family == "payroll") return payroll;
    return SystemModules();
}

// std::less<> lets find take the string_view without building a string. Case counts: "Invoices" is
// absent. Check `present` first, as `admin_only` is false for an unknown name too.
ModuleMatch ContainsModule(const ModuleMap& modules, std::string_view name) {
    auto it = modules.find(name);
    if (it == modules.end()) return {};
    return {true, it->second};
}

}  // namespace tolva::models
