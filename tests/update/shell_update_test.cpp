// The shell's update command reaches the self-update: its refusals come back
// to the shell as errors (which end the program there), before anything is
// downloaded. Only refusals are tried here: this process's own executable is
// the one an update would replace.
#include <gtest/gtest.h>

#include "api/helpers/settings.h"
#include "shell/services/shell.h"
#include "tests/support/test_api.h"

namespace tolva::test {
namespace {

TEST(ShellUpdateCommand, InstallsThroughTheSelfUpdateAndItsChecks) {
    ResetProcessState();
    TestApi api;
    api.app().version = "0.5.91";
    auto update = shell::DefaultShellConfig("tolva").hooks.update_application;
    struct Case {
        std::string version, error;
    };
    const Case cases[] = {
        {"0.6", "Invalid version \"0.6\""},
        {"0.5.90", "Version 0.5.90 is not newer than the running 0.5.91"},
        {"0.6.0", "No update key is set: updates cannot be verified"},
    };
    for (const auto& c : cases) {
        auto r = update(c.version);
        ASSERT_FALSE(r) << c.version;
        EXPECT_EQ(r.error(), c.error);
    }
}

}  // namespace
}  // namespace tolva::test
