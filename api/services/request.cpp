/*
 * Turns a request's missing database into an error and its missing path id into 0, so handlers
 * need no null checks.
 */
#include "api/services/request.h"

namespace tolva::services {

db::Result<std::shared_ptr<models::DB>> TakeDatabase(api::Request& req) {
    auto h = models::RequestDB(req);
    if (!h || !h->Database) return std::unexpected(std::string("database is not open"));
    return h;
}

int64_t PathID(const api::Request& req) {
    return req.var_int("id").value_or(0);
}

}  // namespace tolva::services
