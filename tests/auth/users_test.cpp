// /users, /userroles and /userrights through the real API.
#include "api/services/auth/users.h"

#include "api/db/orm.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/notifications.h"
#include "api/models/db.h"
#include "api/services/sync/sync.h"
#include "tests/auth/login_fixture.h"
#include "tests/support/name_cases.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// Merges two objects into a copy; on a key that both have, the value of `b` wins. It is used to
// add single fields to the body that `User` builds.
json With(json a, const json& b) {
    a.update(b);
    return a;
}

// Runs each test against a freshly opened account with the administrator's token at hand. Requests
// go through `Call`, while `Rows` and `Db` look at the tables directly, because an answer alone
// cannot show whether a row was removed, kept or merely marked as deleted.
class UsersTest : public LoginTest {
  protected:
    // The base class sets up first, then the account is opened, and only then is there an
    // administrator whose token can be taken.
    void SetUp() override {
        LoginTest::SetUp();
        OpenAccount(kPhToken);
        admin_ = AdminToken();
    }
    // Every answer passes through here: none may carry a password hash.
    Answer Call(const std::string& method, const std::string& path, const json& body,
                const std::string& token) {
        // A null body is sent as no body at all, which is what the GET and DELETE calls pass.
        auto a = api().request(method, path, body.is_null() ? "" : body.dump(),
                               {{"Authorization", "Bearer " + token}});
        // bcrypt hashes begin with one of these two prefixes, so searching the raw body finds a
        // hash in whatever field it might appear.
        EXPECT_EQ(a.body.find("$2a$"), std::string::npos) << a.body;
        EXPECT_EQ(a.body.find("$2b$"), std::string::npos) << a.body;
        return a;
    }
    // Both password fields get the same text, so a case about length or name does not fail on the
    // repetition instead.
    json User(const std::string& name, const std::string& password) {
        return {{"username", name}, {"userpass", password}, {"userpass2", password}};
    }
    std::shared_ptr<db::Database> Db() { return models::GetTolvaDB()->Database; }
    int64_t Rows(const std::string& sql) {
        auto n = Db()->read([&](db::Conn& c) { return db::query_one<int64_t>(c, sql); });
        EXPECT_TRUE(n) << n.error();
        // The outer value tells whether the query ran, the inner one whether it gave a row. When
        // either is missing the result is -1, which no count can equal, so the comparison of the
        // caller fails as well.
        return n && *n ? **n : -1;
    }
    std::string admin_;
};

