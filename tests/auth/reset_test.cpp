// Password reset with the company account's PIN.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include "api/helpers/nlohmann_json.h"
#include <vector>

#include "api/crypto/certificate.h"
#include "api/helpers/clock.h"
#include "api/crypto/pin_cipher.h"
#include "api/helpers/settings.h"
#include "api/models/db.h"
#include "tests/auth/login_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// Drives the password reset route over the test API, where an account file's PIN takes the place
// of a login. One test walks through the refusals and then one success, and checks which password
// works afterwards. The other moves the test clock to pin down when wrong PINs block an account
// and when it is released. Both open an account and log the administrator in first, and both issue
// an extra account file without a database to see how far a right PIN gets.
json Reset(const std::string& user, const std::string& password, const std::string& cert,
           const std::string& pin) {
    return {{"username", user}, {"userpass", password}, {"cert", cert}, {"pin", pin}};
}

TEST_F(LoginTest, PasswordResetRefusalsThenSuccess) {
    OpenAccount(kEeToken);  // an account without PIN
    ASSERT_FALSE(AdminToken().empty());
    OpenAccount(kPhToken);
    ASSERT_FALSE(AdminToken().empty());
    std::string ph = std::string(kPhToken) + ".pem";
    std::string ee = std::string(kEeToken) + ".pem";

    // An account file whose database was never made.
    auto settings = helpers::GetSettings();
    // The issued file carries this PIN encrypted with the key and IV from the settings, so kPhPin
    // is right for gone.pem too. The reset then passes the PIN check and stops at the missing
    // database, which is the refusal wanted here.
    auto pin = helpers::EncryptPin(kPhPin, settings.pin_key, settings.pin_iv);
    auto issuer = helpers::AccountCertIssuer::Create("test issuer");
    ASSERT_TRUE(pin && issuer);
    auto pem = issuer->Issue({"Gone Books", "PH", "gone", "gone@books.test", *pin, ""});
    ASSERT_TRUE(pem) << pem.error();
    std::ofstream(api().base() + "gone.pem") << *pem;

    struct Case {
        std::string name;
        json body;
        std::string error;
    };
    // Each row fails for one reason, and the two length rows sit just past the limits: 5 bytes
    // against a minimum of 6, 73 against a maximum of 72. Three rows give a wrong PIN for the
    // kPhToken account. Two more ahead of the "unknown user" row would reach the limit of five and
    // turn its answer into "Too many attempts".
    const Case cases[] = {
        {"5 bytes", Reset(kOnlineUser, "12345", ph, kPhPin), "Password minimum length is 6 characters"},
        {"no account", Reset(kOnlineUser, "123456", "nobody.pem", kPhPin),
         "Certificate don't exist or is invalid"},
        {"outside the folder", Reset(kOnlineUser, "123456", "../Tolva/" + ph, kPhPin),
         "Certificate don't exist or is invalid"},
        {"wrong pin", Reset(kOnlineUser, "123456", ph, "000000"), "PIN is invalid"},
        {"pin in other case", Reset(kOnlineUser, "123456", ph, "aB12CD"), "PIN is invalid"},
        {"pin prefix", Reset(kOnlineUser, "123456", ph, "Ab12c"), "PIN is invalid"},
        {"account without pin", Reset(kOnlineUser, "123456", ee, ""), "PIN is invalid"},
        {"no database", Reset(kOnlineUser, "123456", "gone.pem", kPhPin), "Database don't exist"},
        {"unknown user", Reset("nobody", "123456", ph, kPhPin), "User doesn't exist"},
        {"73 bytes", Reset(kOnlineUser, std::string(73, 'x'), ph, kPhPin),
         "bcrypt: password length exceeds 72 bytes"},
    };
    // Kept for the comparison after the successful reset, which must leave this handle in place
    // and open.
    auto before = models::GetTolvaDB();
    for (const auto& c : cases) {
        auto a = api().post("/authentication/reset", c.body.dump());
        EXPECT_EQ(a.api_status(), 1) << c.name << ": " << a.body;
        EXPECT_EQ(a.error_reason(), c.error) << c.name;
    }
    // Looking for the database of gone.pem must not create an empty one.
    EXPECT_FALSE(std::filesystem::exists(api().base() + "gone.db"));

    StopStandin();  // the new password must work locally
    auto ok = api().post("/authentication/reset", Reset(kOnlineUser, "fresh1", ph, kPhPin).dump());
    ASSERT_EQ(ok.api_status(), 0) << ok.body;
    EXPECT_EQ(ok.result(), "Password is changed");
    // The API's own database handle was neither closed nor replaced.
    EXPECT_EQ(models::GetTolvaDB(), before);
    EXPECT_TRUE(before->Database->is_open());

    EXPECT_EQ(Login(kOnlineUser, "fresh1").api_status(), 0);
    EXPECT_EQ(Login(kOnlineUser, kOnlinePassword).error_reason(), "User not found");
}

