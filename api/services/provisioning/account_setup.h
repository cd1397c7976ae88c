// What an account addition has written into a company database, recorded in
// the database itself: each default-data step in the transaction that writes
// it, then "complete" once every step is in. A database is opened for work
// only when complete; an addition that ended half-way (stopped, or a step
// failed) is resumed by the next addition, which writes only the steps still
// missing, so no step is ever written twice.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "api/db/database.h"

namespace tolva::services {

inline constexpr std::string_view kSetupComplete = "complete";

// The steps recorded so far; nothing when the database keeps no record (one
// made before the record existed, or not yet touched by an addition).
db::Result<std::optional<std::set<std::string>>> SetupSteps(db::Database& database);

// Runs `write` (whose own writes nest in this one) and records `step`, in one
// transaction: either both are stored or neither.
db::Status WriteSetupStep(db::Database& database, std::string_view step,
                          const std::function<db::Status()>& write);

// Whether an addition recorded the database complete. One without a record
// comes from before the record and counts as complete with its company row.
db::Result<bool> IsSetupComplete(db::Database& database);

// Whether any synchronised table holds a record that came from the
// synchronisation service (a server id): the company is online already, and
// an addition gives the database no defaults of its own, whatever its initial
// run found new.
db::Result<bool> HoldsReceivedRecords(db::Database& database);

}  // namespace tolva::services
