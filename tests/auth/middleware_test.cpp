// The token, account and role middlewares in front of real routes.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "api/helpers/nlohmann_json.h"

#include "api/helpers/clock.h"
#include "api/crypto/jwt.h"
#include "api/helpers/settings.h"
#include "api/models/api_result.h"
#include "api/http/router.h"
#include "tests/auth/login_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

std::string B64Url(std::string_view in) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : in) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(acc >> bits) & 63];
        }
    }
    if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
    return out;
}

// A token with any header, signed with HMAC-SHA512 under the installation's key.
std::string HandMade(const json& header, const json& claims, bool sign) {
    std::string body = B64Url(header.dump()) + "." + B64Url(claims.dump());
    if (!sign) return body + ".";
    const std::string& key = helpers::GetSettings().jwt_secret;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(body.data()), body.size(), mac, &len);
    return body + "." + B64Url(std::string(reinterpret_cast<char*>(mac), len));
}

class MiddlewareTest : public LoginTest {
  protected:
    json Claims(int64_t user, const std::string& account) const {
        return {{"user", kOnlineUser},
                {"userID", user},
                {"userKey", key_},
                {"account", account},
                {"exp", helpers::UnixNow() + 600}};
    }
    std::string key_;  // the administrator's token key, once a token named it
    Answer GetUsers(const std::string& authorization) {
        std::multimap<std::string, std::string> h;
        if (!authorization.empty()) h.emplace("Authorization", authorization);
        return api().request("GET", "/users", "", h);
    }
};

TEST_F(MiddlewareTest, TokenFailuresAsTheTokenMiddlewareAnswersThem) {
    OpenAccount(kPhToken);
    std::string admin = AdminToken();
    int64_t id = DecodeClaims(admin)["userID"];
    key_ = DecodeClaims(admin)["userKey"];
    int64_t now = helpers::UnixNow();
    json no_key = Claims(id, kPhToken);
    no_key.erase("userKey");
    json other_user = Claims(id, kPhToken);
    other_user["userKey"] = "a key no user holds";

    json expired = Claims(id, kPhToken);
    expired["exp"] = now - 5;
    json early = Claims(id, kPhToken);
    early["nbf"] = now + 600;
    json no_account = Claims(id, kPhToken);
    no_account.erase("account");
    json no_expiry = Claims(id, kPhToken);
    no_expiry.erase("exp");
    auto other_key = helpers::SignHS256(Claims(id, kPhToken), "AnotherKey0123456789");
    ASSERT_TRUE(other_key);
    // The key that every installation once shared: it signs nothing here.
    auto former_key = helpers::SignHS256(Claims(id, kPhToken), "Tq7Lm2Xw9Rb4Kz1Hn8Vd");
    ASSERT_TRUE(former_key);

    struct Case {
        std::string name, authorization, error;
    };
    const Case cases[] = {
        {"no header", "", "Missing authentication token"},
        {"one word", "Bearer", "Invalid / malformed authentication token"},
        {"two blanks", "Bearer  " + admin, "Invalid / malformed authentication token"},
        {"three words", "Bearer " + admin + " x", "Invalid / malformed authentication token"},
        {"not a token", "Bearer abc.def.ghi", "Malformed authentication token"},
        {"other key", "Bearer " + *other_key, "Malformed authentication token"},
        {"former shared key", "Bearer " + *former_key, "Malformed authentication token"},
        {"no expiry", "Bearer " + Sign(no_expiry), "Malformed authentication token"},
        {"expired", "Bearer " + Sign(expired), "Malformed authentication token"},
        {"not yet valid", "Bearer " + Sign(early), "Malformed authentication token"},
        {"alg none", "Bearer " + HandMade({{"alg", "none"}, {"typ", "JWT"}}, Claims(id, kPhToken), false),
         "Malformed authentication token"},
        {"HS512", "Bearer " + HandMade({{"alg", "HS512"}, {"typ", "JWT"}}, Claims(id, kPhToken), true),
         "Malformed authentication token"},
        {"other account", "Bearer " + Sign(Claims(id, kEeToken)), "Token is not valid"},
        {"no account", "Bearer " + Sign(no_account), "Token is not valid"},
        {"unknown user", "Bearer " + Sign(Claims(id + 100, kPhToken)), "record not found"},
        // The id alone names no user: a token without the user's key, or with
        // another's, is one whose user is gone.
        {"no user key", "Bearer " + Sign(no_key), "record not found"},
        {"another user's key", "Bearer " + Sign(other_user), "record not found"},
        {"good", "Bearer " + admin, ""},
        {"any scheme", "Token " + admin, ""},
    };
    for (const auto& c : cases) {
        auto a = GetUsers(c.authorization);
        EXPECT_EQ(a.status, 200) << c.name;
        EXPECT_EQ(a.api_status(), c.error.empty() ? 0 : 1) << c.name << ": " << a.body;
        EXPECT_EQ(a.error_reason(), c.error) << c.name;
    }
}

