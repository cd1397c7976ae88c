// What the ledger handlers share: the request's company database and the id
// of the path.
#pragma once

#include <cstdint>
#include <memory>

#include "api/db/database.h"
#include "api/http.h"
#include "api/models/api_result.h"
#include "api/models/db.h"

namespace tolva::services::ledger {

// The request's company database; answers the request and gives null when
// none is open. The returned handle keeps the database alive to the end.
std::shared_ptr<models::DB> RequestDatabase(api::Request& req, api::Response& res);

// The numeric path variable "id" (routes match [0-9]+; overflow gives 0).
int64_t PathID(const api::Request& req);

}  // namespace tolva::services::ledger
