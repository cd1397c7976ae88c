// Password reset with the company account's PIN.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "api/helpers/certificate.h"
#include "api/helpers/pin_cipher.h"
#include "api/helpers/settings.h"
#include "api/models/db.h"
#include "tests/auth/login_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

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
    const auto& settings = helpers::GetSettings();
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
    auto before = models::GetTolvaDB();
    for (const auto& c : cases) {
        auto a = api().post("/authentication/reset", c.body.dump());
        EXPECT_EQ(a.api_status(), 1) << c.name << ": " << a.body;
        EXPECT_EQ(a.error_reason(), c.error) << c.name;
    }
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

}  // namespace
}  // namespace tolva::test
