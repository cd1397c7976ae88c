// The log file: line format, start line, rotation, modes.
#include "api/helpers/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tests/support/test_api.h"
#include "tests/support/text_match.h"

namespace fs = std::filesystem;
using namespace tolva::helpers;

namespace {

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The line after its "YYYY/MM/DD HH:MM:SS " prefix, which must be there.
std::string body_of(const std::string& line) {
    EXPECT_TRUE(tolva::test::RegexSearch(line, "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "))
        << line;
    // 20 is the length of the prefix: 10 for the date, 8 for the time and two spaces. A shorter
    // line comes back whole, since the EXPECT above does not stop the test.
    return line.size() > 20 ? line.substr(20) : line;
}

}  // namespace

TEST(Log, LinesAndStartLine) {
    tolva::test::TestApi api(tolva::test::TestApi::Options{.start = false});
    SetupLogger("Tolva", "0.5.91", 2, 2);
    PrintInfo("Setting app local version: ", "0.5.91");
    // A space goes between two neighbours when neither is a string: 1 and 2 are parted, while 2, a
    // and 3 are joined.
    PrintInfo(1, 2, "a", 3, true, 1.5);
    PrintError(std::runtime_error("no such table: users"));
    PrintErrorf("Init DB failed: %s", std::runtime_error("locked"));
    PrintErrorf("%s of %d", "3", 7);
    // A format with too few or too many arguments still gives a line: a marker stands for the
    // missing one, and a surplus one is appended as EXTRA.
    PrintInfof("%s and %s", "one");
    PrintInfof("only %s", "one", "two");
    PrintInfof("%.2f%% done", 12.345);
    PrintCriticalf("Backup failed: %v", 42);
    FlushLog();

    ASSERT_EQ(LogFilePath(), api.base() + "logs/Tolva.log");
    auto lines = lines_of(LogFilePath());
    std::vector<std::string> bodies;
    // Lines before this logger's start line are skipped; from there on the list must match
    // exactly, so an unexpected extra line fails too.
    bool ours = false;
    for (const auto& l : lines) {
        auto b = body_of(l);
        if (b == "INFO\tPROGRAM STARTED: Tolva Version: 0.5.91 OS:linux-amd64 ") ours = true;
        if (ours) bodies.push_back(b);
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{
                          "INFO\tPROGRAM STARTED: Tolva Version: 0.5.91 OS:linux-amd64 ",
                          "INFO\t Setting app local version: 0.5.91",
                          "INFO\t 1 2a3 true 1.5",
                          "ERROR\t no such table: users",
                          "ERROR\tInit DB failed: locked",
                          "ERROR\t3 of 7",
                          "INFO\tone and %!s(MISSING)",
                          "INFO\tonly one%!(EXTRA two)",
                          "INFO\t12.35% done",
                          "CRITICAL\tBackup failed: 42",
                      }));

    struct stat st {};
    ASSERT_EQ(::stat(LogFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
    ASSERT_EQ(::stat((api.base() + "logs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
}

// The start line is the new file's first, also while other threads log:
// the program's window thread logs as the API thread sets the log up.
TEST(Log, TheStartLineIsTheFilesFirstWhileOtherThreadsLog) {
    tolva::test::TestApi api(tolva::test::TestApi::Options{.start = false});
    const char* was = std::getenv("PROGRAMDATA");
    // Copied because setenv() may invalidate the pointer getenv() gave.
    const std::string programdata = was ? was : "";
    ::setenv("PROGRAMDATA", (api.base() + "again").c_str(), 1);  // a folder without a log yet
    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    // The wait for 200 messages before the setup makes sure that this thread is really logging
    // when SetupLogger() runs.
    std::thread other([&] {
        while (!stop) {
            PrintInfo("beside the start");
            ++logged;
        }
    });
    while (logged < 200) std::this_thread::yield();
    SetupLogger("Tolva", "7.7.7", 2, 2);
    // Read after SetupLogger() returned: 200 more messages from here ensure that the new file ends
    // with one of them.
    const int at_setup = logged;
    while (logged < at_setup + 200) std::this_thread::yield();
    stop = true;
    // Joined before the environment is changed back, as setenv() must not run beside a thread that
    // may read it.
    other.join();
    FlushLog();
    ::setenv("PROGRAMDATA", programdata.c_str(), 1);

    ASSERT_EQ(LogFilePath(), api.base() + "again/Tolva/logs/Tolva.log");
    auto lines = lines_of(LogFilePath());
    ASSERT_GT(lines.size(), 1u);
    EXPECT_EQ(body_of(lines.front()), "INFO\tPROGRAM STARTED: Tolva Version: 7.7.7 OS:linux-amd64 ");
    EXPECT_EQ(body_of(lines.back()), "INFO\t beside the start");
}

// Whatever a logged value holds, a message is one line of bounded length.
TEST(Log, EveryMessageIsOneLine) {
    tolva::test::TestApi api(tolva::test::TestApi::Options{.start = false});
    SetupLogger("Tolva", "1", 2, 2);
    const std::string long_value(9000, 'y');
    // Line breaks and tabs get short escapes, other control characters their two hexadecimal
    // digits, Unicode line separators their four. The case with a nul passes its length, 19,
    // because the constructor would otherwise stop at the nul.
    struct Case {
        std::string value, logged;
    } cases[] = {
        {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
        {std::string("nul\0bell\a esc\x1b del\x7f", 19), "nul\\x00bell\\x07 esc\\x1b del\\x7f"},
        {"next\u0085line\u2028sep\u2029end", "next\\u0085line\\u2028sep\\u2029end"},
        {"plain \u00e9t\u00e9 \u20ac", "plain \u00e9t\u00e9 \u20ac"},  // other text as it is
    };
    for (const auto& c : cases) PrintInfof("value: %s", c.value);
    // Outside() shortens the value itself, to 200 bytes and a note of the full size; a short value
    // gets the same escapes but no note.
    PrintInfof("outside: %s", Outside(long_value));
    PrintInfof("outside: %s", Outside("short\nvalue"));
    // Without Outside() the limit on the whole message applies: 8 bytes of text and 9000 of value
    // make the 9008 in the note.
    PrintInfof("inside: %s", long_value);
    FlushLog();

    // The lines after the start line of this test's logger.
    std::vector<std::string> bodies;
    for (const auto& l : lines_of(LogFilePath())) {
        auto b = body_of(l);
        if (b.starts_with("INFO\tPROGRAM STARTED: Tolva Version: 1 "))
            bodies.clear();
        else
            bodies.push_back(b);
    }
    // 4 cases and 3 more lines; the ASSERT guards the fixed indexes 4 to 6 below.
    ASSERT_EQ(bodies.size(), std::size(cases) + 3);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(bodies[i], "INFO\tvalue: " + cases[i].logged);
    EXPECT_EQ(bodies[4], "INFO\toutside: " + std::string(200, 'y') + "... (9000 bytes)");
    EXPECT_EQ(bodies[5], "INFO\toutside: short\\nvalue");
    // 5 is the level and its tab; the 4096 bytes kept include the text before the value.
    EXPECT_EQ(bodies[6].size(), 5 + 4096 + std::string("... (cut, 9008 bytes)").size())
        << bodies[6].substr(0, 40);
    EXPECT_TRUE(bodies[6].ends_with("yyy... (cut, 9008 bytes)"));
}

TEST(Log, RotatesAtTheMaximumSizeKeepingTwoOldFiles) {
    tolva::test::TestApi api(tolva::test::TestApi::Options{.start = false});
    SetupLogger("Tolva", "1", 2, 2);
    const std::string filler(1000, 'x');
    // The maximum size given to SetupLogger() as 2, in bytes: 2097152.
    const int64_t max = 2 << 20;
    // About 2.1 MB a round: each round passes the maximum once.
    for (int round = 0; round < 4; ++round) {
        // A line takes 20 + 6 + 8 + 1000 + 1 = 1035 bytes, a round 2173500. Four rounds make about
        // 8.7 MB and so four rotations: the first two files hold all of round 0 and are the ones
        // removed.
        for (int i = 0; i < 2100; ++i) PrintInfo("round ", round, " ", filler);
        FlushLog();
    }
    std::vector<std::string> olds;
    for (const auto& e : fs::directory_iterator(api.base() + "logs")) {
        auto name = e.path().filename().string();
        // Checked for the old files too: the log has to rotate before a line that would pass the
        // maximum, not after it.
        EXPECT_LE(static_cast<int64_t>(fs::file_size(e.path())), max) << name;
        if (name == "Tolva.log") continue;
        EXPECT_TRUE(tolva::test::RegexMatch(name,
                                            "Tolva-[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}-[0-9]{2}-[0-9]{2}"
                                            "\\.[0-9]{3}\\.log"))
            << name;
        olds.push_back(name);
    }
    EXPECT_EQ(olds.size(), 2u);
    // The newest old files were kept: the first rotations held round 0.
    for (const auto& name : olds)
        for (const auto& l : lines_of(api.base() + "logs/" + name))
            ASSERT_EQ(l.find("round 0 "), std::string::npos) << name;
    auto current = lines_of(api.base() + "logs/Tolva.log");
    ASSERT_FALSE(current.empty());
    EXPECT_NE(current.back().find("round 3 "), std::string::npos);
}
