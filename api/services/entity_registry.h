// The entity registry: one line per stored entity of a company database, in
// the install order. A line names the entity's record type (its table,
// migration and reference fields come from the record's field table), the
// route families that serve it, its key in the access map, its place in the
// synchronisation order and the route table's slot of its service.
//
// The install order (provisioning/install.cpp) is derived from it; the route
// table, the access map and the router's routes are checked against it
// (tests/core/entity_registry_test.cpp).
//
// An entity joins by filling its line in entity_registry.cpp:
//     Line(21, Planned("Department"), ...)  becomes  Line(21, Stored<Department>(), ...)
// (include its record header there; a record header that states
// TOLVA_STORED_RECORD_EXTERN keeps the record's migration from being compiled
// here again). Slots are part of the schema's history: never reorder, only
// fill them.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "api/db/record.h"
#include "api/services/provisioning/install.h"
#include "api/services/sync/record_type.h"

namespace tolva::services {

using RefsFn = const std::vector<db::RefInfo>& (*)();

struct EntityLine {
    int slot = 0;              // place in the install order, from 1
    std::string_view type;     // the type name, also its synchronisation service's name
    std::string_view failure;  // the install log's "<failure> migration: <error>"
    int sync = 0;              // place in the synchronisation order, from 1; 0: not synchronised
    std::string_view service;  // the route table's slot that registers its routes; empty: none
    std::string_view rights;   // its entity in the access map; empty: no route asks a right of it
    std::array<std::string_view, 7> segments{};  // its route families: first path segment
                                                 // (the second after /reports); unused ones empty
    // From the record type; empty while the entity has none.
    std::string_view table;
    MigrateFn migrate = nullptr;
    AlterColumnFn alter = nullptr;
    RefsFn refs = nullptr;               // its reference fields, each naming a synchronised service
    const RecordType* record = nullptr;  // its records through their description

    bool built() const { return migrate != nullptr; }
};

// Every line, in the install order.
std::span<const EntityLine> Entities();

// The line of a type name; nullptr when there is none.
const EntityLine* FindEntityLine(std::string_view type);

}  // namespace tolva::services
