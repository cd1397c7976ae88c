/*
 * Checks how login tokens are signed and read back from the Authorization header, and how server
 * tokens are built. The fixture sets a known signing key and stops the clock at kNow, so time
 * claims can be tested to the second. Most tokens come from the project's own HS256 signer;
 * Base64Url and SignWith build the ones it does not make, with changed claims, no signature or
 * another algorithm. GetToken then accepts or refuses them, and refusals are compared by their
 * exact message.
 */
#include "api/models/token.h"

#include <gtest/gtest.h>
#include <jwt.h>

#include <chrono>
#include <cstdlib>
#include "api/helpers/nlohmann_json.h"

#include "api/helpers/clock.h"
#include "api/crypto/jwt.h"
#include "api/helpers/settings.h"

namespace tolva::models {
namespace {

using nlohmann::json;

constexpr int64_t kNow = 1700000000;

// Encodes without the = padding, as the segments of a JWT require. Bits gather in acc and leave
// six at a time: "a" is 01100001, so 011000 (24) gives Y, and the remaining 01, filled up to
// 010000 (16), gives Q, which makes "YQ".
std::string Base64Url(const std::string& s) {
    static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : s) {
        // No more than 12 low bits are waiting at any time; older ones shift out at the top, which
        // is well defined for an unsigned type.
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += tbl[(acc >> bits) & 63];
        }
    }
    // Two or four bits can be left over; they are moved to the high end of a last group of six and
    // filled with zeros.
    if (bits > 0) out += tbl[(acc << (6 - bits)) & 63];
    return out;
}

// A token signed by libjwt with any algorithm it knows.
std::string SignWith(jwt_alg_t alg, const json& claims, const std::string& key) {
    jwt_t* j = nullptr;
    jwt_new(&j);
    jwt_add_grants_json(j, claims.dump().c_str());
    jwt_set_alg(j, alg, reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
    char* s = jwt_encode_str(j);
    std::string out = s ? s : "";
    // libjwt hands the encoded string over to the caller. If encoding failed it is null, which
    // free accepts, and the function returns "".
    std::free(s);
    jwt_free(j);
    return out;
}

class TokenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only the login key is replaced. The service key keeps its default, which differs from
        // it, and the server token test depends on the two being different.
        helpers::Settings s = helpers::DefaultSettings();
        s.jwt_secret = "abcdefghij0123456789";
        helpers::SetSettings(s);
        helpers::SetClockForTests(
            [] { return std::chrono::system_clock::time_point{std::chrono::seconds{kNow}}; });
    }
    void TearDown() override {
        helpers::SetClockForTests(nullptr);
        helpers::SetSettings(helpers::DefaultSettings());
    }
    static std::string Signed(const json& claims) { return helpers::SignHS256(claims, secret()).value(); }
    static std::string secret() { return helpers::GetSettings().jwt_secret; }
    static api::Request WithHeader(const std::string& value) {
        api::Request r;
        r.headers.emplace("Authorization", value);
        return r;
    }
};

TEST_F(TokenTest, Failures) {
    json good = {{"user", "ann"}, {"userID", 7}, {"exp", kNow + 60}};
    std::string token = Signed(good);
    std::string tampered = token;
    {
        // Same signature over other claims.
        auto d1 = tampered.find('.'), d2 = tampered.find('.', d1 + 1);
        tampered.replace(d1 + 1, d2 - d1 - 1, Base64Url(R"({"user":"root","userID":1})"));
    }
    // The trailing dot leaves the signature segment empty, as in an unsigned token. The second
    // variant borrows the signature of the valid token, so it has to be refused even though that
    // segment is filled.
    std::string none = Base64Url(R"({"alg":"none","typ":"JWT"})") + "." + Base64Url(good.dump()) + ".";
    std::string none_signed = Base64Url(R"({"alg":"none","typ":"JWT"})") + "." + Base64Url(good.dump()) +
                              "." + token.substr(token.rfind('.') + 1);
    // The first four cases fail on the shape of the header; the others get that far and share one
    // message, which does not tell the caller what check failed. Each time case carries a single
    // time claim, so nothing else can cause the refusal. The fractional expiry lies half a second
    // after the stopped clock, so it is refused for its type and not for being past.
    struct Case {
        std::string name, header, error;
    } cases[] = {
        {"no header", "", "Missing authentication token"},
        {"one word", "Bearer", "Invalid / malformed authentication token"},
        {"two blanks", "Bearer  " + token, "Invalid / malformed authentication token"},
        {"three words", "Bearer " + token + " x", "Invalid / malformed authentication token"},
        {"not a token", "Bearer abc", "Malformed authentication token"},
        {"four segments", "Bearer " + token + ".x", "Malformed authentication token"},
        {"other key", "Bearer " + helpers::SignHS256(good, "zzzzzzzzzz0123456789").value(),
         "Malformed authentication token"},
        {"tampered claims", "Bearer " + tampered, "Malformed authentication token"},
        {"expired", "Bearer " + Signed({{"user", "ann"}, {"exp", kNow - 1}}),
         "Malformed authentication token"},
        {"not yet valid", "Bearer " + Signed({{"user", "ann"}, {"nbf", kNow + 10}}),
         "Malformed authentication token"},
        {"issued in the future", "Bearer " + Signed({{"user", "ann"}, {"iat", kNow + 10}}),
         "Malformed authentication token"},
        {"claim of the wrong type", "Bearer " + Signed({{"user", "ann"}, {"userID", "7"}}),
         "Malformed authentication token"},
        {"negative user id", "Bearer " + Signed({{"user", "ann"}, {"userID", -1}}),
         "Malformed authentication token"},
        {"fractional expiry", "Bearer " + Signed({{"user", "ann"}, {"exp", kNow + 0.5}}),
         "Malformed authentication token"},
        {"alg none", "Bearer " + none, "Malformed authentication token"},
        {"alg none with a signature", "Bearer " + none_signed, "Malformed authentication token"},
        {"HS384 with the same key", "Bearer " + SignWith(JWT_ALG_HS384, good, secret()),
         "Malformed authentication token"},
        {"HS512 with the same key", "Bearer " + SignWith(JWT_ALG_HS512, good, secret()),
         "Malformed authentication token"},
    };
    for (const auto& c : cases) {
        // An empty header field in a case stands for a request without the header, not for one
        // with an empty value.
        api::Request req = c.header.empty() ? api::Request{} : WithHeader(c.header);
        auto t = GetToken(req);
        ASSERT_FALSE(t) << c.name;
        EXPECT_EQ(t.error(), c.error) << c.name;
    }
}

