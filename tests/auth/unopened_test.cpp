// A company database that is there and does not open (another
// installation's key, a file cut short): the login says why, as it does for
// a company a cut restore left closed, and the file stays as it was.
#include <filesystem>
#include <fstream>
#include <functional>

#include "api/app.h"
#include "api/helpers/settings.h"
#include "api/models/db.h"
#include "tests/auth/login_fixture.h"

namespace tolva::test {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte as it is on disk, so two calls can be compared to show that a file
// did not change.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each case first proves that the account's database opens, then closes it, spoils it and logs in
// again. The same user and password succeed before and fail after, so the refusal comes from the
// file or the key alone.
TEST_F(LoginTest, ADatabaseThatDoesNotOpenAnswersTheLoginWhy) {
    struct Case {
        const char* name;
        const char* token;
        std::function<void(const std::string& file)> spoil;
        std::function<void()> mend;
        const char* says;
    };
    // Read before any case changes the settings, so that the first case can put back the real
    // suffix.
    const std::string suffix = helpers::GetSettings().db_key_suffix;
    auto with_suffix = [](const std::string& s) {
        auto settings = helpers::GetSettings();
        settings.db_key_suffix = s;
        helpers::SetSettings(settings);
    };
    const Case cases[] = {
        {"another installation's key", kPhToken,
         [&](const std::string&) { with_suffix("OtherInstallationSuffix012345678"); },
         [&] { with_suffix(suffix); }, "does not open with this installation's key"},
        {"a file cut short", kEeToken,
         [](const std::string& file) { fs::resize_file(file, fs::file_size(file) / 2); }, [] {},
         "The company database was not opened: it "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenAccount(c.token);
        ASSERT_EQ(Login(kOnlineUser, kOnlinePassword).api_status(), 0);
        // The file may be touched only after it is fully closed. The missing -wal file shows that
        // all content is in the main file.
        models::CloseTolvaDBAndWait(std::chrono::minutes(2));
        const std::string file = api().base() + c.token + ".db";
        ASSERT_FALSE(fs::exists(file + "-wal"));
        c.spoil(file);
        // Taken after the spoiling: the failed login must not repair, replace or extend what it
        // found.
        const std::string before = Bytes(file);

        auto login = Login(kOnlineUser, kOnlinePassword);
        EXPECT_EQ(login.api_status(), 1) << login.body;
        EXPECT_NE(login.error_reason(), "Database error");
        EXPECT_TRUE(login.error_reason().starts_with("The company database was not opened: "))
            << login.error_reason();
        EXPECT_NE(login.error_reason().find(c.says), std::string::npos) << login.error_reason();
        EXPECT_EQ(Bytes(file), before) << "the file changed";
        // The suffix is a shared setting, so it is restored before the next case logs in.
        c.mend();
    }
}

}  // namespace
}  // namespace tolva::test
