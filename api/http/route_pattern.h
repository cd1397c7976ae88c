// A route's compiled expression, kept in its own file (route_pattern.cpp) so
// that <regex>, the heaviest part of routing to build, is built once and
// apart from the dispatch code.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tolva::api {

struct RoutePattern;

// `expr` is an ECMAScript expression; a bad one throws std::regex_error.
std::shared_ptr<const RoutePattern> compile_route_pattern(const std::string& expr);

// Whether `path` matches the whole expression; with `values`, the text of
// each of `groups` is put there, in that order.
bool match_route_pattern(const RoutePattern& p, const std::string& path, const std::vector<size_t>& groups,
                         std::vector<std::string>* values);

}  // namespace tolva::api
