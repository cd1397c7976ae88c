/*
 * Turns a request's Authorization header into a checked Token, and signs claims into token text.
 * GetToken cuts the token out of the header, and Parse takes it through signature, claim types and
 * times in that order, so no claim is decoded before its signature holds. Signing and verifying
 * read the same secret from the settings at each call, so tokens signed under another secret stop
 * verifying once it changes.
 */
#include "api/models/token.h"

#include <cctype>
#include "api/helpers/nlohmann_json.h"

#include "api/helpers/clock.h"
#include "api/crypto/jwt.h"
#include "api/helpers/settings.h"

namespace tolva::models {
namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A null leaves `out` untouched and succeeds, so a null claim reads like an absent one. ReadInt
// and ReadUint do the same.
bool ReadText(const nlohmann::json& v, std::string& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

bool ReadInt(const nlohmann::json& v, int64_t& out) {
    if (v.is_null()) return true;
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        // Without this bound 9223372036854775808 would wrap to a negative time. Fractional numbers
        // are refused further down, since they are not integers to the JSON library.
        if (u > static_cast<uint64_t>(INT64_MAX)) return false;
        out = static_cast<int64_t>(u);
        return true;
    }
    if (!v.is_number_integer()) return false;
    out = v.get<int64_t>();
    return true;
}

bool ReadUint(const nlohmann::json& v, uint64_t& out) {
    if (v.is_null()) return true;
    if (v.is_number_unsigned()) {
        out = v.get<uint64_t>();
        return true;
    }
    // Parsed non-negative numbers arrive as unsigned; the signed case covers JSON built in code. A
    // -1 is refused here instead of becoming 18446744073709551615.
    if (!v.is_number_integer() || v.get<int64_t>() < 0) return false;
    out = static_cast<uint64_t>(v.get<int64_t>());
    return true;
}

struct Parsed {
    Token token;
    bool valid = false;
};

std::expected<Parsed, std::string> Parse(const std::string& text) {
    auto claims = helpers::VerifyHS256(text, helpers::SettingsSnapshot()->jwt_secret);
    if (!claims) return std::unexpected(claims.error());
    auto token = TokenFromClaims(*claims);
    if (!token) return std::unexpected(token.error());
    if (!token->Valid()) return std::unexpected("token is expired or not yet valid");
    return Parsed{std::move(*token), true};
}

}  // namespace

// The bounds are inclusive and allow no clock difference: with `exp` 1000 the token holds at 1000
// and fails at 1001, and with `nbf` 1000 it fails at 999.
bool Token::Valid() const {
    int64_t now = helpers::UnixNow();
    if (ExpiresAt == 0 || now > ExpiresAt) return false;
    if (IssuedAt != 0 && now < IssuedAt) return false;
    if (NotBefore != 0 && now < NotBefore) return false;
    return true;
}

// `user` and `userID` are written even when empty or 0. The others are left out at their default
// value, which TokenFromClaims restores by leaving the field alone.
nlohmann::json Token::Claims() const {
    nlohmann::json j = nlohmann::json::object();
    j["user"] = User;
    j["userID"] = UserID;
    if (!UserKey.empty()) j["userKey"] = UserKey;
    if (!Audience.empty()) j["aud"] = Audience;
    if (ExpiresAt != 0) j["exp"] = ExpiresAt;
    if (!Id.empty()) j["jti"] = Id;
    if (IssuedAt != 0) j["iat"] = IssuedAt;
    if (!Issuer.empty()) j["iss"] = Issuer;
    if (NotBefore != 0) j["nbf"] = NotBefore;
    if (!Subject.empty()) j["sub"] = Subject;
    return j;
}

std::expected<Token, std::string> TokenFromClaims(const nlohmann::json& claims) {
    if (!claims.is_object()) return std::unexpected("claims are not a JSON object");
    Token t;
    // Keys come in byte order, upper case before lower, so with both "Exp" and "exp" present the
    // later "exp" overwrites the first unless it is null.
    for (const auto& [key, value] : claims.items()) {
        std::string k = Lower(key);
        bool ok = true;
        if (k == "user")
            ok = ReadText(value, t.User);
        else if (k == "userid")
            ok = ReadUint(value, t.UserID);
        else if (k == "userkey")
            ok = ReadText(value, t.UserKey);
        else if (k == "aud")
            ok = ReadText(value, t.Audience);
        else if (k == "exp")
            ok = ReadInt(value, t.ExpiresAt);
        else if (k == "jti")
            ok = ReadText(value, t.Id);
        else if (k == "iat")
            ok = ReadInt(value, t.IssuedAt);
        else if (k == "iss")
            ok = ReadText(value, t.Issuer);
        else if (k == "nbf")
            ok = ReadInt(value, t.NotBefore);
        else if (k == "sub")
            ok = ReadText(value, t.Subject);
        if (!ok) return std::unexpected("claim " + key + " has the wrong type");
    }
    return t;
}

std::expected<Token, std::string> GetToken(const api::Request& req) {
    std::string header = req.header("Authorization");
    if (header.empty()) return std::unexpected("Missing authentication token");
    // Split at every blank: two blanks in a row make three words.
    size_t blanks = 0, at = 0;
    for (size_t i = 0; i < header.size(); ++i)
        if (header[i] == ' ') {
            ++blanks;
            at = i;
        }
    // "Bearer abc" has one blank at index 6, so the token starts at 7. A trailing blank makes two
    // and is refused.
    if (blanks != 1) return std::unexpected("Invalid / malformed authentication token");
    auto parsed = Parse(header.substr(at + 1));
    if (!parsed) return std::unexpected("Malformed authentication token");
    if (!parsed->valid) return std::unexpected("Token is not valid");
    return std::move(parsed->token);
}

std::expected<std::string, std::string> SignJWT(const nlohmann::json& claims) {
    return helpers::SignHS256(claims, helpers::SettingsSnapshot()->jwt_secret);
}

std::expected<std::string, std::string> SignJWT(const Token& token) {
    return SignJWT(token.Claims());
}

std::expected<std::string, std::string> SignJWTText(std::string_view claims) {
    // With exceptions switched off, malformed text does not throw here but becomes a discarded
    // JSON value, which goes on to SignHS256.
    return SignJWT(nlohmann::json::parse(claims, nullptr, false));
}

std::string GetUserFromContext(const api::Request& req) {
    const Token* t = req.ctx<Token>(ContextToken);
    return t ? t->User : std::string();
}

}  // namespace tolva::models
