// The links of a document to the records of other services, and the table
// of those its confirmation cannot do without. Light, so that a service
// whose own records another document holds (a receipt's payments) can state
// its table beside its rules without the document template.
#pragma once

#include <cstdint>
#include <string_view>

#include "api/db/error.h"

namespace tolva::db {
class Connection;
}  // namespace tolva::db

namespace tolva::services::document {

// A reference of a document, or of one of its rows, to a record of another
// service: its JSON key, the service its field names and the id it holds.
struct Link {
    std::string_view key, service;
    int64_t id = 0;
};

// A link a confirmation cannot do without: its JSON key, the refusal of 0
// (the save's own text), the keys of the links that may stand in for it and,
// when it is needed only in some companies, whether it is needed in this one
// (a stocktaking's warehouse: only where warehouses are kept).
struct Required {
    std::string_view key, text;
    std::string_view or_keys[2] = {};
    db::Result<bool> (*needed)(db::Connection&) = nullptr;
};

}  // namespace tolva::services::document