// Walks through the rules for a user's name and password, first on creation and then on update.
// The refused creations come first and must leave no trace; then one user is made, on whom the
// updates are tried, and logins prove which password is really stored.
TEST_F(UsersTest, CreateAndUpdateValidation) {
    // One byte more than the 72 that bcrypt takes. The length is refused openly, where a silent
    // cut would let two long passwords with the same beginning pass as one.
    std::string long_pw(73, 'p');
    struct Case {
        std::string name;
        json body;
        std::string error;
    };
    // Apart from what its name says, each case is meant to be acceptable, so the reason must be
    // the one listed. The `id` case guards the difference between creating and updating: an id in
    // the body of a POST must not let the user pass as an existing one that may keep its password.
    const Case creates[] = {
        {"blank name", User("   ", "password1"), "Username is mandatory"},
        {"no password", {{"username", "a"}}, "Password is mandatory"},
        {"id does not skip the password", {{"username", "a"}, {"id", 5}}, "Password is mandatory"},
        {"7 bytes", User("a", "passwd7"), "Password minimum length is 8 characters"},
        {"no repeat", {{"username", "a"}, {"userpass", "password1"}}, "Password 2x is mandatory"},
        {"mismatch",
         {{"username", "a"}, {"userpass", "password1"}, {"userpass2", "password2"}},
         "Passwords do not match"},
        {"73 bytes", User("a", long_pw), "bcrypt: password length exceeds 72 bytes"},
        {"no employee", With(User("a", "password1"), {{"employee_id", 77}}), "Employee not found"},
        {"wrong type", {{"username", 5}}, ""},
    };
    for (const auto& c : creates) {
        auto a = Call("POST", "/users", c.body, admin_);
        EXPECT_EQ(a.api_status(), 1) << c.name << ": " << a.body;
        // An empty expected text stands for a decoding error, whose wording is not fixed here;
        // only that there is a reason is checked.
        if (!c.error.empty())
            EXPECT_EQ(a.error_reason(), c.error) << c.name;
        else
            EXPECT_FALSE(a.error_reason().empty()) << c.name;
    }
    // The administrator alone: none of the refused bodies left a row.
    EXPECT_EQ(Rows("SELECT count(*) FROM users"), 1);

    auto made = Call("POST", "/users", User("  bea  ", "bea-pass-1"), admin_);
    ASSERT_EQ(made.api_status(), 0) << made.body;
    // The spaces around the name are cut off before it is stored, and both password fields come
    // back blank.
    EXPECT_EQ(made.result()["username"], "bea");
    EXPECT_EQ(made.result()["userpass"], "");
    EXPECT_EQ(made.result()["userpass2"], "");
    EXPECT_NE(made.result()["UUID"], "");
    std::string id = std::to_string(made.result()["id"].get<int64_t>());
    // A taken name is refused in words of this service, not of the database.
    EXPECT_EQ(Call("POST", "/users", User("bea", "bea-pass-2"), admin_).error_reason(),
              "Username is already taken");
    // The name is trimmed before it is compared, and a tab counts as space too, so " bea\t" meets
    // the stored "bea".
    EXPECT_EQ(Call("POST", "/users", User(" bea\t", "bea-pass-2"), admin_).error_reason(),
              "Username is already taken");

    // An update may leave the password out, but one that is sent follows the same rules as on
    // creation, the repetition included.
    const Case updates[] = {
        {"blank name", {{"username", " "}}, "Username is mandatory"},
        {"no repeat", {{"username", "bea"}, {"userpass", "password1"}}, "Password 2x is mandatory"},
        {"short", User("bea", "short"), "Password minimum length is 8 characters"},
    };
    for (const auto& c : updates) {
        auto a = Call("PUT", "/users/" + id, c.body, admin_);
        EXPECT_EQ(a.error_reason(), c.error) << c.name;
    }
    EXPECT_EQ(Call("PUT", "/users/999", {{"username", "x"}}, admin_).error_reason(), "record not found");
    EXPECT_EQ(Call("PUT", "/users/" + id, {{"username", kOnlineUser}}, admin_).error_reason(),
              "Username is already taken");
    // No password: the stored one stays; the administrator flag sent is ignored.
    auto kept = Call("PUT", "/users/" + id, {{"username", "bea"}, {"is_admin", 1}}, admin_);
    ASSERT_EQ(kept.api_status(), 0) << kept.body;
    EXPECT_EQ(kept.result()["is_admin"], 0);
    // The update above sent no password, so the first one must still log in; the next update sends
    // one, and then the new one must.
    EXPECT_EQ(Login("bea", "bea-pass-1").api_status(), 0);
    ASSERT_EQ(Call("PUT", "/users/" + id, User("bea", "bea-pass-3"), admin_).api_status(), 0);
    EXPECT_EQ(Login("bea", "bea-pass-3").api_status(), 0);
}

// A user name is taken in any letter case and Unicode form, in every
// alphabet; renaming a user to its own name in other letters is its own.
TEST_F(UsersTest, ANameIsTakenInAnyLetterCase) {
    // Each pair holds one name in two spellings: the first is stored, the second typed later and
    // expected to count as the same name.
    for (const auto& c : NameCases()) {
        SCOPED_TRACE(c.typed);
        auto made = Call("POST", "/users", User(c.stored, "password1"), admin_);
        ASSERT_EQ(made.api_status(), 0) << made.body;
        EXPECT_EQ(Call("POST", "/users", User(c.typed, "password1"), admin_).error_reason(),
                  "Username is already taken");
        const std::string id = std::to_string(made.result()["id"].get<int64_t>());
        // The search for a taken name has to leave out the user being changed; otherwise the row
        // would collide with itself on every change of letter case.
        auto renamed = Call("PUT", "/users/" + id, User(c.typed, "password1"), admin_);
        EXPECT_EQ(renamed.api_status(), 0) << renamed.body;
    }
    // One user for each pair and the administrator: with 4 pairs, 5 rows. A refused second
    // spelling that was stored all the same would raise the count.
    EXPECT_EQ(Rows("SELECT count(*) FROM users"), static_cast<int64_t>(NameCases().size()) + 1);
}

