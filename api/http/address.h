// Listening addresses as the settings give them.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tolva::api {

// "host:port"; an empty host (":5151") listens on all interfaces, IPv6 hosts
// come in brackets ("[::1]:5151").
std::expected<std::pair<std::string, int>, std::string> SplitAddress(const std::string& address);

}  // namespace tolva::api
