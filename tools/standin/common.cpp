// What the stand-in's services share.
#include <ctime>

#include "api/models/db.h"
#include "tools/standin/standin.h"

namespace tolva::standin {

std::string ServerTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

bool IsAccountName(std::string_view name) { return models::IsValidAccountToken(name); }

}  // namespace tolva::standin
