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

namespace detail {
// One deleter type for every service: the shared pointer's control block is
// built once, instead of once per service type (make_shared<S> was seconds of
// route_table.cpp's compile time).
template <class S>
void DeleteService(void* service) {
    delete static_cast<S*>(service);
}
}  // namespace detail

// Creates one service object, lets it register its routes, and keeps it
// alive with the router.
template <class S>
void Mount(Router& r, const RouteContext&) {
    std::shared_ptr<void> owned(static_cast<void*>(new S()), &detail::DeleteService<S>);
    static_cast<S*>(owned.get())->Handler(r);
    r.keep(std::move(owned));
}

// The whole table in order.
std::span<const RouteSlot> RouteTable();
// Registers every built slot in order.
void RegisterRoutes(Router& r, const RouteContext& ctx);

}  // namespace tolva::api
