// The route table is written in two files, each including the headers of its
// own services only (all of them in one file took 7.5 CPU s to compile):
// route_table.cpp up to the provisioning routes, route_table_later.cpp from
// them on.
#pragma once

#include <span>

#include "api/http/route_table.h"

namespace tolva::api::route_table_detail {

// The slots from Base on, in order.
std::span<const RouteSlot> LaterSlots();

}  // namespace tolva::api::route_table_detail