// Sending a list of roles replaces the old list, but by merging. From payrolladmin and
// accountingviewer, the update to systemviewer, payrolladmin, systemviewer keeps the first row,
// removes the second and adds one new row, so two rows remain.
TEST_F(UsersTest, RoleMergeKeepsTheRowsOfRolesListedAgain) {
    auto made = Call("POST", "/users",
                     With(User("cy", "cy-pass-12"),
                          {{"userroles", {{{"role", "payrolladmin"}}, {{"role", "accountingviewer"}}}}}),
                     admin_);
    ASSERT_EQ(made.api_status(), 0) << made.body;
    std::string id = std::to_string(made.result()["id"].get<int64_t>());
    // Keyed by role name, so that the comparison does not depend on the order in which the roles
    // are returned.
    json before;
    for (const auto& r : made.result()["userroles"]) before[r["role"].get<std::string>()] = r;
    ASSERT_EQ(before.size(), 2u) << made.body;

    // systemviewer is listed twice on purpose: the repetition must end in one row and not in an
    // error.
    json roles = {{{"role", "systemviewer"}}, {{"role", "payrolladmin"}}, {{"role", "systemviewer"}}};
    auto merged = Call("PUT", "/users/" + id, {{"username", "cy"}, {"userroles", roles}}, admin_);
    ASSERT_EQ(merged.api_status(), 0) << merged.body;
    json after;
    for (const auto& r : merged.result()["userroles"]) after[r["role"].get<std::string>()] = r;
    ASSERT_EQ(after.size(), 2u) << merged.body;
    // The same id and UUID prove that the row stayed in place; deleting and inserting it again
    // would have given it new ones.
    EXPECT_EQ(after["payrolladmin"]["id"], before["payrolladmin"]["id"]);
    EXPECT_EQ(after["payrolladmin"]["UUID"], before["payrolladmin"]["UUID"]);
    EXPECT_NE(after["systemviewer"]["UUID"], "");
    // The dropped role is gone for good, not soft-deleted.
    EXPECT_EQ(Rows("SELECT count(*) FROM user_roles WHERE role = 'accountingviewer'"), 0);
    // The count has no condition on `deleted`, so it would also find a row that was only marked as
    // deleted.
    EXPECT_EQ(Rows("SELECT count(*) FROM user_roles WHERE user_id = " + id), 2);
}

// Writes to the table directly, past the service, so it is the database itself that must refuse a
// second live row for the same user and role. Rows marked as deleted do not count towards this,
// and a role can be given again after it was taken away.
TEST_F(UsersTest, OneLiveRowPerUserAndRole) {
    auto insert = [&](const char* deleted) {
        return Db()->write([&](db::Conn& c) {
            // A null pointer becomes an empty optional and so a NULL in `deleted`, which marks the
            // row as live.
            return db::exec(c, "INSERT INTO user_roles (user_id, role, deleted) VALUES (7, 'systemadmin', ?)",
                            deleted ? std::optional<std::string>(deleted) : std::nullopt);
        });
    };
    EXPECT_TRUE(insert(nullptr));
    EXPECT_FALSE(insert(nullptr));  // a second live row
    EXPECT_TRUE(insert("2024-01-01T00:00:00Z"));
    EXPECT_TRUE(insert("2024-01-02T00:00:00Z"));
}

