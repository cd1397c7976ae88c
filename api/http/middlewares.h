// The request middlewares, added to the router in this order: token, company
// account, role. Each passes the request on (true) or answers it (false).
//
// What they leave in the request for the handlers:
//   models::ContextToken ("auth-token")  the verified models::Token (JWTValidate)
//   models::kRequestDBKey                the open company database (CertificateValidation)
//   services::kUserContextKey            the caller's Users record, shared (RoleValidate)
//   access::kContextKey                  the caller's access object (RoleValidate)
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "api/http/http.h"

namespace tolva::api {

// Context key of the account token that the request's login token names.
inline constexpr const char* kAccountContextKey = "auth-account";

bool JWTValidate(Request& req, Response& res);
bool CertificateValidation(Request& req, Response& res);
bool RoleValidate(Request& req, Response& res);

// Held while a request opens the company database of the request's
// application; whoever replaces the database's files holds it too, so that no
// request opens them midway.
std::unique_lock<std::mutex> HoldDatabaseOpening(const Request& req);

// True for the paths that the role check lets through without a right (the
// account list, the login, the menu, the notifications...).
bool AsksNoRight(std::string_view path);

// GET "V", PUT "E", POST "A", DELETE "D", anything else "".
std::string_view RequestMethodToAction(std::string_view method);

// The module a path belongs to (its first segment, the second after
// /reports), which the roles judge, and the entity whose rights it needs
// (access/entities.h).
struct PathModule {
    std::string module, entity;
};
PathModule ModuleOfPath(std::string_view path);

// Whether the role check would admit the caller of an admitted request to
// `method` on `path` as well: answers that carry another entity's records
// show them only to who may read them there.
bool Admits(const Request& req, std::string_view method, std::string_view path);

}  // namespace tolva::api
