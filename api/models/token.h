// The claims of the API's token and the reading of a request's token.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "api/http/http.h"

namespace tolva::models {

// Request-context key of the verified Token.
inline const std::string ContextToken = "auth-token";

struct Token {
    std::string User;     // "user"
    uint64_t UserID = 0;  // "userID"
    // "userKey": the user row's token key (services/auth/user_keys.h), which
    // no other user ever holds; a token without it names no user.
    std::string UserKey;
    // Standard claims; 0 or empty when absent.
    std::string Audience;   // "aud"
    int64_t ExpiresAt = 0;  // "exp", Unix seconds
    std::string Id;         // "jti"
    int64_t IssuedAt = 0;   // "iat"
    std::string Issuer;     // "iss"
    int64_t NotBefore = 0;  // "nbf"
    std::string Subject;    // "sub"

    // Carries an expiry and is not expired; not before nbf and not issued
    // in the future (these two checked only when present). A token without
    // expiry would be good for ever.
    bool Valid() const;
    // The claims above as a JSON object (absent claims left out).
    nlohmann::json Claims() const;
};

// Reads and verifies the request's bearer token. Errors, in this order:
// "Missing authentication token", "Invalid / malformed authentication token",
// "Malformed authentication token" (bad signature, algorithm, form or
// claims, expired), "Token is not valid".
std::expected<Token, std::string> GetToken(const api::Request& req);

// Signs claims with HS256 and the installation's token-signing key. The
// login's token carries claims beyond Token's, hence the JSON form.
std::expected<std::string, std::string> SignJWT(const nlohmann::json& claims);
std::expected<std::string, std::string> SignJWT(const Token& token);
// The same for claims written as a JSON object text.
std::expected<std::string, std::string> SignJWTText(std::string_view claims);

// Decodes verified claims into a Token; claim names match without regard to
// case, other claims are ignored, a claim of the wrong type is an error.
std::expected<Token, std::string> TokenFromClaims(const nlohmann::json& claims);

// The user name of the token that the middleware stored under ContextToken;
// empty when there is none.
std::string GetUserFromContext(const api::Request& req);

}  // namespace tolva::models