// A token answered once is still refused once its day is over.
TEST_F(MiddlewareTest, LoginTokenExpiresAfterADay) {
    OpenAccount(kPhToken);
    std::string admin = AdminToken();
    ASSERT_EQ(GetUsers("Bearer " + admin).api_status(), 0);
    auto now = std::chrono::system_clock::now();
    helpers::SetClockForTests([now] { return now + std::chrono::seconds(86400 - 60); });
    EXPECT_EQ(GetUsers("Bearer " + admin).api_status(), 0);
    helpers::SetClockForTests([now] { return now + std::chrono::seconds(86400 + 2); });
    EXPECT_EQ(GetUsers("Bearer " + admin).error_reason(), "Malformed authentication token");
    helpers::SetClockForTests(nullptr);
}

// A token answered before is refused as soon as the installation signs with
// another key, by whichever request thread answered it before, and is good
// again under the key it was signed with.
TEST_F(MiddlewareTest, TokenAnsweredBeforeFollowsTheSigningKey) {
    OpenAccount(kPhToken);
    const std::string admin = "Bearer " + AdminToken();
    constexpr int kAsks = 32;  // more than the server's threads: each has answered it
    for (int i = 0; i < kAsks; ++i) ASSERT_EQ(GetUsers(admin).api_status(), 0) << i;
    helpers::Settings s = helpers::GetSettings();
    const std::string key = s.jwt_secret;
    s.jwt_secret = "AnotherKey0123456789";
    helpers::SetSettings(s);
    for (int i = 0; i < kAsks; ++i)
        EXPECT_EQ(GetUsers(admin).error_reason(), "Malformed authentication token") << i;
    s.jwt_secret = key;
    helpers::SetSettings(s);
    for (int i = 0; i < kAsks; ++i) EXPECT_EQ(GetUsers(admin).api_status(), 0) << i;
}

TEST_F(MiddlewareTest, AccountMiddlewareAndExemptPaths) {
    // No account chosen: checked paths stop at the account middleware with status 2.
    std::string token = Sign(Claims(1, kPhToken));
    auto users = GetUsers("Bearer " + token);
    EXPECT_EQ(users.api_status(), 2) << users.body;
    EXPECT_EQ(users.error_reason(), "No company account chosen");  // no path of this machine
    EXPECT_EQ(users.signature(), "");
    auto update = api().get("/app-update/1.2.3");
    EXPECT_EQ(update.api_status(), 2) << update.body;

    // Paths exempt from all three answer without token or account.
    EXPECT_EQ(api().get("/appmenu").api_status(), 0);
    auto reset = api().post("/authentication/reset", json{{"userpass", "abc"}}.dump());
    EXPECT_EQ(reset.error_reason(), "Password minimum length is 6 characters");

    OpenAccount(kPhToken);
    // /app-update passes the token middleware but not the role middleware.
    auto refused = api().get("/app-update/1.2.3");
    EXPECT_EQ(refused.error_reason(), "Missing authentication token") << refused.body;
    // With a token the update itself answers (this installation has no update key).
    EXPECT_EQ(api().get("/app-update/1.2.3", AdminToken()).error_reason(),
              "No update key is set: updates cannot be verified");
    // A path no route matches never reaches the middlewares.
    EXPECT_EQ(api().get("/no-such-route").status, 404);
}

}  // namespace
}  // namespace tolva::test