// Without V and E on Users a user sees and edits only their own record, and
// cannot touch their roles, rights or administrator flag.
TEST_F(UsersTest, UsersWithoutRightsOnUsersKeepToThemselves) {
    // The rights name only Staff and say nothing about Users, and the one role does not open other
    // users' records either.
    int64_t self = MakeUser(admin_, "self", R"({"Staff":"VX"})", {"accountingadmin"});
    int64_t other = MakeUser(admin_, "other", R"({"Staff":"VX"})", {});
    std::string token = TokenOf("self", PasswordOf("self"));

    auto list = Call("GET", "/users", nullptr, token);
    ASSERT_EQ(list.api_status(), 0) << list.body;
    ASSERT_EQ(list.result().size(), 1u);
    EXPECT_EQ(list.result()[0]["id"], self);
    EXPECT_EQ(list.result()[0]["userroles"][0]["role"], "accountingadmin");
    EXPECT_EQ(Call("GET", "/users/" + std::to_string(self), nullptr, token).api_status(), 0);
    EXPECT_EQ(Call("GET", "/users/" + std::to_string(other), nullptr, token).error_reason(),
              "Access is not allowed");
    // The administrator sees all three: itself, `self` and `other`. The single row in the list
    // above is therefore a restriction for that caller, not a lack of users.
    EXPECT_EQ(Call("GET", "/users", nullptr, admin_).result().size(), 3u);

    // Mixes what users may change about themselves, name and password, with what they may not:
    // rights, administrator flag, roles and the id of somebody else.
    json edit = User("self-renamed", "self-pass-2");
    edit.update(
        {{"userrights", ""}, {"is_admin", 1}, {"userroles", {{{"role", "systemadmin"}}}}, {"id", other}});
    // The request succeeds and the forbidden fields are passed over without an error, so each must
    // be compared with its old value. The id in the path decides whose record is saved, not the
    // one in the body.
    auto saved = Call("PUT", "/users/" + std::to_string(self), edit, token);
    ASSERT_EQ(saved.api_status(), 0) << saved.body;
    EXPECT_EQ(saved.result()["id"], self);
    EXPECT_EQ(saved.result()["username"], "self-renamed");
    EXPECT_EQ(saved.result()["userrights"], R"({"Staff":"VX"})");
    EXPECT_EQ(saved.result()["is_admin"], 0);
    ASSERT_EQ(saved.result()["userroles"].size(), 1u);
    EXPECT_EQ(saved.result()["userroles"][0]["role"], "accountingadmin");
    // A login with the new name and password shows that the permitted half of the edit was stored.
    EXPECT_EQ(Login("self-renamed", "self-pass-2").api_status(), 0);

    auto others = Call("PUT", "/users/" + std::to_string(other), User("hijack", "hijack-pass"), token);
    EXPECT_EQ(others.error_reason(), "Access is not allowed");
    EXPECT_EQ(Call("DELETE", "/users/" + std::to_string(other), nullptr, token).error_reason(),
              "Access is not allowed");
}

// Only administrators and systemadmins set the administrator flag, roles
// and rights; a user who merely holds rights on Users cannot hand them out.
TEST_F(UsersTest, OnlyUserManagersGrantAdministrationRolesAndRights) {
    // Both get the same full rights on Users and differ only in the role, so whatever the two may
    // do differently below comes from systemadmin.
    MakeUser(admin_, "clerk", R"({"Users":"VXAXEXDX"})", {});
    MakeUser(admin_, "manager", R"({"Users":"VXAXEXDX"})", {"systemadmin"});  // the role is the difference
    std::string clerk = TokenOf("clerk", PasswordOf("clerk"));
    std::string manager = TokenOf("manager", PasswordOf("manager"));

    // Asks for everything at once. The empty rights text is the strongest value here, as it stands
    // for every right, while "{}" stands for none.
    json grant = {{"is_admin", 1}, {"userrights", ""}, {"userroles", {{{"role", "systemadmin"}}}}};
    // The user is created, since the clerk may add users, but the grants in the body are dropped.
    // The rights must become "{}": storing the empty text as it was sent, or leaving it as a
    // default, would hand the new user everything.
    auto by_clerk = Call("POST", "/users", With(User("c1", "c1-pass-12"), grant), clerk);
    ASSERT_EQ(by_clerk.api_status(), 0) << by_clerk.body;
    EXPECT_EQ(by_clerk.result()["is_admin"], 0);
    EXPECT_EQ(by_clerk.result()["userrights"], "{}");
    EXPECT_TRUE(by_clerk.result()["userroles"].empty());
    std::string c1 = std::to_string(by_clerk.result()["id"].get<int64_t>());
    // Its rights grant nothing: the new user reaches no route.
    EXPECT_EQ(Call("GET", "/users", nullptr, TokenOf("c1", "c1-pass-12")).error_reason(),
              "Unauthorized access");

    // The same grants by way of an update: creating a plain user first and raising it afterwards
    // must not work for the clerk either.
    auto upd = Call("PUT", "/users/" + c1, With({{"username", "c1"}}, grant), clerk);
    ASSERT_EQ(upd.api_status(), 0) << upd.body;
    EXPECT_EQ(upd.result()["userrights"], "{}");
    EXPECT_TRUE(upd.result()["userroles"].empty());

    // The identical body sent by the manager takes full effect, the administrator flag included.
    auto by_manager = Call("POST", "/users", With(User("m1", "m1-pass-12"), grant), manager);
    ASSERT_EQ(by_manager.api_status(), 0) << by_manager.body;
    EXPECT_EQ(by_manager.result()["is_admin"], 1);
    EXPECT_EQ(by_manager.result()["userrights"], "");
    EXPECT_EQ(by_manager.result()["userroles"][0]["role"], "systemadmin");
    // On an update the manager can give a role, but even then the flag stays 0: it is taken from
    // the body only when a user is created.
    auto regrant = Call("PUT", "/users/" + c1, With({{"username", "c1"}}, grant), manager);
    EXPECT_EQ(regrant.result()["userroles"][0]["role"], "systemadmin");
    EXPECT_EQ(regrant.result()["is_admin"], 0);  // kept on update, by anybody
}

