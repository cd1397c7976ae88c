// Which rights entity a route belongs to: one table from the first path
// segment (the second after /reports) to the entity's key in the access map,
// read by the role middleware and by the handlers that check rights
// themselves, so that a rights text naming `Invoice` admits /invoices.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tolva::access {

struct RouteEntity {
    std::string_view segment;  // "invoices", or "ssc" of /reports/ssc
    std::string_view entity;   // "Invoice"
};

// The whole table (every route family of the API, built or not).
std::span<const RouteEntity> RouteEntities();

// The module a path names: its first segment, the second after /reports
// ("reports" for /reports itself and /reports/{id}, the tax forms' own).
std::string_view ModuleOfPath(std::string_view path);

// The entity of a path: the table's entry for its module, else the module
// with its first letter in upper case (a route no rights text names today).
std::string EntityOfPath(std::string_view path);

}  // namespace tolva::access
