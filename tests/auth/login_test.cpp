// Login through the real API, the stand-in playing the online authentication.
#include "api/db/orm.h"
#include "api/helpers/clock.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/settings.h"
#include "api/models/db.h"
#include "tests/auth/login_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

TEST_F(LoginTest, FirstLoginGoesOnlineAndMakesTheAdministratorLaterLoginsStayLocal) {
    OpenAccount(kPhToken);
    auto first = Login(kOnlineUser, kOnlinePassword);
    ASSERT_EQ(first.api_status(), 0) << first.body;
    EXPECT_EQ(first.signature(), "");
    // An empty signature alone is not enough: the member itself must be in the envelope.
    EXPECT_TRUE(first.json.contains("signature"));
    const json& r = first.result();
    EXPECT_GT(r["id"].get<int64_t>(), 0);
    EXPECT_EQ(r["username"], kOnlineUser);
    EXPECT_FALSE(r["token"].get<std::string>().empty());
    EXPECT_FALSE(r.contains("userpass"));
    EXPECT_FALSE(r.contains("initialsync"));

    // One user in the list, with is_admin set, shows that the login itself made the administrator.
    // The list keeps the password field but sends it empty.
    auto users = api().get("/users", r["token"]);
    ASSERT_EQ(users.api_status(), 0) << users.body;
    ASSERT_EQ(users.result().size(), 1u);
    EXPECT_EQ(users.result()[0]["is_admin"], 1);
    EXPECT_EQ(users.result()[0]["userpass"], "");
    EXPECT_EQ(users.result()[0]["employee_id"], 0);

    // Without the online service a login that matches locally still works.
    StopStandin();
    auto second = Login(kOnlineUser, kOnlinePassword);
    ASSERT_EQ(second.api_status(), 0) << second.body;
    EXPECT_EQ(second.result()["id"], r["id"]);
    // With the service gone, a wrong password gets the same answer as an unknown user.
    auto wrong = Login(kOnlineUser, "not-the-password");
    EXPECT_EQ(wrong.api_status(), 1);
    EXPECT_EQ(wrong.error_reason(), "User not found");
}

// All refused logins share one answer, so the caller cannot tell a wrong password from an unknown
// name. The users can be listed only with a token, so the check that nothing was stored waits
// until the administrator has logged in.
TEST_F(LoginTest, RefusalsLeaveUsersAsTheyWere) {
    OpenAccount(kPhToken);
    struct Case {
        std::string user, password, why;
    };
    // bcrypt reads at most 72 bytes, so the password of 80 characters goes past its limit.
    const Case cases[] = {
        {"nobody@books.test", kOnlinePassword, "unknown online"},
        {kOnlineUser, "wrong-password", "online refuses"},
        {kOnlineUser, std::string(80, 'x'), "longer than bcrypt reads"},
        {"", "", "empty"},
    };
    for (const auto& c : cases) {
        auto a = Login(c.user, c.password);
        EXPECT_EQ(a.api_status(), 1) << c.why;
        EXPECT_EQ(a.error_reason(), "User not found") << c.why;
    }
    // A number where a string belongs must be refused with some reason; its wording is left open.
    auto bad = api().post("/authentication", "{\"username\": 5}");
    EXPECT_EQ(bad.api_status(), 1);
    EXPECT_FALSE(bad.error_reason().empty());

    std::string admin = AdminToken();
    auto users = api().get("/users", admin);
    // The one user is the administrator just made; a second would come from a refused login.
    EXPECT_EQ(users.result().size(), 1u) << users.body;
}

// A known user whose local password differs but whose online credentials are
// good gets the password just given and becomes an administrator again.
TEST_F(LoginTest, OnlineCredentialsRepairTheLocalPassword) {
    OpenAccount(kPhToken);
    std::string admin = AdminToken();
    // The user's own id is taken from the token, which saves a request for the list.
    int64_t id = DecodeClaims(admin)["userID"];
    // Moves the local password away from the online one, so that the two disagree. The login after
    // it confirms that the change took hold before the repair is tried.
    auto changed = api().put(
        "/users/" + std::to_string(id),
        json{{"username", kOnlineUser}, {"userpass", "local-pass1"}, {"userpass2", "local-pass1"}}.dump(),
        admin);
    ASSERT_EQ(changed.api_status(), 0) << changed.body;
    ASSERT_EQ(Login(kOnlineUser, "local-pass1").api_status(), 0);

    ASSERT_EQ(Login(kOnlineUser, kOnlinePassword).api_status(), 0);  // online, then repaired
    // From here only the stored password can answer: the online one must match it, and the one set
    // through /users must no longer do so.
    StopStandin();
    EXPECT_EQ(Login(kOnlineUser, kOnlinePassword).api_status(), 0);
    EXPECT_EQ(Login(kOnlineUser, "local-pass1").error_reason(), "User not found");
}

