// The JSON objects of a payroll line that map names to amounts (its
// `deductions` by deduction type name, its `grouped_deminimises` by de
// minimis group name), read back from their stored text.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tolva::payroll {

// The numbers of a JSON object by key; text that is not an object gives
// nothing, and members that are not numbers are passed over.
std::map<std::string, double> ReadNameAmounts(std::string_view text);

}  // namespace tolva::payroll
