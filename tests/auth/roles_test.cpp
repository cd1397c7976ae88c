// Who may call which route: administrator flag, rights text, roles, and each
// request judged by the user its own token names.
#include "api/helpers/nlohmann_json.h"

#include "api/access/access.h"
#include "api/models/api_result.h"
#include "api/http/router.h"
#include "api/services/auth/users.h"
#include "tests/auth/login_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// Checks which requests the access middleware lets through and whose rights it applies. The
// fixture adds simple routes that answer with success, and Verdict reduces each answer to admitted
// or refused. One test compares a table of users, who differ in flag, rights text and roles, with
// the expected verdicts. The other keeps two users' tokens in use side by side and asks a handler
// which caller it sees. Users are made with the administrator's token, so the account is opened
// and the administrator logged in first.
enum class Want { Admit, Refuse };

class RolesTest : public LoginTest {
  protected:
    // Routes of modules whose services arrive later; real ones registered
    // earlier win, and only the middleware's verdict is compared.
    void AddRoutes(api::Router& r) override {
        // Answers with success whatever the request holds, so on these routes a refusal can only
        // come from before the handler.
        auto ok = [](api::Request&, api::Response& res) {
            models::APIResult{}.SetSuccess(res, std::string("ok"));
        };
        for (const char* p :
             {"/accounts", "/accounts/{id:[0-9]+}", "/company", "/invoices", "/accountingyears", "/payroll",
              "/deduction", "/reports/ssc", "/journalentries", "/staff"})
            r.any(p, ok);
        // What a handler knows about its caller.
        r.get("/whoami", [](api::Request& req, api::Response& res) {
            // The user can be null, in which case the id is reported as 0.
            const auto* me = services::RequestUser(req);
            auto acc = access::ForRequest(req);
            // may_add_accounts asks for a right on /accounts from inside another route's handler.
            // It therefore tests the rights object the handler gets, apart from the check that
            // admitted the request to /whoami.
            json out = {{"id", me ? me->ID : 0},
                        {"rights", acc.GetAccess()},
                        {"may_add_accounts", acc.HasRight("/accounts", "A").has_value()}};
            models::APIResult{}.SetSuccess(res, out);
        });
    }

    // Only the reason "Unauthorized access" counts as refused. Any other answer, even an error
    // from the handler itself, counts as admitted, since the request got past the middleware. A
    // refusal also arrives with HTTP status 200 and shows only in the body.
    Want Verdict(const std::string& method, const std::string& path, const std::string& token) {
        auto a = api().request(method, path, method == "GET" || method == "DELETE" ? "" : "{}",
                               {{"Authorization", "Bearer " + token}});
        EXPECT_EQ(a.status, 200) << method << " " << path << ": " << a.body;
        return a.error_reason() == "Unauthorized access" ? Want::Refuse : Want::Admit;
    }
};

