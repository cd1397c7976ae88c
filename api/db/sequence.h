// What a table's AUTOINCREMENT has handed out: ids are never reused, so an id
// at or below it that no row holds was removed.
#pragma once

#include <cstdint>
#include <string_view>

#include "api/db/error.h"

namespace tolva::db {

class Connection;

// The last id the table's AUTOINCREMENT handed out (0 when none is recorded).
[[nodiscard]] Result<int64_t> sequence_of(Connection& c, std::string_view table);

}  // namespace tolva::db
