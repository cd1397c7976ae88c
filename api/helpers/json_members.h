// A look at single members of a JSON text, for files that need one value of
// a body and no decoding: the full nlohmann header costs every file that
// includes it seconds of compile time. Defined in json.cpp, which compiles
// that header anyway.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::json {

// The member `key` (exact) of the object `text`: a string as it is, any other
// value as its JSON text; empty when text is no object or the member is
// absent or null.
std::string member_text(std::string_view text, std::string_view key);

// The member `key` (exact) of the object `text` when it is a string.
std::optional<std::string> string_member(std::string_view text, std::string_view key);

// Whether a member of the object j whose key is `key` in any case is not
// null (as the record decoding reads keys).
bool has_value_any_case(const nlohmann::json& j, std::string_view key);

// The object `text` without the members `keys`, written again with its keys
// sorted; empty when text is no object.
std::string without_members(std::string_view text, std::initializer_list<std::string_view> keys);

// What a parsed value holds (Integer: a whole number, signed or not).
enum class Kind { Null, Boolean, Integer, Float, String, Array, Object };
Kind kind_of(const nlohmann::json& j);

// Parses `text` and calls fn(key, value) for each member of the object in
// key order while fn answers true. Invalid text: false and fn is not called;
// a value other than an object is handed whole to `other` (when given).
bool for_each_member(std::string_view text,
                     const std::function<bool(const std::string& key, const nlohmann::json& value)>& fn,
                     const std::function<void(const nlohmann::json& value)>& other = {});

// The value as a string (empty unless it is one), a signed whole number (0
// unless it is a whole number) and its JSON text.
std::string string_of(const nlohmann::json& j);
int64_t int64_of(const nlohmann::json& j);
std::string text_of(const nlohmann::json& j);

}  // namespace tolva::json
