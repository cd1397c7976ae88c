// The JSON library's parsers, built once (see nlohmann_json.h).
#include "api/helpers/nlohmann_json.h"

TOLVA_NLOHMANN_PARSER(, nlohmann::json, tolva::json::lib::StringInput);
TOLVA_NLOHMANN_PARSER(, nlohmann::json, tolva::json::lib::TextInput);
