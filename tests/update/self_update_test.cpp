// GET /app-update/{version} on a copy of the real program: only a release
// newer than the running one, signed with the installation's key over its
// version and contents, and asked for by an administrator replaces the
// executable; every refusal leaves it byte for byte as it was.
#include <sys/stat.h>

#include <thread>

#include "api/helpers/nlohmann_json.h"
#include "tests/update/update_fixture.h"

namespace tolva::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A release big enough that it is written in many pieces.
std::string UpdateRelease(const std::string& version) {
    std::string r = "#!/bin/sh\necho " + version + "\n";
    r.reserve(r.size() + (6 << 20));
    uint32_t x = 2463534242u;
    while (r.size() < (6u << 20)) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        r.push_back(static_cast<char>(x));
    }
    return r;
}

TEST_F(ProgramUpdateTest, RefusedUpdatesLeaveTheExecutableAsItWas) {
    ASSERT_NO_FATAL_FAILURE(StartProgram(keys_.public_key));
    const std::string admin = AdminToken();
    ASSERT_FALSE(admin.empty());
    // A viewer passes the role check of a GET, not the update's own check.
    nlohmann::json viewer = {{"username", "viewer"},
                             {"userpass", "viewer-pass1"},
                             {"userpass2", "viewer-pass1"},
                             {"userrights", ""},
                             {"is_admin", 0},
                             {"userroles", {{{"role", "systemviewer"}}}}};
    std::multimap<std::string, std::string> auth{{"Authorization", "Bearer " + admin}};
    auto made = Request(api_port_, "POST", "/users", viewer.dump(), auth);
    ASSERT_EQ(made.api_status(), 0) << made.body;
    auto login = Request(api_port_, "POST", "/authentication",
                         nlohmann::json{{"username", "viewer"}, {"userpass", "viewer-pass1"}}.dump());
    ASSERT_EQ(login.api_status(), 0) << login.body;
    const std::string viewer_token = login.result()["token"].get<std::string>();

    const std::string release = UpdateRelease("0.6.0");
    const ReleaseKeys other = MakeReleaseKeys();
    Publish("0.6.0", release, SignRelease(keys_, "0.6.0", release));  // good: only the caller is wrong
    Publish("0.6.1", release, "");
    Publish("0.6.2", release, SignRelease(other, "0.6.2", release));
    Publish("0.6.3", release + "!", SignRelease(keys_, "0.6.3", release));
    Publish("0.6.4", release, SignRelease(keys_, "0.6.0", release));  // another version's signature
    Publish("0.6.5", release, "bm90IGEgc2lnbmF0dXJl");
    Publish("0.6.6", release, std::string(64 << 10, 'A'));
    Publish("0.5.90", release, SignRelease(keys_, "0.5.90", release));
    Publish("0.5.91", release, SignRelease(keys_, "0.5.91", release));

    struct Case {
        std::string name, version, token, error;
    };
    const Case cases[] = {
        {"no token", "0.6.0", "", "Missing authentication token"},
        {"not an administrator", "0.6.0", viewer_token, "Unauthorized access"},
        {"not in the repository", "0.9.0", admin, "File not found"},
        {"no signature", "0.6.1", admin, "has no signature"},
        {"signed with another key", "0.6.2", admin, "the file is not the maker's"},
        {"damaged file", "0.6.3", admin, "the file is not the maker's"},
        {"signed as another version", "0.6.4", admin, "the file is not the maker's"},
        {"malformed signature", "0.6.5", admin, "the signature is malformed"},
        {"oversized signature", "0.6.6", admin, "has no signature"},
        {"older", "0.5.90", admin, "is not newer than the running 0.5.91"},
        {"the running version", "0.5.91", admin, "is not newer than the running 0.5.91"},
        {"two parts", "1.2", admin, "Invalid version"},
        {"four parts", "1.2.3.4", admin, "Invalid version"},
        {"empty part", "1..3", admin, "Invalid version"},
        {"beyond 64 bits", "99999999999999999999.0.0", admin, "Invalid version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = Get("/app-update/" + c.version, c.token);
        EXPECT_NE(a.api_status(), 0) << a.body;
        EXPECT_NE(a.error_reason().find(c.error), std::string::npos) << a.body;
        EXPECT_EQ(a.body.find(root_.string()), std::string::npos) << "the answer names a path: " << a.body;
        EXPECT_FALSE(program_->wait(0ms)) << "the program ended";
        EXPECT_EQ(ExecutableDigest(), original_) << "the executable changed";
        EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
    }
}

TEST_F(ProgramUpdateTest, WithoutAKeyNothingIsApplied) {
    ASSERT_NO_FATAL_FAILURE(StartProgram(""));
    const std::string admin = AdminToken();
    ASSERT_FALSE(admin.empty());
    const std::string release = UpdateRelease("0.6.0");
    Publish("0.6.0", release, SignRelease(keys_, "0.6.0", release));
    auto a = Get("/app-update/0.6.0", admin);
    EXPECT_EQ(a.error_reason(), "No update key is set: updates cannot be verified") << a.body;
    EXPECT_FALSE(program_->wait(0ms));
    EXPECT_EQ(ExecutableDigest(), original_);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(ProgramUpdateTest, AVerifiedReleaseReplacesTheExecutableAndTheProgramEnds) {
    ASSERT_NO_FATAL_FAILURE(StartProgram(keys_.public_key));
    const std::string admin = AdminToken();
    ASSERT_FALSE(admin.empty());
    const std::string release = UpdateRelease("0.6.0");
    Publish("0.6.0", release, SignRelease(keys_, "0.6.0", release));

    auto a = Get("/app-update/0.6.0", admin);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result(), "Update completed");
    EXPECT_EQ(program_->wait(std::chrono::minutes(2)), 0) << program_->err();
    EXPECT_TRUE(ReadAll(executable().string()) == release);
    struct stat st {};
    ASSERT_EQ(::stat(executable().c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_TRUE(Leftovers().empty());
}

// Two updates asked for at once: the second is answered at once that one is
// under way (no server thread waits for the first), and only the first is
// put in place.
TEST_F(ProgramUpdateTest, OneUpdateAtATimeAndASecondIsAnsweredAtOnce) {
    ASSERT_NO_FATAL_FAILURE(StartProgram(keys_.public_key));
    const std::string admin = AdminToken();
    ASSERT_FALSE(admin.empty());
    const std::string first_release = UpdateRelease("0.6.0"), second_release = UpdateRelease("0.6.1");
    Publish("0.6.0", first_release, SignRelease(keys_, "0.6.0", first_release));
    Publish("0.6.1", second_release, SignRelease(keys_, "0.6.1", second_release));
    // The first download is held by the repository until the others have
    // been answered: they are answered while it is under way.
    standin_->hold(kHold, true);
    Answer first;
    std::thread updating([&] { first = Get("/app-update/0.6.0", admin); });
    EXPECT_TRUE(standin_->wait_held(kHold, 1));
    for (const char* version : {"0.6.1", "0.6.0"}) {
        SCOPED_TRACE(version);
        auto second = Get(std::string("/app-update/") + version, admin);
        EXPECT_NE(second.api_status(), 0) << second.body;
        EXPECT_EQ(second.error_reason(), "An update is already in progress") << second.body;
    }
    standin_->hold(kHold, false);
    updating.join();
    ASSERT_EQ(first.api_status(), 0) << first.body;
    EXPECT_EQ(first.result(), "Update completed");
    EXPECT_EQ(program_->wait(std::chrono::minutes(2)), 0) << program_->err();
    EXPECT_TRUE(ReadAll(executable().string()) == first_release);
    EXPECT_TRUE(Leftovers().empty());
}

// A repository that trickles the release holds the update no longer than
// the download's time limit: refused, nothing replaced, and the same update
// asked for again goes through.
TEST_F(ProgramUpdateTest, ADownloadEndsAtItsTimeLimit) {
    ASSERT_NO_FATAL_FAILURE(StartProgram(keys_.public_key, {{"update_download_timeout_s", 2}}));
    const std::string admin = AdminToken();
    ASSERT_FALSE(admin.empty());
    const std::string release = UpdateRelease("0.6.0");
    Publish("0.6.0", release, SignRelease(keys_, "0.6.0", release));
    // The repository holds the download until the update has been refused.
    standin_->hold(kHold, true);
    auto slow = Get("/app-update/0.6.0", admin);
    EXPECT_EQ(slow.error_reason(), "The download of version 0.6.0 did not finish within 2 seconds")
        << slow.body;
    standin_->hold(kHold, false);
    EXPECT_EQ(ExecutableDigest(), original_);
    EXPECT_TRUE(Leftovers().empty());

    auto done = Get("/app-update/0.6.0", admin);
    EXPECT_EQ(done.result(), "Update completed") << done.body;
    EXPECT_EQ(program_->wait(std::chrono::minutes(2)), 0) << program_->err();
    EXPECT_TRUE(ReadAll(executable().string()) == release);
}

}  // namespace
}  // namespace tolva::test
