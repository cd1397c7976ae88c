#include "tools/standin/reply.h"

#include <ctime>

#include "tools/standin/standin.h"

namespace tolva::standin {

nlohmann::ordered_json Reply(std::string_view status, std::string_view error, nlohmann::ordered_json result) {
    std::time_t now = std::time(nullptr);
    nlohmann::ordered_json r;
    r["status"] = status;
    r["timestamp"] = ServerTime(now);
    r["unixtime"] = static_cast<int64_t>(now);
    if (!error.empty()) r["errorReason"] = error;
    r["result"] = std::move(result);
    return r;
}

}  // namespace tolva::standin
