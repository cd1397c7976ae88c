// What every handler takes from its request: the company database it runs on
// and the numeric id of its path.
#pragma once

#include <cstdint>
#include <memory>

#include "api/http/http.h"
#include "api/models/db.h"

namespace tolva::services {

// The request's company database, or "database is not open" as the error.
// The returned handle keeps the database alive to the end of the request.
db::Result<std::shared_ptr<models::DB>> TakeDatabase(api::Request& req);

// The numeric path variable "id" (routes match [0-9]+; overflow gives 0).
int64_t PathID(const api::Request& req);

}  // namespace tolva::services
