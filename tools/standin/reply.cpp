#include "tools/standin/reply.h"

#include <ctime>

#include "tools/standin/standin.h"

namespace tolva::standin {

nlohmann::ordered_json Reply(std::string_view status, std::string_view error, nlohmann::ordered_json result) {
    std::time_t now = std::time(nullptr);
    // Room for every field the services add: a reallocation would copy
    // the result (the pair of a const key has no noexcept move).
    nlohmann::ordered_json r = nlohmann::ordered_json::object();
    r.get_ref<nlohmann::ordered_json::object_t&>().reserve(8);
    r["status"] = status;
    r["timestamp"] = ServerTime(now);
    r["unixtime"] = static_cast<int64_t>(now);
    if (!error.empty()) r["errorReason"] = error;
    r["result"] = std::move(result);
    return r;
}

}  // namespace tolva::standin
