// A login token names its user by a key no other user will ever hold: a
// random text each user row takes when it is made, on whichever path (a new
// user, one received from another machine, an import), kept in a column of
// this machine alone that no route writes and no synchronisation sends. A
// restore or a re-added account gives the same ids to other users, and a
// user matched by name with another machine's takes that machine's UUID: the
// key follows neither, so a token is good exactly for the user row it was
// issued to.
#pragma once

#include <cstdint>
#include <string>

#include "api/db/sqlite.h"

namespace tolva::services {

// The column, its trigger and a key for every row without one. Idempotent.
db::Status EnsureUserKeys(db::Conn& c);

// The key of the user row `id`; empty when there is no such row.
db::Result<std::string> UserKeyOf(db::Conn& c, int64_t id);

}  // namespace tolva::services
