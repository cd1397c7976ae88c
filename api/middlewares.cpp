#include "api/middlewares.h"

namespace tolva::api {

// Pass-through until the login brings the token, account and role checks.
bool JWTValidate(Request&, Response&) {
    return true;
}
bool CertificateValidation(Request&, Response&) {
    return true;
}
bool RoleValidate(Request&, Response&) {
    return true;
}

}  // namespace tolva::api
