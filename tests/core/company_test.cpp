// /company: the one profile row, and its setup status per country.
#include <gtest/gtest.h>

#include "api/helpers/notifications.h"
#include "tests/core/core_fixture.h"

using tolva::test::CoreTest;
using tolva::test::SseReader;

namespace {

// Both helpers serve the required-field tests: Complete builds the input and Status reads the
// outcome.
class CompanyTest : public CoreTest {
  protected:
    // Fills every field that the cases below blank, so a test can empty one key and put a changed
    // status down to that key alone.
    static nlohmann::json Complete(const std::string& country) {
        return {{"name", "Acme"},      {"country", country}, {"phone", "555"},
                {"email", "a@b.test"}, {"regno", "R-1"},     {"tin", "123-456"},
                {"address", "Main 1"}, {"city", "Town"},     {"postalcode", "1000"}};
    }
    // Reads the notifications inside the process, without a request, and joins type and message
    // with a space, as in "ERROR Fill your company data". Without a wizard_company entry the
    // result is an empty string, which matches none of the expected statuses.
    std::string Status() {
        auto all = tolva::helpers::NotificationsSnapshot();
        auto it = all.find("wizard_company");
        return it == all.end() ? "" : it->second.Type + " " + it->second.Message;
    }
};

TEST_F(CompanyTest, ShowAndUpdateKeepOneRowAndAnswerIdZero) {
    // With no row stored yet the read still succeeds and answers a blank profile, not an error.
    auto empty = Get("/company");
    ASSERT_EQ(empty.api_status(), 0) << empty.body;
    EXPECT_EQ(empty.result()["id"], 0);
    EXPECT_EQ(empty.result()["name"], "");

    auto nameless = Post("/company", {{"country", "EE"}});
    EXPECT_EQ(nameless.api_status(), 1);
    EXPECT_EQ(nameless.error_reason(), "Name is required");
    // The refused post must leave the table empty, or the count of one further down would prove
    // nothing.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM companies"), 0);

    auto first = Post("/company", {{"name", "Acme"}, {"country", "PH"}, {"locations", "any text, kept"}});
    ASSERT_EQ(first.api_status(), 0) << first.body;
    EXPECT_EQ(first.result()["id"], 0);
    EXPECT_EQ(first.result()["locations"], "any text, kept");
    // The API answers id 0 even for a stored row, so the real id can only be had by SQL. It is
    // kept to show that the next post updates the row in place.
    int64_t stored = SqlInt("SELECT id FROM companies");
    ASSERT_GT(stored, 0);

    // Another id in the body still changes the one row; the keys come in the record's order.
    auto second = Post(
        "/company", {{"id", stored + 7}, {"name", "Acme Two"}, {"country", "PH"}, {"sss_deduction", "LP"}});
    ASSERT_EQ(second.api_status(), 0) << second.body;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM companies"), 1);
    // The count alone would also hold after a delete and a new insert; the unchanged id rules that
    // out.
    EXPECT_EQ(SqlInt("SELECT id FROM companies"), stored);
    auto shown = Get("/company");
    EXPECT_EQ(shown.result()["id"], 0);
    EXPECT_EQ(shown.result()["name"], "Acme Two");
    EXPECT_EQ(shown.result()["sss_deduction"], "LP");
    // The raw text is compared because the order of keys is lost once the answer is parsed. The
    // prefix stops after vatno, so fields behind it can change without breaking this line.
    EXPECT_TRUE(shown.result_text().starts_with(R"({"id":0,"name":"Acme Two","regno":"","vatno":"")"))
        << shown.result_text();

    // An empty name is refused for an existing row as well, and the read after it shows that the
    // refusal did not touch the stored name.
    EXPECT_EQ(Post("/company", {{"name", ""}}).error_reason(), "Name is required");
    EXPECT_EQ(Get("/company").result()["name"], "Acme Two");
}

TEST_F(CompanyTest, RightEIsCheckedByTheHandler) {
    // The route check admits POST by A; the handler asks for E.
    int64_t clerk = AddUser("clerk", 0, R"({"Company":"VXAX"})");
    // The body is one that an administrator could post, so the refusal can only come from the
    // clerk's rights.
    auto a = api().post("/company", R"({"name":"Mine"})", TokenFor(clerk, "clerk"));
    EXPECT_EQ(a.api_status(), 1);
    EXPECT_EQ(a.error_reason(), "Access is denied. Please check user rights");
    // The rights are checked before anything is written.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM companies"), 0);
}

TEST_F(CompanyTest, RequiredFieldsDependOnTheCountry) {
    struct Case {
        const char* country;
        const char* emptied;  // field left empty, "" for none
        std::string status;
    };
    // The rows come in pairs that tell the countries apart: without tin, EE is still good while PH
    // is an error, and without regno it is the other way round. LV and an empty country stay good
    // even with a contact field missing.
    const Case cases[] = {
        {"EE", "", "SUCCESS Company is good"},
        {"EE", "regno", "ERROR Fill your company data"},
        {"EE", "tin", "SUCCESS Company is good"},
        {"EE", "phone", "ERROR Fill your company data"},
        {"EE", "postalcode", "ERROR Fill your company data"},
        {"PH", "", "SUCCESS Company is good"},
        {"PH", "tin", "ERROR Fill your company data"},
        {"PH", "regno", "SUCCESS Company is good"},
        {"PH", "email", "ERROR Fill your company data"},
        {"PH", "city", "ERROR Fill your company data"},
        {"PH", "address", "ERROR Fill your company data"},
        {"LV", "phone", "SUCCESS Company is good"},
        {"", "email", "SUCCESS Company is good"},
    };
    for (const auto& c : cases) {
        auto body = Complete(c.country);
        // An empty string means that nothing is blanked. Without the test on its first character,
        // the body would gain a field with an empty key.
        if (*c.emptied) body[c.emptied] = "";
        // An incomplete profile is still accepted and stored; only the notification tells of the
        // gap. All cases write the same row, and since Complete sends every field again, a blank
        // from one case does not reach the next.
        ASSERT_EQ(Post("/company", body).api_status(), 0) << c.country << " " << c.emptied;
        EXPECT_EQ(Status(), c.status) << c.country << " without " << c.emptied;
    }
}

TEST_F(CompanyTest, WizardNotificationTurnsFromErrorToSuccessOverTheEventStream) {
    // The stream is opened before the first post, so that both changes arrive as events in their
    // order.
    SseReader page(api().port());
    ASSERT_EQ(page.status(), 200);
    // The first event is the state at connection, here without notifications. It has to be read
    // off, or the next call would return it in place of the error.
    EXPECT_EQ(page.next(), "{}");

    auto partial = Complete("PH");
    partial["tin"] = "";
    ASSERT_EQ(Post("/company", partial).api_status(), 0);
    EXPECT_EQ(page.next(),
              R"({"wizard_company":{"ID":"","type":"ERROR","service":"company","caption":"Company",)"
              R"("message":"Fill your company data","data":"wizard"}})");

    // The success comes under the same wizard_company key and is the only entry, so it has
    // replaced the error and not joined it.
    ASSERT_EQ(Post("/company", Complete("PH")).api_status(), 0);
    EXPECT_EQ(page.next(),
              R"({"wizard_company":{"ID":"","type":"SUCCESS","service":"company","caption":"Company",)"
              R"("message":"Company is good","data":"wizard"}})");
}

// The names and addresses on a company's papers are stored whole.
TEST_F(CompanyTest, RealNamesAndAddressesAreStoredWhole) {
    nlohmann::json body = Complete("EE");
    // Only these five fields are replaced; country, regno, tin and postalcode keep the values of
    // Complete.
    body.update({{"name", "Lõuna-Eesti Metsa- ja Puidutööstuse Osaühing"},
                 {"address", "Tartu maakond, Tartu linn, Tartu, Riia tn 142, III korrus, ruum 312"},
                 {"city", "Kohtla-Järve linn, Ida-Virumaa"},
                 {"phone", "+372 5555 1234 ext. 205"},
                 {"email", "raamatupidamine@louna-eesti-mets.ee"}});
    auto a = Post("/company", body);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    // The values are read back by a request of their own, so the comparison is with what was
    // stored and not with an echo of the post.
    const auto stored = Get("/company").result();
    for (const char* key : {"name", "address", "city", "phone", "email"})
        EXPECT_EQ(stored[key], body[key]) << key;
}

}  // namespace
