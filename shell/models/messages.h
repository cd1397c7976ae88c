// Texts the shell sends to its pages: one JSON object per message, members
// separated by ", " and keys followed by ": ", strings escaped by the JSON writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tolva::shell {

using MessageValue = std::variant<std::string, int64_t>;

std::string PageMessage(const std::vector<std::pair<std::string, MessageValue>>& members);

// Loader events: eventName "progress" or "error-msg".
std::string LoaderEvent(std::string_view name, std::string_view title, int progress);
// A menu click that opens one of the pages' routes.
std::string RouteEvent(std::string_view route);
// An "update" command that failed.
std::string UpdateFailure(std::string_view msg);

}  // namespace tolva::shell
