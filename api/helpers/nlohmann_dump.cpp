// The JSON library's serializers and its strings made from character arrays,
// built once (see nlohmann_json.h).
#include "api/helpers/nlohmann_json.h"

template class nlohmann::detail::serializer<nlohmann::json>;
template class nlohmann::detail::serializer<nlohmann::ordered_json>;

namespace tolva::json::lib {
void SetText(nlohmann::json& j, const char* text) { j = std::string(text); }
void SetText(nlohmann::ordered_json& j, const char* text) { j = std::string(text); }
}  // namespace tolva::json::lib
