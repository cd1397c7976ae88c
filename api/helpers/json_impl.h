// Template definitions of the JSON codecs that need the full nlohmann header.
// Included by .cpp files only, so that headers stay on json_fwd.hpp.
#pragma once

#include <nlohmann/json.hpp>

#include "api/helpers/json.h"

namespace tolva::json {

template <class T, class A>
DecodeResult Codec<std::vector<T, A>>::read(const nlohmann::json& j, std::vector<T, A>& v,
                                            std::string_view where) {
    if (j.is_null()) {
        v.clear();
        return {};
    }
    if (!j.is_array()) return std::unexpected(mismatch(j, where, "array"));
    std::vector<T, A> out;
    out.reserve(j.size());
    for (const auto& e : j) {
        T x{};
        auto r = Codec<T>::read(e, x, where);
        if (!r) return r;
        out.push_back(std::move(x));
    }
    v = std::move(out);
    return {};
}

}  // namespace tolva::json
