// JSON web tokens signed with HS256. Any other algorithm, "none" included,
// is refused as malformed.
#pragma once

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tolva::helpers {

// Signs a JSON object of claims; an error for anything but an object or an
// empty secret.
std::expected<std::string, std::string> SignHS256(const nlohmann::json& claims, const std::string& secret);
// Checks the token's form, algorithm and signature and answers its claims
// (a JSON object). Claims such as exp are the caller's to check.
std::expected<nlohmann::json, std::string> VerifyHS256(const std::string& token, const std::string& secret);

// The token for the maker's services: claims "key", "file" (only when
// fileName is not empty) and "exp" (now plus 24 hours), signed with the
// settings' service key.
std::expected<std::string, std::string> GenerateServerJWT(const std::string& key,
                                                          const std::string& fileName);

}  // namespace tolva::helpers
