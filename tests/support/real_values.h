// Values as people write them, for the tests that a workbook import stores
// them whole: each written in one column of a sheet row and read back
// through the API under one key.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "api/helpers/nlohmann_json.h"

namespace tolva::test {

struct RealValue {
    size_t column;  // 0 for A
    std::string key;
    std::string value;
};

// One sheet row per value: base(i) with the i-th value in its column.
template <class Row, class Base>
std::vector<Row> RowsWith(const std::vector<RealValue>& values, Base&& base) {
    std::vector<Row> rows;
    for (size_t i = 0; i < values.size(); ++i) {
        Row row = base(i);
        if (row.size() <= values[i].column) row.resize(values[i].column + 1);
        row[values[i].column] = values[i].value;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Each value is held under its key by exactly one record of `list`.
inline void ExpectEachOnce(const nlohmann::json& list, const std::vector<RealValue>& values) {
    for (const auto& v : values)
        EXPECT_EQ(
            std::count_if(list.begin(), list.end(),
                          [&](const nlohmann::json& r) { return r.contains(v.key) && r[v.key] == v.value; }),
            1)
            << v.key << ": " << v.value;
}

}  // namespace tolva::test
