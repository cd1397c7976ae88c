// The self-update: the executable of a newer release is downloaded from the
// container repository beside the running one, verified with the maker's
// Ed25519 key (the installation's `update_public_key`), put in the running
// file's place, and the process ends so that the next start runs it.
#pragma once

#include <expected>
#include <string>

namespace tolva::api {
class Router;
struct RouteContext;
}  // namespace tolva::api

namespace tolva::services {

// GET /app-update/{version:[0-9.]+}: for an administrator only. Answers
// "Update completed" once the executable was replaced; the process ends
// after that answer was written.
void RegisterUpdateApplication(api::Router& r, const api::RouteContext& ctx);

inline constexpr const char* kUpdateBusy = "An update is already in progress";

// At start: removes the downloads beside the executable that an update cut
// short (a kill, a power loss) left behind.
void RemoveUpdateLeftovers();

// The shell's update command: replaces the executable by `version`'s and
// ends the process. An error means nothing was replaced, or the process
// could not be ended after the replacement.
std::expected<void, std::string> UpdateApplicationManual(const std::string& version);

}  // namespace tolva::services
