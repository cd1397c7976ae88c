// The role-to-module maps: which modules the accounting and payroll roles
// cover. Each maps a lower-case module name (the first path segment, or the
// second after /reports) to whether the module is reserved to the
// administrator roles. Fixed at build time; only read.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tolva::models {

using ModuleMap = std::map<std::string, bool, std::less<>>;

const ModuleMap& SystemModules();
const ModuleMap& AccountingModules();
const ModuleMap& PayrollModules();

// The accounting map for "accounting", the payroll map for "payroll", the
// system map for any other name, each joined with every entry of the system
// map. The unions are built once.
const ModuleMap& GetModules(std::string_view family);

struct ModuleMatch {
    bool present = false;
    bool admin_only = false;  // false when absent
};
ModuleMatch ContainsModule(const ModuleMap& modules, std::string_view name);

}  // namespace tolva::models
