/*
 * Compiles a route expression into an immutable regex behind a shared pointer and matches whole
 * paths against it, copying out the capture groups the caller asks for by number.
 */
#include "api/http/route_pattern.h"

#include <regex>

namespace tolva::api {

struct RoutePattern {
    std::regex re;
};

std::shared_ptr<const RoutePattern> compile_route_pattern(const std::string& expr) {
    return std::make_shared<const RoutePattern>(
        RoutePattern{std::regex(expr, std::regex::ECMAScript | std::regex::optimize)});
}

bool match_route_pattern(const RoutePattern& p, const std::string& path, const std::vector<size_t>& groups,
                         std::vector<std::string>* values) {
    std::smatch m;
    if (!std::regex_match(path, m, p.re)) return false;
    if (values) {
        values->clear();
        // A group that took no part in the match yields an empty string, so values has one entry
        // for each requested group.
        for (size_t g : groups) values->push_back(m[g].str());
    }
    return true;
}

}  // namespace tolva::api
