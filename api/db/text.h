// Identifier and keyword tests of the record layer's SQL texts (record.cpp,
// migrate.cpp): ASCII case folding, as SQLite compares names.
#pragma once

#include <cctype>
#include <string_view>

namespace tolva::db::text {

inline char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

inline bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

inline bool is_word(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

}  // namespace tolva::db::text
