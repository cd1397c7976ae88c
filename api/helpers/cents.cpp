/*
 * Wraps an SQL amount expression in a conversion to cents that repeats its text twice.
 */
#include "api/helpers/cents.h"

namespace tolva::helpers {

std::string CentsSql(std::string_view amount) {
    const std::string x = "coalesce(" + std::string(amount) + ", 0)";
    return "(CASE WHEN abs(" + x + ") <= 1e15 THEN CAST(round(" + x + " * 100) AS INTEGER) ELSE 0 END)";
}

}  // namespace tolva::helpers
