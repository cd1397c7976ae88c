// What a handler may ask about its caller without the user record's header.
#pragma once

namespace tolva::api {
struct Request;
}

namespace tolva::services {

// True when the role middleware found the request's user and it is an
// administrator; false on paths it lets through without a user.
bool CallerIsAdmin(const api::Request& req);

}  // namespace tolva::services
