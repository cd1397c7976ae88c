// What the middleware files share (middlewares.cpp: the token and the
// roles; middleware_account.cpp: the company account and its database).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tolva::api::middleware_detail {

// Whether `path` is one of `list`.
template <size_t N>
bool Listed(const std::array<std::string_view, N>& list, std::string_view path) {
    for (auto p : list)
        if (p == path) return true;
    return false;
}

}  // namespace tolva::api::middleware_detail