TEST_F(RolesTest, RouteAdmissionByFlagRightsAndRoles) {
    OpenAccount(kPhToken);
    std::string admin = AdminToken();
    // The users with a role need a rights text that is not empty: an empty one admits everything,
    // as the "empty-rights" rows show, and would hide what the role grants.
    const std::string none = R"({"Staff":"VX"})";  // admits nothing on the routes below but /staff

    struct User {
        std::string name, rights;
        std::vector<std::string> roles;
        int is_admin = 0;
    };
    // In the rights text "VX" lets a user read but not write: "accounts-viewer" may GET /accounts
    // but not PUT /accounts/3. "ssc-viewer" also holds "AX" on Reports, yet its POST to
    // /reports/ssc is refused, so that route goes by the SSContribution key and not by Reports.
    const User users[] = {
        {"flagged", none, {}, 1},
        {"empty-rights", "", {}},
        {"accounts-viewer", R"({"Accounts":"VX"})", {}},
        {"ssc-viewer", R"({"SSContribution":"VX","Reports":"AX"})", {}},
        {"acc-viewer", none, {"accountingviewer"}},
        {"acc-admin", none, {"accountingadmin"}},
        {"pay-viewer", none, {"payrollviewer"}},
        {"pay-admin", none, {"payrolladmin"}},
        {"sys-admin", none, {"systemadmin"}},
        {"sys-viewer", none, {"systemviewer"}},
    };
    std::map<std::string, std::string> tokens;
    for (const auto& u : users) {
        ASSERT_GT(MakeUser(admin, u.name, u.rights, u.roles, u.is_admin), 0) << u.name;
        tokens[u.name] = TokenOf(u.name, PasswordOf(u.name));
    }

    struct Case {
        std::string user, method, path;
        Want want;
    };
    // Rows for a role come in contrasts, so that a role granting too much fails as well as one
    // granting too little. For example, "acc-viewer" may GET /invoices but not POST it, and may
    // not GET /payroll at all. A user named here must also be in the list above, since tokens[]
    // yields an empty token for an unknown name.
    const Case cases[] = {
        {"flagged", "GET", "/accounts", Want::Admit},
        {"flagged", "DELETE", "/company", Want::Admit},
        {"flagged", "POST", "/payroll", Want::Admit},
        {"empty-rights", "POST", "/payroll", Want::Admit},
        {"empty-rights", "DELETE", "/accountingyears", Want::Admit},
        {"accounts-viewer", "GET", "/accounts", Want::Admit},
        {"accounts-viewer", "PUT", "/accounts/3", Want::Refuse},
        {"accounts-viewer", "GET", "/invoices", Want::Refuse},
        {"ssc-viewer", "GET", "/reports/ssc", Want::Admit},
        {"ssc-viewer", "POST", "/reports/ssc", Want::Refuse},
        {"acc-viewer", "GET", "/invoices", Want::Admit},
        {"acc-viewer", "GET", "/users", Want::Admit},
        {"acc-viewer", "GET", "/accountingyears", Want::Refuse},
        {"acc-viewer", "GET", "/company", Want::Refuse},
        {"acc-viewer", "POST", "/invoices", Want::Refuse},
        {"acc-viewer", "GET", "/payroll", Want::Refuse},
        {"acc-admin", "POST", "/invoices", Want::Admit},
        {"acc-admin", "POST", "/accountingyears", Want::Admit},
        {"acc-admin", "PUT", "/company", Want::Admit},
        {"acc-admin", "POST", "/payroll", Want::Refuse},
        {"acc-admin", "POST", "/journalentries", Want::Refuse},  // module key journalentry matches no route
        {"pay-viewer", "GET", "/payroll", Want::Admit},
        {"pay-viewer", "POST", "/payroll", Want::Refuse},
        {"pay-viewer", "GET", "/invoices", Want::Refuse},
        {"pay-admin", "POST", "/payroll", Want::Admit},
        {"pay-admin", "POST", "/deduction", Want::Admit},
        {"pay-admin", "POST", "/invoices", Want::Refuse},
        {"pay-admin", "GET", "/company", Want::Admit},  // admin roles reach the reserved system modules
        {"sys-admin", "DELETE", "/company", Want::Admit},
        {"sys-admin", "POST", "/payroll", Want::Admit},
        {"sys-admin", "POST", "/journalentries", Want::Admit},
        {"sys-viewer", "GET", "/company", Want::Admit},
        {"sys-viewer", "GET", "/payroll", Want::Admit},
        {"sys-viewer", "POST", "/invoices", Want::Refuse},
        {"sys-viewer", "PUT", "/users/1", Want::Refuse},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Verdict(c.method, c.path, tokens[c.user]), c.want)
            << c.user << " " << c.method << " " << c.path;
}

// Two users logged in one after the other: each request is judged by the
// user its own token names, never by whoever logged in last, both at the
// route and inside the handler.
TEST_F(RolesTest, EachRequestCarriesItsOwnCallersRights) {
    OpenAccount(kPhToken);
    std::string admin = AdminToken();
    // The two rights texts overlap only in Whoami, which both need to reach that route. Accounts
    // belongs to the reader and Staff to the clerk, so a mix-up of callers shows in either
    // direction.
    int64_t reader = MakeUser(admin, "reader", R"({"Accounts":"VXAX","Whoami":"VX"})", {});
    int64_t clerk = MakeUser(admin, "clerk", R"({"Staff":"VX","Whoami":"VX"})", {});
    std::string reader_token = TokenOf("reader", PasswordOf("reader"));
    std::string clerk_token = TokenOf("clerk", PasswordOf("clerk"));  // logged in last

    // In the first round the clerk logged in last, in the second the administrator. Judging by the
    // last login would admit the reader to /staff in the first round and the clerk to /accounts in
    // the second.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Verdict("GET", "/accounts", reader_token), Want::Admit);
        EXPECT_EQ(Verdict("GET", "/accounts", clerk_token), Want::Refuse);
        EXPECT_EQ(Verdict("GET", "/staff", clerk_token), Want::Admit);
        EXPECT_EQ(Verdict("GET", "/staff", reader_token), Want::Refuse);

        auto r = api().get("/whoami", reader_token);
        ASSERT_EQ(r.api_status(), 0) << r.body;
        EXPECT_EQ(r.result()["id"], reader);
        EXPECT_EQ(r.result()["may_add_accounts"], true);
        auto c = api().get("/whoami", clerk_token);
        ASSERT_EQ(c.api_status(), 0) << c.body;
        EXPECT_EQ(c.result()["id"], clerk);
        EXPECT_EQ(c.result()["may_add_accounts"], false);
        // The administrator logs in again between the rounds.
        ASSERT_FALSE(AdminToken().empty());
    }
    // Rights changed by the administrator count from the next request on.
    auto changed = api().put(
        "/users/" + std::to_string(clerk),
        json{{"username", "clerk"}, {"userrights", R"({"Accounts":"VX","Whoami":"VX"})"}}.dump(), admin);
    ASSERT_EQ(changed.api_status(), 0) << changed.body;
    // This is still the token from before the change, with no new login in between. Accounts is
    // now admitted and Staff refused, so the new text replaced the old one instead of adding to
    // it.
    EXPECT_EQ(Verdict("GET", "/accounts", clerk_token), Want::Admit);
    EXPECT_EQ(Verdict("GET", "/staff", clerk_token), Want::Refuse);
}

}  // namespace
}  // namespace tolva::test
