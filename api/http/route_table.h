// Every route of the API in its fixed registration order: the routes of the
// API's start around the Handler calls of the 70 services. A slot not built yet
// is listed with no registration, so that a service slots in at its place.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "api/http/router.h"

namespace tolva::helpers {
class EventServer;
}

namespace tolva::api {

struct RouteContext {
    std::shared_ptr<helpers::EventServer> events;  // serves /notifications
    std::string version;
};

using Registration = void (*)(Router&, const RouteContext&);

struct RouteSlot {
    const char* name;      // route ("GET /") or service type ("Item")
    Registration install;  // nullptr while the slot is not built
};

// Creates one service object, lets it register its routes, and keeps it
// alive with the router.
template <class S>
void Mount(Router& r, const RouteContext&) {
    auto service = std::make_shared<S>();
    service->Handler(r);
    r.keep(service);
}

// The whole table in order.
std::span<const RouteSlot> RouteTable();
// Registers every built slot in order.
void RegisterRoutes(Router& r, const RouteContext& ctx);

}  // namespace tolva::api