// An update changes what its body names: without `userrights` the rights
// stay (an empty text would grant every right), without `userroles` the
// roles stay; named ones replace them.
TEST_F(UsersTest, PartialUpdateKeepsRightsAndRoles) {
    // This user holds one right and one role, so that the loss of either by an update shows.
    // `other` is there only as a record the clerk must not reach.
    int64_t clerk = MakeUser(admin_, "clerk", R"({"Staff":"VX"})", {"payrollviewer"});
    int64_t other = MakeUser(admin_, "other", R"({"Staff":"VX"})", {});
    std::string path = "/users/" + std::to_string(clerk);

    auto renamed = Call("PUT", path, {{"username", "clerk2"}}, admin_);
    ASSERT_EQ(renamed.api_status(), 0) << renamed.body;
    EXPECT_EQ(renamed.result()["username"], "clerk2");
    EXPECT_EQ(renamed.result()["userrights"], R"({"Staff":"VX"})");
    ASSERT_EQ(renamed.result()["userroles"].size(), 1u);
    EXPECT_EQ(renamed.result()["userroles"][0]["role"], "payrollviewer");
    // Still no right on other users' records.
    std::string token = TokenOf("clerk2", PasswordOf("clerk"));
    EXPECT_EQ(Call("GET", "/users/" + std::to_string(other), nullptr, token).error_reason(),
              "Access is not allowed");

    // Keys match without regard to case, as the record's decoding reads them; null counts as absent.
    auto rights = Call("PUT", path, {{"username", "clerk2"}, {"UserRights", R"({"Staff":"VXEX"})"}}, admin_);
    EXPECT_EQ(rights.result()["userrights"], R"({"Staff":"VXEX"})");
    // The body named the rights alone, so the one role has to be there still.
    EXPECT_EQ(rights.result()["userroles"].size(), 1u);
    auto nulls =
        Call("PUT", path, {{"username", "clerk2"}, {"userrights", nullptr}, {"userroles", nullptr}}, admin_);
    EXPECT_EQ(nulls.result()["userrights"], R"({"Staff":"VXEX"})");
    EXPECT_EQ(nulls.result()["userroles"].size(), 1u);
    // An empty list is a value and takes all roles away, unlike null or a missing key, which leave
    // them. The rights, not named here, stay as they were.
    auto no_roles = Call("PUT", path, {{"username", "clerk2"}, {"userroles", json::array()}}, admin_);
    EXPECT_TRUE(no_roles.result()["userroles"].empty()) << no_roles.body;
    EXPECT_EQ(no_roles.result()["userrights"], R"({"Staff":"VXEX"})");
}

