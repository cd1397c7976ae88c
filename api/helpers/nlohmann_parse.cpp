// The JSON library's parser of text in a std::string, built once (see
// nlohmann_json.h); the one of other text in nlohmann_parse_text.cpp.
#include "api/helpers/nlohmann_json.h"

TOLVA_NLOHMANN_PARSER(, nlohmann::json, tolva::json::lib::StringInput);
