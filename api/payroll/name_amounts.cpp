/*
 * Turns stored JSON text into a map of amounts, tolerating bad input.
 */
#include "api/payroll/name_amounts.h"

#include "api/helpers/nlohmann_json.h"

namespace tolva::payroll {

std::map<std::string, double> ReadNameAmounts(std::string_view text) {
    std::map<std::string, double> out;
    // With exceptions off, malformed text yields a discarded value, which is_object rejects.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return out;
    for (const auto& [name, v] : j.items())
        if (v.is_number()) out.emplace(name, v.get<double>());
    return out;
}

}  // namespace tolva::payroll
