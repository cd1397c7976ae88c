// The JSON library, included through here instead of <nlohmann/json.hpp>:
// its parser, lexer and serializer for the inputs the program parses are
// built once (nlohmann_parse*.cpp, nlohmann_dump.cpp) instead of in every
// file that parses or dumps, which was seconds of each such file's compile
// time. Other inputs still build their own, as they would without this.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tolva::json::lib {
using StringInput = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
using TextInput = nlohmann::detail::iterator_input_adapter<const char*>;  // const char*, std::string_view
}  // namespace tolva::json::lib

#define TOLVA_NLOHMANN_PARSER(kind, J, Input)               \
    kind template class nlohmann::detail::parser<J, Input>; \
    kind template class nlohmann::detail::lexer<J, Input>

TOLVA_NLOHMANN_PARSER(extern, nlohmann::json, tolva::json::lib::StringInput);
TOLVA_NLOHMANN_PARSER(extern, nlohmann::json, tolva::json::lib::TextInput);
TOLVA_NLOHMANN_PARSER(extern, nlohmann::ordered_json, tolva::json::lib::StringInput);
extern template class nlohmann::detail::serializer<nlohmann::json>;
extern template class nlohmann::detail::serializer<nlohmann::ordered_json>;

// A JSON string made from a character array ({"name", "Ann"}, j["a"] = "b"):
// the library's own conversion is a chain of some thirty templates per array
// length, instantiated and compiled again for every length a file uses (about
// 50 ms each). Here each length costs one call to a function compiled once.
namespace tolva::json::lib {
void SetText(nlohmann::json& j, const char* text);
void SetText(nlohmann::ordered_json& j, const char* text);
}  // namespace tolva::json::lib

template <std::size_t N>
struct nlohmann::adl_serializer<char[N], void> {
    template <class Json>
    static void to_json(Json& j, const char* text) {
        tolva::json::lib::SetText(j, text);
    }
};
