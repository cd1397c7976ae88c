// The log file: line format, start line, rotation, modes.
#include "api/helpers/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "tests/support/test_api.h"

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
    static const std::regex prefix("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
    EXPECT_TRUE(std::regex_search(line, prefix)) << line;
    return line.size() > 20 ? line.substr(20) : line;
}

}  // namespace

TEST(Log, LinesAndStartLine) {
    tolva::test::TestApi api(tolva::test::TestApi::Options{.start = false});
    SetupLogger("Tolva", "0.5.91", 2, 2);
    PrintInfo("Setting app local version: ", "0.5.91");
    PrintInfo(1, 2, "a", 3, true, 1.5);
    PrintError(std::runtime_error("no such table: users"));
    PrintErrorf("Init DB failed: %s", std::runtime_error("locked"));
    PrintErrorf("%s of %d", "3", 7);
    PrintInfof("%s and %s", "one");
    PrintInfof("only %s", "one", "two");
    PrintInfof("%.2f%% done", 12.345);
    PrintCriticalf("Backup failed: %v", 42);
    FlushLog();

    ASSERT_EQ(LogFilePath(), api.base() + "logs/Tolva.log");
    auto lines = lines_of(LogFilePath());
    std::vector<std::string> bodies;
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

TEST(Log, RotatesAtTheMaximumSizeKeepingTwoOldFiles) {
    tolva::test::TestApi api(tolva::test::TestApi::Options{.start = false});
    SetupLogger("Tolva", "1", 2, 2);
    const std::string filler(1000, 'x');
    const int64_t max = 2 << 20;
    // About 2.1 MB a round: each round passes the maximum once.
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 2100; ++i) PrintInfo("round ", round, " ", filler);
        FlushLog();
    }
    std::vector<std::string> olds;
    for (const auto& e : fs::directory_iterator(api.base() + "logs")) {
        auto name = e.path().filename().string();
        EXPECT_LE(static_cast<int64_t>(fs::file_size(e.path())), max) << name;
        if (name == "Tolva.log") continue;
        EXPECT_TRUE(
            std::regex_match(name, std::regex("Tolva-[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}-[0-9]{2}-[0-9]{2}"
                                              "\\.[0-9]{3}\\.log")))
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