// The PIN is short and its key ships with every installation: an account
// takes 5 wrong PINs in 15 minutes, then no reset at all (the right PIN
// neither) until the oldest wrong one is 15 minutes old.
TEST_F(LoginTest, PasswordResetStopsAfterFiveWrongPins) {
    OpenAccount(kPhToken);
    ASSERT_FALSE(AdminToken().empty());
    std::string ph = std::string(kPhToken) + ".pem";
    // A second account with the same PIN (its database was never made).
    auto settings = helpers::GetSettings();
    auto pin = helpers::EncryptPin(kPhPin, settings.pin_key, settings.pin_iv);
    auto issuer = helpers::AccountCertIssuer::Create("test issuer");
    ASSERT_TRUE(pin && issuer);
    auto pem = issuer->Issue({"Other Books", "PH", "other", "other@books.test", *pin, ""});
    ASSERT_TRUE(pem) << pem.error();
    std::ofstream(api().base() + "other.pem") << *pem;

    auto start = std::chrono::system_clock::now();
    // Offsets count from start and do not add up: at(60) followed by at(899) means 899 seconds
    // after start. The inner lambda copies start and later, because the clock is still read after
    // this call has returned.
    auto at = [&](std::chrono::seconds later) { helpers::SetClockForTests([=] { return start + later; }); };
    // The destructor also runs when an ASSERT leaves the test early, so the stopped clock never
    // reaches the tests that follow.
    struct ClockBack {
        ~ClockBack() { helpers::SetClockForTests(nullptr); }
    } clock_back;
    auto reset = [&](const std::string& cert, const std::string& pin_given) {
        return api().post("/authentication/reset", Reset(kOnlineUser, "fresh1", cert, pin_given).dump());
    };

    at(std::chrono::seconds(0));
    // All five wrong PINs fall on second 0, so they all reach the age of 15 minutes at second 900.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(reset(ph, "00000" + std::to_string(i)).error_reason(), "PIN is invalid");
    // 900 - 60 = 840 seconds remain, which is 14 minutes.
    at(std::chrono::seconds(60));
    EXPECT_EQ(reset(ph, kPhPin).error_reason(),
              "Too many attempts with a wrong PIN, try again in 14 minutes");
    EXPECT_EQ(reset(ph, "000009").error_reason(),
              "Too many attempts with a wrong PIN, try again in 14 minutes");
    // Other accounts are not held up.
    EXPECT_EQ(reset("other.pem", kPhPin).error_reason(), "Database don't exist");
    // One second remains, and the message rounds it up to a full minute.
    at(std::chrono::seconds(15 * 60 - 1));
    EXPECT_EQ(reset(ph, kPhPin).error_reason(), "Too many attempts with a wrong PIN, try again in 1 minute");
    EXPECT_EQ(Login(kOnlineUser, kOnlinePassword).api_status(), 0);  // the password is unchanged

    // The limit is exact: a wrong PIN that is 900 seconds old no longer counts.
    at(std::chrono::seconds(15 * 60));
    auto ok = reset(ph, kPhPin);
    ASSERT_EQ(ok.api_status(), 0) << ok.body;
    EXPECT_EQ(ok.result(), "Password is changed");

    // The right PIN starts the count afresh; guesses sent all at once count one by one.
    std::vector<std::future<Answer>> guesses;
    // Twelve different wrong PINs, 111110 to 111121, are sent from separate threads while the
    // clock stands still, so none of them ages out. i is captured by value because the loop goes
    // on changing it.
    for (int i = 0; i < 12; ++i)
        guesses.push_back(
            std::async(std::launch::async, [&, i] { return reset(ph, "1111" + std::to_string(10 + i)); }));
    int invalid = 0, refused = 0;
    for (auto& g : guesses) {
        auto a = g.get();
        invalid += a.error_reason() == "PIN is invalid";
        refused += a.error_reason().starts_with("Too many attempts with a wrong PIN");
    }
    // Five of the twelve are judged and the other seven refused. If checking the count and adding
    // to it were separate steps, parallel requests could slip past the limit and more than five
    // would be judged.
    EXPECT_EQ(invalid, 5);
    EXPECT_EQ(refused, 7);
}

}  // namespace
}  // namespace tolva::test
