// The reply record of the maker's services, shared by the stand-in's account
// and synchronisation services: status, timestamp, unixtime, errorReason
// (absent when empty), result. Apart from standin.h so that the files that
// answer no JSON do not build the JSON library.
#pragma once

#include <string_view>

#include "api/helpers/nlohmann_json.h"

namespace tolva::standin {

nlohmann::ordered_json Reply(std::string_view status, std::string_view error, nlohmann::ordered_json result);

}  // namespace tolva::standin
