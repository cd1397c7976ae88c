#include "tests/auth/login_fixture.h"

#include <crypt.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "api/helpers/settings.h"
#include "api/models/db.h"
#include "api/models/token.h"
#include "api/services/auth/certificates.h"
#include "api/services/sync/sync.h"
#include "tests/support/base64.h"

namespace tolva::test {

void LoginTest::SetUp() {
    ResetProcessState();
    std::string tmpl = (std::filesystem::temp_directory_path() / "tolva-login-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl must be writable and holds the real folder name
    // afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // Secrets other than the shipped ones: both sides must read them from the file.
    nlohmann::json secrets = {{"jwt_secret", "LoginTestJwt12345678"},
                              {"service_key", "LoginTestSvc12345678"},
                              {"pin_key", "LoginTestPinKey123456789"},
                              {"pin_iv", "LoginTestPinIv16"},
                              {"db_key_suffix", "LoginTestDbSuffix0123456789abcde"}};
    std::ofstream(root_ + "/settings.json") << secrets.dump(2);
    std::string hash = Bcrypt(kOnlinePassword);
    nlohmann::json users = {{{"email", kOnlineUser}, {"password_hash", hash}}};
    nlohmann::json accounts = {
        {"accounts",
         {{{"token", kPhToken},
           {"name", "Login Books PH"},
           {"country", "PH"},
           {"email", "books@ph.test"},
           {"business_type", "CORPORATION"},
           {"pin", kPhPin},
           {"users", users}},
          {{"token", kEeToken}, {"name", "Login Books EE"}, {"country", "EE"}, {"users", users}}}}};
    std::filesystem::create_directories(root_ + "/data");
    std::ofstream(root_ + "/data/accounts.json") << accounts.dump(2);
    standin_ = std::make_unique<StandIn>(root_ + "/settings.json", root_ + "/data", root_ + "/standin");

    std::string url = standin_->url();
    TestApi::Options o;
    // The start is held back until AddRoutes has filled the router.
    o.start = false;
    // Holds secrets and url by reference, so it may run only while SetUp does.
    o.settings = [&](nlohmann::json& s) {
        for (auto& [k, v] : secrets.items()) s[k] = v;
        for (const char* k : {"sync_url", "sync_dev_url", "backup_url", "backup_dev_url", "auth_url",
                              "auth_dev_url", "account_url", "container_url"})
            s[k] = url;
    };
    api_ = std::make_unique<TestApi>(o);
    AddRoutes(api_->api().router());
    api_->start();
}

// The error_code overload keeps a failed removal from throwing out of the teardown.
void LoginTest::TearDown() {
    api_.reset();
    standin_.reset();
    ResetProcessState();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

// Choosing goes by file name, the token plus ".pem": "login-ph" is chosen as login-ph.pem. A
// failed ASSERT leaves only this helper, not the calling test.
void LoginTest::OpenAccount(const std::string& token) {
    auto added = api().post("/certificate/update", nlohmann::json{{"token", token}}.dump());
    ASSERT_EQ(added.api_status(), 0) << added.body;
    auto chosen = api().get("/certificate/validate?cert_file=" + token + ".pem");
    ASSERT_EQ(chosen.api_status(), 0) << chosen.body;
}

Answer LoginTest::Login(const std::string& user, const std::string& password) {
    return api().post("/authentication", nlohmann::json{{"username", user}, {"userpass", password}}.dump());
}

// ASSERT cannot be used in a function that returns a value, so a failure is recorded and an empty
// token returned.
std::string LoginTest::TokenOf(const std::string& user, const std::string& password) {
    auto a = Login(user, password);
    EXPECT_EQ(a.api_status(), 0) << a.body;
    if (a.api_status() != 0 || !a.result().contains("token")) return {};
    return a.result()["token"].get<std::string>();
}

std::string LoginTest::AdminToken() {
    return TokenOf(kOnlineUser, kOnlinePassword);
}

int64_t LoginTest::MakeUser(const std::string& admin_token, const std::string& name,
                            const std::string& rights, const std::vector<std::string>& roles, int is_admin) {
    nlohmann::json body = {
        {"username", name},     {"userpass", PasswordOf(name)}, {"userpass2", PasswordOf(name)},
        {"userrights", rights}, {"is_admin", is_admin},         {"userroles", nlohmann::json::array()}};
    // Each role travels as an object with a "role" key; without roles the array stays empty.
    for (const auto& r : roles) body["userroles"].push_back({{"role", r}});
    auto a = api().post("/users", body.dump(), admin_token);
    EXPECT_EQ(a.api_status(), 0) << a.body;
    return a.api_status() == 0 ? a.result()["id"].get<int64_t>() : 0;
}

// Takes the part between the first two dots: in "aa.bbb.c" they are at 2 and 6, giving "bbb".
// Fewer dots give null, and a payload that is not JSON gives a discarded value instead of an
// exception.
nlohmann::json DecodeClaims(const std::string& token) {
    auto a = token.find('.');
    auto b = token.find('.', a + 1);
    if (a == std::string::npos || b == std::string::npos) return nullptr;
    const std::string raw = DecodeBase64(std::string_view(token).substr(a + 1, b - a - 1));
    return nlohmann::json::parse(raw, nullptr, false);
}

std::string Sign(const nlohmann::json& claims) {
    auto t = models::SignJWT(claims);
    EXPECT_TRUE(t) << t.error();
    return t ? *t : std::string();
}

}  // namespace tolva::test
