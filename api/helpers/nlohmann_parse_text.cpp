// The JSON library's parser of text given as characters (const char*,
// std::string_view), built once (see nlohmann_json.h).
#include "api/helpers/nlohmann_json.h"

TOLVA_NLOHMANN_PARSER(, nlohmann::json, tolva::json::lib::TextInput);