// A changed right, role or user counts from the next request on, however
// often the caller asked before it.
TEST_F(UsersTest, ChangedRightsRolesAndUsersCountFromTheNextRequest) {
    // One token is used throughout, so what it may do has to be looked up for each request and
    // cannot be fixed at the login.
    int64_t clerk = MakeUser(admin_, "clerk", R"({"Currency":"VX"})", {});
    std::string token = TokenOf("clerk", PasswordOf("clerk"));
    const std::string path = "/users/" + std::to_string(clerk);
    // The steps build on each other, as an update keeps what it does not name. The Currency right
    // admits first; the second step replaces it with a Staff right; the third leaves that in place
    // and admits through the role alone; the fourth takes the role away, and nothing admits any
    // more.
    struct Step {
        const char* what;
        json change;
        std::string reason;
    } steps[] = {
        {"rights that admit", {{"username", "clerk"}}, ""},
        {"the right taken away",
         {{"username", "clerk"}, {"userrights", R"({"Staff":"VX"})"}},
         "Unauthorized access"},
        {"a role that admits", {{"username", "clerk"}, {"userroles", {{{"role", "accountingviewer"}}}}}, ""},
        {"the role taken away", {{"username", "clerk"}, {"userroles", json::array()}}, "Unauthorized access"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(Call("PUT", path, step.change, admin_).api_status(), 0);
        // The second request would show an answer that holds only once. It also gives anything
        // remembered between requests the chance to form, which the change in the next step must
        // then override.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(Call("GET", "/currencies", nullptr, token).error_reason(), step.reason);
    }
    ASSERT_EQ(Call("DELETE", path, nullptr, admin_).api_status(), 0);
    // The token itself has not changed, but its user is gone, so the request fails at looking up
    // the user and not at the rights.
    EXPECT_EQ(Call("GET", "/currencies", nullptr, token).error_reason(), "record not found");
}

// A rights text that is no JSON refuses, in plain words.
TEST_F(UsersTest, RightsTextThatIsNoJsonRefusesWithoutTheParsersWords) {
    MakeUser(admin_, "odd", "not json", {"systemviewer"});  // the role lets it reach the handler
    std::string token = TokenOf("odd", PasswordOf("odd"));
    // Asks for the administrator's record, whose id is read from the claims of its token, and not
    // for the caller's own.
    auto a = Call("GET", "/users/" + std::to_string(DecodeClaims(admin_)["userID"].get<int64_t>()), nullptr,
                  token);
    // The whole text is compared, so neither a parser message nor a position in the text can slip
    // into the answer.
    EXPECT_EQ(a.error_reason(), "invalid rights text: not JSON");
}

// One unknown name refuses the whole request, on creation as on update, and nothing of it is
// stored.
TEST_F(UsersTest, UnknownRoleNamesAreRefused) {
    int64_t id = MakeUser(admin_, "dee", "{}", {"systemviewer"});
    // The known role stands before the unknown one. If roles were written one after another
    // without being undone, the creation would leave a user behind.
    json roles = {{{"role", "systemviewer"}}, {{"role", "superuser"}}};
    auto made = Call("POST", "/users", With(User("eve", "eve-pass-12"), {{"userroles", roles}}), admin_);
    EXPECT_EQ(made.error_reason(), "Unknown role: superuser");
    EXPECT_EQ(Rows("SELECT count(*) FROM users WHERE username = 'eve'"), 0);
    auto changed =
        Call("PUT", "/users/" + std::to_string(id), {{"username", "dee"}, {"userroles", roles}}, admin_);
    EXPECT_EQ(changed.error_reason(), "Unknown role: superuser");
    // The role from before the refused update is still there, exactly once: it was neither removed
    // nor doubled.
    EXPECT_EQ(Rows("SELECT count(*) FROM user_roles WHERE user_id = " + std::to_string(id) +
                   " AND role = 'systemviewer'"),
              1);
    EXPECT_EQ(Rows("SELECT count(*) FROM user_roles WHERE role = 'superuser'"), 0);
}

// Deletes two users that differ in `server_id`. The one without it disappears from the table,
// while the one that has it stays as a row marked as deleted. The notification about number
// sequences is followed along the way, as it has to change when the last user with a sequence
// goes.
TEST_F(UsersTest, DeleteRemovesOrSoftDeletesAndStatusFollows) {
    // The user "local" must stay unsynchronised: the runs after each change
    // exchange nothing, and the login's run has ended before the test begins.
    services::SetSyncRunner(
        [](int, int, std::string_view, bool) -> std::expected<bool, std::string> { return false; });
    (void)services::HoldSyncRuns();
    // Whatever sequence the defaults gave the administrator, none from here on.
    ASSERT_TRUE(
        Db()->write([](db::Conn& c) { return db::exec(c, "UPDATE users SET invoice_sequence_id = 0"); }));
    // Made without a sequence, while the second user gets one; with the administrator's set to 0,
    // that is the only sequence among the users.
    auto a = Call("POST", "/users", User("local", "local-pass"), admin_);
    auto b =
        Call("POST", "/users", With(User("synced", "synced-pass"), {{"invoice_sequence_id", 3}}), admin_);
    ASSERT_EQ(a.api_status(), 0);
    ASSERT_EQ(b.api_status(), 0);
    EXPECT_EQ(helpers::NotificationsSnapshot()["wizard_user_ns"].Type, "SUCCESS");
    std::string local = std::to_string(a.result()["id"].get<int64_t>());
    std::string synced = std::to_string(b.result()["id"].get<int64_t>());
    // Set by hand, as no exchange happens in this test that could assign a number.
    ASSERT_TRUE(Db()->write(
        [&](db::Conn& c) { return db::exec(c, "UPDATE users SET server_id = 9 WHERE id = " + synced); }));

    EXPECT_EQ(Call("DELETE", "/users/" + local, nullptr, admin_).api_status(), 0);
    auto gone = Call("DELETE", "/users/" + synced, nullptr, admin_);
    ASSERT_EQ(gone.api_status(), 0);
    EXPECT_EQ(gone.result(), "");
    EXPECT_EQ(Rows("SELECT count(*) FROM users WHERE id = " + local), 0);
    EXPECT_EQ(Rows("SELECT count(*) FROM users WHERE id = " + synced + " AND deleted IS NOT NULL"), 1);
    // For the API the marked row no longer exists: reading it and deleting it again give the same
    // answer as an id that was never used.
    EXPECT_EQ(Call("GET", "/users/" + synced, nullptr, admin_).error_reason(), "record not found");
    EXPECT_EQ(Call("DELETE", "/users/" + synced, nullptr, admin_).error_reason(), "record not found");
    // The soft-deleted row keeps its name.
    EXPECT_EQ(Call("POST", "/users", User("synced", "synced-pass"), admin_).error_reason(),
              "Username is already taken");
    // The marked row still holds sequence 3 but must not count, so the status falls from SUCCESS
    // to ERROR without any change to the remaining administrator.
    auto status = helpers::NotificationsSnapshot()["wizard_user_ns"];
    EXPECT_EQ(status.Type, "ERROR");
    EXPECT_EQ(status.Message, "No user number sequence");
}

// Guards the two lists that a client offers for choosing roles and rights, by their size and by a
// few known labels.
TEST_F(UsersTest, RolesAndRightsSubjects) {
    auto roles = Call("GET", "/userroles", nullptr, admin_);
    ASSERT_EQ(roles.api_status(), 0);
    std::map<std::string, std::string> labels;
    // Keyed by role, so a role listed twice would count once; the size below is the number of
    // different roles.
    for (const auto& r : roles.result()) labels[r["role"]] = r["label"];
    EXPECT_EQ(labels.size(), 6u);
    EXPECT_EQ(labels["systemadmin"], "System Admin");
    EXPECT_EQ(labels["accountingviewer"], "Accounting Viewer");

    auto rights = Call("GET", "/userrights", nullptr, admin_);
    ASSERT_EQ(rights.api_status(), 0);
    // This number has to be raised or lowered here whenever a subject is added or removed.
    EXPECT_EQ(rights.result().size(), 55u);
    bool found = false;
    // Searches the whole list, so the place of the entry does not matter; subject and label must
    // match in the same entry.
    for (const auto& s : rights.result()) found |= s["subject"] == "Staff" && s["label"] == "Employees";
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tolva::test
