/*
 * Table-driven checks of three parts of the shell: command line parsing, the version read from a
 * status.json text together with the folder rename that hangs on it, and the version and address
 * helpers. Only the rename test touches the disk; it works in a scratch folder under the temp
 * directory and rebuilds it before each scenario. The loops over case tables run under
 * SCOPED_TRACE, so a failure names the input that caused it.
 */
#include "shell/flags.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/runtime_version.h"
#include "shell/services/shell.h"

namespace fs = std::filesystem;
using tolva::shell::ParseFlags;

TEST(Flags, ParsesTheCommandLineLikeTheFlagPackage) {
    struct Case {
        std::vector<std::string> args;
        int code;  // -1: parsed
        // Compared, like version, only in rows with code -1; rows that expect an error leave both
        // unread.
        bool dev;
        std::string version;
    };
    const Case cases[] = {
        {{}, -1, false, ""},
        {{"-dev"}, -1, true, ""},
        {{"--dev"}, -1, true, ""},
        {{"-dev=false"}, -1, false, ""},
        {{"-dev=T"}, -1, true, ""},
        {{"-version", "1.2.3"}, -1, false, "1.2.3"},
        {{"-version=1.2.3", "-dev"}, -1, true, "1.2.3"},
        {{"-version="}, -1, false, ""},
        {{"positional", "-nope"}, -1, false, ""},  // parsing stops at the first non-flag
        {{"--", "-nope"}, -1, false, ""},
        {{"-nope"}, 2, false, ""},
        {{"-dev=maybe"}, 2, false, ""},
        {{"-version"}, 2, false, ""},
        {{"---dev"}, 2, false, ""},
        {{"-=x"}, 2, false, ""},
        {{"-h"}, 0, false, ""},
        {{"-help"}, 0, false, ""},
        {{"--help"}, 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto f = ParseFlags(c.args);
        if (c.code < 0) {
            // ASSERT rather than EXPECT, since the next lines read through the result; a failure
            // here ends the whole test, later rows included.
            ASSERT_TRUE(f);
            EXPECT_EQ(f->dev, c.dev);
            EXPECT_EQ(f->version, c.version);
        } else {
            ASSERT_FALSE(f);
            EXPECT_EQ(f.error().code, c.code);
            // The help rows with code 0 come through here too: help is an error result carrying
            // the usage text, just as the code 2 rows do.
            EXPECT_NE(f.error().message.find("Version for testing purposes"), std::string::npos);
        }
    }
    EXPECT_EQ(ParseFlags({"-nope"}).error().message.rfind("flag provided but not defined: -nope\n", 0), 0u);
}

TEST(RuntimeVersion, InstalledVersionAndRename) {
    struct Case {
        std::string status;
        std::string installed;
        bool renamed;
    };
    // An empty windows-amd64 version counts as none: the second row falls through to darwin-amd64,
    // giving 9.0.0 and a rename, while the third has both and keeps 11.2.3 and its folder. With no
    // version found the folder stays.
    const Case cases[] = {
        {R"({"electron":{"windows-amd64":{"version":"11.2.3"}}})", "11.2.3", false},
        {R"({"electron":{"windows-amd64":{"version":""},"darwin-amd64":{"version":"9.0.0"}}})", "9.0.0",
         true},
        {R"({"electron":{"windows-amd64":{"version":"11.2.3"},"darwin-amd64":{"version":"9.0.0"}}})",
         "11.2.3", false},
        {R"({"electron":{"linux-amd64":{"version":"10.0.0"}}})", "10.0.0", true},
        {R"({"electron":{}})", "", false},
        {"not json", "", false},
    };
    auto dir = fs::temp_directory_path() / ("tolva-rv-" + std::to_string(::getpid()));
    std::string base = dir.string() + "/";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(tolva::shell::InstalledRuntimeVersion(c.status), c.installed);
        // A 912_vendor left by an earlier row would block the next rename and spoil the checks
        // below.
        fs::remove_all(dir);
        fs::create_directories(dir / "vendor");
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the check reads it.
        std::ofstream(dir / "vendor" / "status.json") << c.status;
        tolva::shell::CheckRuntimeVersion(base);
        EXPECT_EQ(fs::exists(dir / "912_vendor"), c.renamed);
        EXPECT_EQ(fs::exists(dir / "vendor"), !c.renamed);
    }
    // 912_vendor present already: the rename fails and the old folder stays.
    fs::remove_all(dir);
    fs::create_directories(dir / "vendor");
    fs::create_directories(dir / "912_vendor");
    // This row does rename when the target is free, so only the existing 912_vendor can keep the
    // folder here.
    std::ofstream(dir / "vendor" / "status.json") << cases[1].status;
    tolva::shell::CheckRuntimeVersion(base);
    EXPECT_TRUE(fs::exists(dir / "vendor" / "status.json"));
    // No status.json: nothing happens.
    fs::remove_all(dir);
    fs::create_directories(dir / "vendor");
    tolva::shell::CheckRuntimeVersion(base);
    EXPECT_TRUE(fs::exists(dir / "vendor"));
    fs::remove_all(dir);
}

TEST(ShellConfig, VersionsAndLocalAddresses) {
    for (const char* v : {"0", "0.5.91", "10.20.30.40"}) EXPECT_TRUE(tolva::shell::IsValidVersion(v)) << v;
    for (const char* v : {"", ".", "1.", ".1", "1..2", "v1", "1.2-beta", "1/2", "1.2\n"})
        EXPECT_FALSE(tolva::shell::IsValidVersion(v)) << v;
    EXPECT_EQ(tolva::shell::LocalUrl("127.0.0.1:5151"), "http://127.0.0.1:5151");
    EXPECT_EQ(tolva::shell::LocalUrl("0.0.0.0:3001"), "http://127.0.0.1:3001");
    EXPECT_EQ(tolva::shell::LocalUrl(":3001"), "http://127.0.0.1:3001");
    EXPECT_EQ(tolva::shell::LocalUrl("[::1]:3001"), "http://[::1]:3001");
}
