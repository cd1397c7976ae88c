// TRY(expr): unwraps a std::expected<T, E> (T or void) or returns
// its error from the enclosing function, which answers a std::expected
// itself. Kept apart so that record-layer and domain code can use it without
// the resource template.
#pragma once

#include <expected>
#include <utility>

namespace tolva::db::detail {
template <class T, class E>
T try_value(std::expected<T, E>&& r) {
    return std::move(*r);
}
template <class E>
void try_value(std::expected<void, E>&&) {}
}  // namespace tolva::db::detail

#define TRY(...)                                                                \
    ({                                                                          \
        auto tolva_try_ = (__VA_ARGS__);                                        \
        if (!tolva_try_) return std::unexpected(std::move(tolva_try_).error()); \
        ::tolva::db::detail::try_value(std::move(tolva_try_));                  \
    })
