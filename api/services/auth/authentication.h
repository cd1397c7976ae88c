// Login (POST /authentication), the login token, and the password reset with
// the company account's PIN (POST /authentication/reset).
//
// `Authentication` is the login's body and answer and doubles as the service
// type: one empty object is mounted; its handlers (static) keep no state.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "api/db/database.h"
#include "api/http/http.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct Company;

struct Authentication {
    int64_t ID = 0;
    std::string Username;
    std::string Password;  // requests only; answers never carry it
    std::string Token;     // answers: the login token
    int64_t InitialSync = 0;

    void Handler(api::Router& r);
    static void authenticate(api::Request& req, api::Response& res);
    static void resetPassword(api::Request& req, api::Response& res);
};

struct PasswordReset {
    std::string Username;
    std::string Password;  // the new password
    std::string Cert;      // account file name: <account token>.pem
    std::string Pin;
};

// The online authentication's reply: "SUCCESS" accepts.
struct OnlineAuthResponse {
    std::string Result;
};

// Claim names of the login token beyond those of models::Token.
inline constexpr const char* kAccountClaim = "account";
inline constexpr const char* kBuildClaim = "build";
inline constexpr int64_t kLoginTokenSeconds = 86400;

// The signed login token of a user of the database of `account`.
db::Result<std::string> GenerateJWT(db::Database& database, const std::string& account, int64_t user_id,
                                    const std::string& username, int64_t employee_id);

// The "company" claim: the company row's JSON with sorted keys, without the
// Philippine statutory numbers unless the company is Philippine; "" when the
// JSON cannot be built.
std::string getCountryBasedCompanyData(const Company& company);

// Nothing when the online authentication accepts the name and password for
// the account, else "User not found" (failures to reach it are logged).
std::expected<void, std::string> getOnlineUser(const std::string& username, const std::string& password,
                                               const std::string& account);

}  // namespace tolva::services
