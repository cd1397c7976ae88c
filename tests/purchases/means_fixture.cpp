/*
 * Builds the company that the tests of payment means start from, and reads back what they cause.
 * SetUp opens the company, gives it the country PH, runs the default data steps, empties the
 * notification list and then adds the administrator whose token the requests carry. Notification
 * reads a snapshot of that list, while SqlText goes to the database past the API.
 */
#include "tests/purchases/means_fixture.h"

#include "api/db/orm.h"
#include "api/services/provisioning/defaults.h"

namespace tolva::test {

void MeansTest::SetUp() {
    OpenCompany({.account = "means-a", .name = "Means Test"});
    // A fatal failure inside OpenCompany returns from that function alone, so it has to be asked
    // for here.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(services::SetCompanyDataFromCertificate(database(), "Means Test", "PH"));
    for (const auto& step : services::DefaultDataWriters()) {
        if (!step.write) continue;
        ASSERT_TRUE(step.write(database(), "PH", "")) << step.name;
    }
    // Emptied after the default data steps, so that a test finds what its own requests raised.
    helpers::EmptyNotificationMessages();
    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
}

std::optional<helpers::NotificationMessage> MeansTest::Notification(const std::string& id) {
    auto all = helpers::NotificationsSnapshot();
    auto it = all.find(id);
    if (it == all.end()) return std::nullopt;
    return it->second;
}

std::string MeansTest::SqlText(const std::string& sql) {
    auto r = database().read([&](db::Conn& c) { return db::query_one<std::string>(c, sql); });
    EXPECT_TRUE(r) << sql << ": " << r.error();
    // The first star opens the result, the second the optional row: an error and an empty result
    // both give "".
    return r && *r ? **r : "";
}

Answer MeansTest::As(const std::string& token, const std::string& method, const std::string& path,
                     const nlohmann::json& body) {
    // A null body is sent as no body; dump() would send the text null.
    return api().request(method, path, body.is_null() ? "" : body.dump(),
                         {{"Authorization", "Bearer " + token}});
}

}  // namespace tolva::test
