// The request middlewares, added to the router in this order: token, company
// account, role. Each passes the request on (true) or answers it (false).
#pragma once

#include "api/http.h"

namespace tolva::api {

bool JWTValidate(Request& req, Response& res);
bool CertificateValidation(Request& req, Response& res);
bool RoleValidate(Request& req, Response& res);

}  // namespace tolva::api
