// The four counts an import answers, compared as one object so that a
// failing test shows all of them.
//   EXPECT_EQ(CountsOf(a.result()), Counts(120, 50, 70, 0));
#pragma once

#include <cstdint>

#include "api/helpers/nlohmann_json.h"

namespace tolva::test {

inline nlohmann::json Counts(int64_t total, int64_t success, int64_t fail, int64_t skipped) {
    return {{"records_total", total},
            {"records_success", success},
            {"records_fail", fail},
            {"records_skipped", skipped}};
}

// The counts of an import's result (null for one it lacks).
inline nlohmann::json CountsOf(const nlohmann::json& r) {
    nlohmann::json out = nlohmann::json::object();
    for (const char* key : {"records_total", "records_success", "records_fail", "records_skipped"})
        out[key] = r.contains(key) ? r[key] : nlohmann::json();
    return out;
}

}  // namespace tolva::test