// Both accounts run through the same API, so the second pass also shows that the claims follow the
// account chosen last.
TEST_F(LoginTest, TokenClaimsNameUserAccountHostAndCompany) {
    struct Case {
        const char* account;
        bool ph;
    };
    for (Case c : {Case{kPhToken, true}, Case{kEeToken, false}}) {
        SCOPED_TRACE(c.account);
        OpenAccount(c.account);
        // Taken before the login to bound the expiry from below, as the second of issue is not
        // known exactly. With 1000 here, a login at 1001 and the check at 1002, exp is 87401 and
        // must lie between 87400 and 87402.
        int64_t before = helpers::UnixNow();
        auto a = Login(kOnlineUser, kOnlinePassword);
        ASSERT_EQ(a.api_status(), 0) << a.body;
        json claims = DecodeClaims(a.result()["token"]);
        ASSERT_TRUE(claims.is_object());
        EXPECT_EQ(claims["user"], kOnlineUser);
        EXPECT_EQ(claims["userID"], a.result()["id"]);
        EXPECT_EQ(claims["account"], c.account);
        for (const char* k : {"kernel", "core", "platform", "os", "build"})
            EXPECT_TRUE(claims[k].is_string() && !claims[k].get<std::string>().empty()) << k;
        EXPECT_GT(claims["cpus"].get<int>(), 0);
        int64_t exp = claims["exp"];
        EXPECT_GE(exp, before + 86400);
        EXPECT_LE(exp, helpers::UnixNow() + 86400);

        // company, currency and employee are strings that hold JSON, so each needs a second parse.
        json company = json::parse(claims["company"].get<std::string>());
        EXPECT_EQ(company["country"], c.ph ? "PH" : "EE");
        // Compares presence with c.ph, so the EE account must lack these keys just as the PH
        // account must have them.
        for (const char* k : {"sss_no", "pagibig_no", "pen", "tin"})
            EXPECT_EQ(company.contains(k), c.ph) << k;
        EXPECT_TRUE(json::parse(claims["currency"].get<std::string>()).contains("code"));
        json employee = json::parse(claims["employee"].get<std::string>());
        // A user without an employee still gets an employee object, with id 0 and empty names.
        EXPECT_EQ(employee["id"], 0);
        EXPECT_EQ(employee["firstname"], "");
    }
}

TEST_F(LoginTest, TokenCarriesTheUsersEmployee) {
    OpenAccount(kPhToken);
    std::string admin = AdminToken();
    auto db = models::GetTolvaDB();
    ASSERT_TRUE(db && db->Database);
    // The staff row goes straight into the account's database; its rowid comes back as the id that
    // the new user is linked to.
    auto staff = db->Database->write([](db::Conn& c) -> db::Result<int64_t> {
        auto r = db::exec(
            c, "INSERT INTO staffs (first_name, last_name, hired_date) VALUES ('Ana', 'Cruz', '2024-01-02')");
        if (!r) return std::unexpected(r.error());
        return c.last_insert_rowid();
    });
    ASSERT_TRUE(staff) << staff.error();
    // Posted by hand because MakeUser sends no employee_id.
    json body = {{"username", "ana"},
                 {"userpass", "ana-pass-1"},
                 {"userpass2", "ana-pass-1"},
                 {"employee_id", *staff}};
    ASSERT_EQ(api().post("/users", body.dump(), admin).api_status(), 0);
    auto a = Login("ana", "ana-pass-1");
    ASSERT_EQ(a.api_status(), 0) << a.body;
    // Two steps: the claims are decoded from the token, then the employee string inside them is
    // parsed.
    json employee = json::parse(DecodeClaims(a.result()["token"])["employee"].get<std::string>());
    EXPECT_EQ(employee["id"], *staff);
    EXPECT_EQ(employee["firstname"], "Ana");
    EXPECT_EQ(employee["lastname"], "Cruz");
}

// Each login opens the account's database anew (and migrates it); the
// handle it replaces stays usable for whoever still holds it.
TEST_F(LoginTest, EveryLoginOpensAFreshHandle) {
    OpenAccount(kPhToken);
    std::string admin = AdminToken();
    // Holding this pointer keeps the first handle alive across the next login.
    auto first = models::GetTolvaDB();
    ASSERT_TRUE(first && first->Database);
    ASSERT_EQ(Login(kOnlineUser, kOnlinePassword).api_status(), 0);
    auto second = models::GetTolvaDB();
    ASSERT_TRUE(second && second->Database);
    // Compares the models::DB objects, not the Database inside them, which one_handle_test.cpp
    // expects to be shared for one file.
    EXPECT_NE(first, second);
    EXPECT_EQ(second->Token, kPhToken);
    EXPECT_TRUE(first->Database->is_open());
    // The token from the earlier login stays good after the handle has been replaced.
    EXPECT_EQ(api().get("/users", admin).api_status(), 0);
}

}  // namespace
// The default envelope pairs HTTP 200 with status 1 and a null result. It carries no errorReason
// key at all, which sets it apart from a refusal by the middlewares.
TEST_F(LoginTest, RootWithAValidTokenAnswersTheDefaultEnvelope) {
    OpenAccount(kPhToken);
    auto a = api().get("/", AdminToken());
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.api_status(), 1);
    EXPECT_TRUE(a.json["result"].is_null());
    EXPECT_EQ(a.json["total_pages"], 0);
    EXPECT_EQ(a.signature(), "");
    EXPECT_FALSE(a.json.contains("errorReason")) << a.body;
}

}  // namespace tolva::test
