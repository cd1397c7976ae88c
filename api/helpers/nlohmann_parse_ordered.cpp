// The JSON library's parser of key-ordered values, built once (see nlohmann_json.h).
#include "api/helpers/nlohmann_json.h"

TOLVA_NLOHMANN_PARSER(, nlohmann::ordered_json, tolva::json::lib::StringInput);