TEST_F(TokenTest, AcceptsAValidTokenAndIgnoresExtraClaims) {
    // The claim names "User" and "USERID" show that letter case does not matter. All three times
    // equal the stopped clock, so each sits exactly on its limit and must still be accepted.
    json claims = {{"User", "ann"}, {"USERID", 7},    {"exp", kNow},  // expiry is inclusive
                   {"iat", kNow},   {"nbf", kNow},    {"company", R"({"name":"X"})"},
                   {"cpus", 8},     {"aud", "tolva"}, {"sub", "s"}};
    for (std::string scheme : {"Bearer", "Token"}) {  // the scheme is not examined
        auto t = GetToken(WithHeader(scheme + " " + Signed(claims)));
        ASSERT_TRUE(t) << t.error();
        EXPECT_EQ(t->User, "ann");
        EXPECT_EQ(t->UserID, 7u);
        EXPECT_EQ(t->ExpiresAt, kNow);
        EXPECT_EQ(t->Audience, "tolva");
        EXPECT_EQ(t->Subject, "s");
    }
}

TEST_F(TokenTest, SignJWTRoundTripsThroughGetToken) {
    Token t;
    t.User = "bob";
    t.UserID = 42;
    // The expiry is the last second at which the token is good, so moving the clock to kNow +
    // 86401 below is the first moment it must be refused.
    t.ExpiresAt = kNow + 86400;
    auto text = SignJWT(t);
    ASSERT_TRUE(text) << text.error();
    auto back = GetToken(WithHeader("Bearer " + *text));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->User, "bob");
    EXPECT_EQ(back->UserID, 42u);

    // A day later it is refused.
    helpers::SetClockForTests(
        [] { return std::chrono::system_clock::time_point{std::chrono::seconds{kNow + 86401}}; });
    EXPECT_EQ(GetToken(WithHeader("Bearer " + *text)).error(), "Malformed authentication token");
}

TEST_F(TokenTest, NoSigningKeyVerifiesNothing) {
    // Signed while the key is still set, because signing with an empty key is refused too. The
    // token has no time claims, so the final refusal cannot come from the clock.
    std::string token = Signed({{"user", "ann"}});
    EXPECT_FALSE(helpers::VerifyHS256(token, ""));
    EXPECT_FALSE(helpers::SignHS256(json{{"user", "ann"}}, ""));
    helpers::Settings s = helpers::GetSettings();
    s.jwt_secret.clear();
    helpers::SetSettings(s);
    EXPECT_EQ(GetToken(WithHeader("Bearer " + token)).error(), "Malformed authentication token");
}

TEST_F(TokenTest, UserFromContext) {
    api::Request req;
    EXPECT_EQ(GetUserFromContext(req), "");
    Token t;
    t.User = "ann";
    // The token is stored under ContextToken, where GetUserFromContext looks for it; a request
    // without that entry gives an empty name, as checked above.
    req.context[ContextToken] = t;
    EXPECT_EQ(GetUserFromContext(req), "ann");
}

TEST_F(TokenTest, ServerTokenCarriesKeyFileAndExpiry) {
    const std::string service_key = helpers::GetSettings().service_key;
    auto with_file = helpers::GenerateServerJWT("ACCOUNT", "/base/ACCOUNT.db");
    ASSERT_TRUE(with_file) << with_file.error();
    auto claims = helpers::VerifyHS256(*with_file, service_key);
    ASSERT_TRUE(claims) << claims.error();
    // Comparing the whole object also proves that no other claim is added. The expiry is one day
    // after the stopped clock: 1700000000 + 86400 = 1700086400.
    EXPECT_EQ(*claims, (json{{"key", "ACCOUNT"}, {"file", "/base/ACCOUNT.db"}, {"exp", kNow + 86400}}));
    EXPECT_FALSE(helpers::VerifyHS256(*with_file, secret()));  // not the login key

    auto without = helpers::GenerateServerJWT("ACCOUNT", "");
    ASSERT_TRUE(without);
    // An empty path leaves the claim out altogether; it is not sent as an empty text.
    EXPECT_FALSE(helpers::VerifyHS256(*without, service_key)->contains("file"));
}

}  // namespace
}  // namespace tolva::models
