// The stand-in's account service as the program meets it: the account file
// behind the token for the maker's services, the account check and the online
// authentication; and the strict decoding of the account check's reply.
#include <cstdlib>
#include <filesystem>
#include "api/helpers/nlohmann_json.h"

#include "api/helpers/clock.h"
#include "api/helpers/http_client.h"
#include "api/crypto/jwt.h"
#include "api/helpers/settings.h"
#include "api/models/api_result.h"
#include "api/http/router.h"
#include "api/http/server.h"
#include "api/services/auth/certificates.h"
#include "api/services/sync/sync.h"
#include "tests/auth/accounts_fixture.h"

namespace tolva::test {
namespace {

// Fixes which replies the program accepts from the account check. A key the record does not have,
// a number with a fraction, a value of another type, an array, HTML and an empty body are all
// refused. The text of the status is not judged: "WHATEVER" decodes like "SUCCESS", so telling
// them apart is left to the caller. A missing `errorReason` reads as an empty text.
TEST(InfoResultDecoding, IsStrict) {
    struct Case {
        const char* body;
        bool ok;
        const char* status;
        const char* reason;
    };
    const Case cases[] = {
        {R"({"status":"SUCCESS","timestamp":"2024-01-02 10:00:00","unixtime":1704189600,"result":{"a":1}})",
         true, "SUCCESS", ""},
        {R"({"status":"ERROR","errorReason":"Account not found","result":null})", true, "ERROR",
         "Account not found"},
        {R"({"status":"WHATEVER"})", true, "WHATEVER", ""},
        {R"({"status":"SUCCESS","message":"extra"})", false, "", ""},
        {R"({"status":"SUCCESS","unixtime":1.5})", false, "", ""},
        {R"({"status":5})", false, "", ""},
        {R"({"errorReason":["x"]})", false, "", ""},
        {R"([])", false, "", ""},
        {R"(<html>down</html>)", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        auto r = services::DecodeInfoResult(c.body);
        EXPECT_EQ(r.has_value(), c.ok) << c.body;
        // Status and reason are compared only for a reply that had to decode and did; in the
        // refused cases both texts are mere fillers.
        if (r && c.ok) {
            EXPECT_EQ(r->status, c.status);
            EXPECT_EQ(r->errorReason, c.reason);
        }
    }
}

// Without its shipped container files the stand-in refuses to start with a
// clear error (it cannot be the repository), whether the folder is missing or empty.
TEST(StandInStart, MissingContainerFilesEndItWithAClearError) {
    const char* build = std::getenv("TOLVA_BUILD_DIR");
    // mkdtemp replaces the six X in place, so the path must be a writable string and is read back
    // from it afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tolva-standin-bare-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    std::filesystem::path dir = tmpl;
    // A copy of the program in a bare folder has no container files beside it. The expected
    // message names the folder under this copy, which shows that it searches next to itself and
    // not in the build directory.
    std::filesystem::copy_file(std::string(build ? build : ".") + "/tolva-standin", dir / "tolva-standin");
    // The order counts: the folder made in the second pass stays, so the pass without a folder
    // must come first.
    for (bool empty_folder : {false, true}) {
        SCOPED_TRACE(empty_folder ? "empty folder" : "no folder");
        if (empty_folder) std::filesystem::create_directories(dir / "assets/standin/container");
        auto r = RunCommand("'" + (dir / "tolva-standin").string() + "' --listen 127.0.0.1:0");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("tolva-standin: no container files under " +
                                (dir / "assets/standin/container").string()),
                  std::string::npos)
            << r.output;
    }
    std::filesystem::remove_all(dir);
}

class StandInTest : public AccountsTest {
  protected:
    helpers::HttpAnswer Get(const std::string& path, const std::string& bearer = "") {
        helpers::HttpOptions o;
        // Without a bearer the header is left out altogether, which is how the first case below
        // asks with no token at all.
        if (!bearer.empty()) o.headers.emplace_back("Authorization", "Bearer " + bearer);
        auto a = helpers::HttpGet(standin_->url() + path, o);
        EXPECT_TRUE(a.has_value());
        return a.value_or(helpers::HttpAnswer{});
    }
    std::string Post(const std::string& path, const std::string& form) {
        auto a =
            helpers::HttpPost(standin_->url() + path, form, "application/x-www-form-urlencoded; param=value");
        EXPECT_TRUE(a.has_value());
        return a ? a->body : "";
    }
};

// The account file is handed out only for a token that is signed with the service key, has not
// expired and names the account in the path. Each refused token breaks one of these conditions and
// keeps the others, so a check that was dropped shows up as a 200 in its own case.
TEST_F(StandInTest, AccountFileNeedsTheServiceTokenOfThatAccount) {
    auto own = helpers::GenerateServerJWT(kPhToken, "");
    auto other = helpers::GenerateServerJWT(kEeToken, "");
    // Right account and still valid for 60 seconds, but signed with another key; the next token
    // has the right key and ran out 60 seconds ago.
    auto foreign = helpers::SignHS256(nlohmann::json{{"key", kPhToken}, {"exp", helpers::UnixNow() + 60}},
                                      "AnotherKey0123456789");
    auto expired =
        helpers::SignHS256(nlohmann::json{{"key", kPhToken}, {"exp", helpers::UnixNow() - 60}}, kServiceKey);
    ASSERT_TRUE(own && other && foreign && expired);
    std::string path = std::string("/accounts/") + kPhToken + ".pem";
    struct Case {
        std::string bearer;
        int status;
    };
    const Case cases[] = {{"", 401},       {*other, 401},  {*foreign, 401},
                          {*expired, 401}, {"x.y.z", 401}, {*own, 200}};
    for (const auto& c : cases) EXPECT_EQ(Get(path, c.bearer).status, c.status) << c.bearer;

    auto pem = Get(path, *own);
    // The body is read with the program's own certificate parser, so the file is shown to be
    // usable and not merely delivered.
    auto v = helpers::ParseAccountCertificate(pem.body);
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->name, "Acme Trading");
    // An account the service does not know.
    auto ghost = helpers::GenerateServerJWT("ghost", "");
    // The token is made for the very account it asks for, so it passes the token check; the answer
    // is then 404 for the unknown account, not 401.
    EXPECT_EQ(Get("/accounts/ghost.pem", *ghost).status, 404);
}

TEST_F(StandInTest, AccountCheckAnswersWhatTheProgramDecodes) {
    auto known = services::DecodeInfoResult(Get(std::string("/info/") + kEeToken).body);
    ASSERT_TRUE(known.has_value()) << known.error();
    EXPECT_EQ(known->status, "SUCCESS");
    auto unknown = services::DecodeInfoResult(Get("/info/ghost").body);
    ASSERT_TRUE(unknown.has_value()) << unknown.error();
    EXPECT_EQ(unknown->status, "ERROR");
    // An unknown account still gets a body that decodes; the refusal stands in its status and
    // reason, and the program can pass the reason on.
    EXPECT_EQ(unknown->errorReason, "Account not found");
}

// A login succeeds only when e-mail, password and account belong together. Starting from the case
// that succeeds, the next three each change one of them: the last digit of the password, the
// account, then the user. In the form text %40 is the encoded @ sign.
TEST_F(StandInTest, OnlineAuthenticationOfTheLogin) {
    struct Case {
        std::string form;
        const char* result;
    };
    const Case cases[] = {
        {std::string("email=owner%40acme.test&password=secret12&account=") + kPhToken, "SUCCESS"},
        {std::string("email=owner%40acme.test&password=secret13&account=") + kPhToken, "FAILED"},
        {std::string("email=owner%40acme.test&password=secret12&account=") + kEeToken, "FAILED"},
        {std::string("email=nobody%40acme.test&password=secret12&account=") + kPhToken, "FAILED"},
        {"email=&password=&account=", "FAILED"},
    };
    for (const auto& c : cases) {
        // Parsing without exceptions turns a body that is no JSON into a discarded value, which
        // then fails the object check with the form that caused it.
        auto j = nlohmann::json::parse(Post("/api/authenticate", c.form), nullptr, false);
        ASSERT_TRUE(j.is_object()) << c.form;
        EXPECT_EQ(j["result"], c.result) << c.form;
    }
}

// Runs the program's own handler for checking an online login. A wrong password and a wrong
// account give the same reason, while a missing name or password is named exactly. Every refusal
// has status 1 in the body.
TEST_F(StandInTest, VerifyServerAccount) {
    struct Case {
        nlohmann::json body;
        int status;
        // An empty reason with status 1 does not mean that no reason is expected: it accepts any
        // text as long as there is one. With status 0 it is not looked at.
        std::string reason;
    };
    const Case cases[] = {
        {{{"token", kPhToken}, {"kolp_email", kOnlineUser}, {"kolp_password", kOnlinePassword}}, 0, ""},
        {{{"token", kPhToken}, {"kolp_email", kOnlineUser}, {"kolp_password", "wrong-one"}},
         1,
         "Invalid e-mail or password"},
        {{{"token", kEeToken}, {"kolp_email", kOnlineUser}, {"kolp_password", kOnlinePassword}},
         1,
         "Invalid e-mail or password"},
        {{{"token", kPhToken}, {"kolp_password", kOnlinePassword}}, 1, "Online account user name is missing"},
        {{{"token", kPhToken}, {"kolp_email", kOnlineUser}}, 1, "Online account password is missing"},
        {{{"token", kPhToken}, {"kolp_email", 7}}, 1, ""},  // decoding error: its own text
    };
    for (const auto& c : cases) {
        // Called directly: the route sits behind the login's middlewares.
        api::Request req;
        req.method = "POST";
        req.path = "/certificate/verifyaccount";
        req.body = c.body.dump();
        api::Response res;
        services::VerifyServerAccount(req, res);
        auto j = nlohmann::json::parse(res.body);
        EXPECT_EQ(j["status"], c.status) << c.body << " " << res.body;
        if (c.status == 0) {
            EXPECT_EQ(j["result"]["status"], "SUCCESS");
            // Two envelopes lie inside each other: the handler's `result` holds the reply of the
            // online service, and the `result` of that reply holds the e-mail.
            EXPECT_EQ(j["result"]["result"]["email"], kOnlineUser);
        } else if (!c.reason.empty()) {
            EXPECT_EQ(j["errorReason"], c.reason);
        } else {
            EXPECT_FALSE(j["errorReason"].get<std::string>().empty());
        }
    }
    // The reason must reach the log too, not only the caller.
    EXPECT_NE(Log().find("Verification failed: Invalid e-mail or password"), std::string::npos);
}

TEST_F(StandInTest, AdditionRefusesAnInfoReplyWithUnknownKeys) {
    api::Router fake;
    fake.get("/info/{token}", [](api::Request&, api::Response& res) {
        res.content_type = "application/json";
        res.body = R"({"status":"SUCCESS","timestamp":"","unixtime":0,"result":null,"message":"new"})";
    });
    api::Server server(fake);
    // Port 0 lets the system choose a free port. Binding comes before the thread starts, because
    // the chosen port is needed for the settings below.
    auto port = server.bind("127.0.0.1:0");
    ASSERT_TRUE(port.has_value());
    std::thread serving([&] { server.serve(); });
    auto s = helpers::GetSettings();
    s.sync_url = "http://127.0.0.1:" + std::to_string(*port);
    helpers::SetSettings(s);
    auto a = Add(kPhToken);
    // Stopping comes first, since the thread sits in `serve()` until then and the join would wait
    // for it. The thread must be joined before it and the server it refers to go out of scope.
    server.stop();
    serving.join();
    EXPECT_EQ(a.error_reason(), "Token validation failed");
    EXPECT_FALSE(Exists(base() + kPhToken + ".pem"));
}

}  // namespace
}  // namespace tolva::test
