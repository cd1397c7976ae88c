#include "api/services/request.h"

#include "api/models/api_result.h"

namespace tolva::services {

std::shared_ptr<models::DB> RequestDatabase(api::Request& req, api::Response& res) {
    auto h = models::RequestDB(req);
    if (!h || !h->Database) {
        models::APIResult{}.SetError(res, "database is not open");
        return nullptr;
    }
    return h;
}

int64_t PathID(const api::Request& req) {
    return req.var_int("id").value_or(0);
}

}  // namespace tolva::services
