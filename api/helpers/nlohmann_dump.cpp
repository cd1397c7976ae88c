// The JSON library's serializers, built once (see nlohmann_json.h).
#include "api/helpers/nlohmann_json.h"

template class nlohmann::detail::serializer<nlohmann::json>;
template class nlohmann::detail::serializer<nlohmann::ordered_json>;
