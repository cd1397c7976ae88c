/*
 * Signs and verifies JSON web tokens with HMAC SHA-256 through libjwt, and builds the one-day
 * token signed with the service key. Signing hands the claims to the library as JSON text;
 * verifying checks the token's shape and header itself before the library tests the signature,
 * then parses the claims back into JSON. An empty key is refused in both directions. Failures of
 * the library are returned as error texts.
 */
#include "api/crypto/jwt.h"

#include <jwt.h>

#include <cstdlib>
#include <memory>
#include <system_error>

#include "api/helpers/clock.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/settings.h"

namespace tolva::helpers {
namespace {

struct JwtFree {
    void operator()(jwt_t* j) const { jwt_free(j); }
};
using JwtPtr = std::unique_ptr<jwt_t, JwtFree>;

// The library's strings come from malloc, so they go back through free and not delete.
struct CharFree {
    void operator()(char* p) const { std::free(p); }
};
using CharPtr = std::unique_ptr<char, CharFree>;

std::string ErrnoText(int err) {
    return std::generic_category().message(err);
}

// base64url without padding (padding tolerated), as JWT segments use it.
std::expected<std::string, std::string> DecodeSegment(std::string_view s) {
    while (!s.empty() && s.back() == '=') s.remove_suffix(1);
    std::string out;
    out.reserve(s.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '-')
            v = 62;
        else if (c == '_')
            v = 63;
        else
            return std::unexpected("illegal base64 data");
        // Each character adds six bits and a byte is taken once eight are there. For "eyJ", 30 and
        // 50 give 1970 with 12 bits; shifted right by 4 that is 123, '{'. Adding 9 leaves 10 bits,
        // which yield 34, the quote. Older bits run off the top of the unsigned accumulator
        // harmlessly.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Whole groups of four leave 0 bits, two extra characters 4 and three extra 2. One extra
    // leaves 6, too few for a byte.
    if (bits >= 6) return std::unexpected("illegal base64 data");  // a lone trailing character
    return out;
}

}  // namespace

std::expected<std::string, std::string> SignHS256(const nlohmann::json& claims, const std::string& secret) {
    if (secret.empty()) return std::unexpected("no signing key");
    if (!claims.is_object()) return std::unexpected("claims must be a JSON object");
    jwt_t* raw = nullptr;
    if (int rc = jwt_new(&raw); rc != 0) return std::unexpected("jwt: " + ErrnoText(rc));
    JwtPtr jwt(raw);
    // Texts in the claims must be UTF-8: dump throws on other bytes, and that exception passes to
    // the caller instead of becoming an error value.
    std::string text = claims.dump();
    if (int rc = jwt_add_grants_json(jwt.get(), text.c_str()); rc != 0)
        return std::unexpected("jwt claims: " + ErrnoText(rc));
    // Must happen before encoding, since a new token object starts with no algorithm and would be
    // written unsigned.
    if (int rc = jwt_set_alg(jwt.get(), JWT_ALG_HS256, reinterpret_cast<const unsigned char*>(secret.data()),
                             static_cast<int>(secret.size()));
        rc != 0)
        return std::unexpected("jwt key: " + ErrnoText(rc));
    CharPtr out(jwt_encode_str(jwt.get()));
    if (!out) return std::unexpected("jwt: signing failed");
    return std::string(out.get());
}

std::expected<nlohmann::json, std::string> VerifyHS256(const std::string& token, const std::string& secret) {
    // With no key the library would accept any token unchecked.
    if (secret.empty()) return std::unexpected("no signing key");
    auto dot1 = token.find('.');
    // Without a first dot the search must not run: npos + 1 wraps to 0 and would start again at
    // the beginning.
    auto dot2 = dot1 == std::string::npos ? dot1 : token.find('.', dot1 + 1);
    if (dot2 == std::string::npos || token.find('.', dot2 + 1) != std::string::npos)
        return std::unexpected("token contains an invalid number of segments");
    // The library verifies whatever algorithm the header names, "none"
    // without any key: the header is checked here first.
    auto header_text = DecodeSegment(std::string_view(token).substr(0, dot1));
    if (!header_text) return std::unexpected(header_text.error());
    // With exceptions switched off, bad JSON comes back as a discarded value, tested next.
    auto header = nlohmann::json::parse(*header_text, nullptr, false);
    if (header.is_discarded() || !header.is_object())
        return std::unexpected("token header is not a JSON object");
    auto alg = header.find("alg");
    if (alg == header.end() || !alg->is_string() || alg->get<std::string>() != "HS256")
        return std::unexpected("signing method (alg) is unavailable");

    jwt_t* raw = nullptr;
    int rc = jwt_decode(&raw, token.c_str(), reinterpret_cast<const unsigned char*>(secret.data()),
                        static_cast<int>(secret.size()));
    // Ownership is taken before the result code is tested, so the object is freed on the error
    // return too.
    JwtPtr jwt(raw);
    if (rc != 0 || !jwt) return std::unexpected("signature is invalid");
    // The library reads the header with its own parser, so its view of the algorithm is compared
    // as well.
    if (jwt_get_alg(jwt.get()) != JWT_ALG_HS256)
        return std::unexpected("signing method (alg) is unavailable");
    // A null name asks for all claims at once. Times among them, such as exp, are returned without
    // being compared with the clock; that is left to the caller.
    CharPtr grants(jwt_get_grants_json(jwt.get(), nullptr));
    if (!grants) return nlohmann::json::object();
    auto claims = nlohmann::json::parse(grants.get(), nullptr, false);
    if (claims.is_discarded() || !claims.is_object())
        return std::unexpected("token claims are not a JSON object");
    return claims;
}

std::expected<std::string, std::string> GenerateServerJWT(const std::string& key,
                                                          const std::string& fileName) {
    nlohmann::json claims = nlohmann::json::object();
    claims["key"] = key;
    if (!fileName.empty()) claims["file"] = fileName;
    // 86,400 seconds ahead: issued at 1,000,000, the token expires at 1,086,400.
    claims["exp"] = UnixNow() + 24 * 60 * 60;
    // An empty service key in the settings ends here as the "no signing key" error.
    return SignHS256(claims, GetSettings().service_key);
}

}  // namespace tolva::helpers
