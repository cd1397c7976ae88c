// The real program (`tolva`, a child process) beside the two in-process
// machines of SyncTest, its online services pointing at the same stand-in,
// on one base folder across restarts: for the tests that kill it, restart it
// or look at it from outside.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/sync_fixture.h"

namespace tolva::test {

class ProgramTest : public SyncTest {
  protected:
    // TOLVA_KEEP_PROGRAM_LOG=<folder>: a failed test's folders are copied there.
    void TearDown() override;

    // Starts the real program on the same base folder each time (under
    // root_/program), with the installation's secrets; `env` adds variables
    // of its environment (a kill point). Returns once it answers.
    void StartProgram(const std::vector<std::string>& env = {});
    // SIGKILL, and waits for the end.
    void Kill();
    // A request to the program with the login token, if any.
    Answer Call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);
    // Adds and chooses the account and logs the online user in (the login's
    // answer is followed by a run): the login's answer.
    Answer Login();
    // Logs in and waits for the run that follows (or an earlier run's end):
    // whether it finished.
    bool LoginAndRun();
    // Logs in and waits for the program to end itself at its kill point.
    void LoginUntilKilled();
    // "Sync finished" or "Sync failed" when the event (the notification list)
    // shows one of a run of kind "sync"; else "".
    static std::string Shown(const std::string& event);

    // The program's base folder and its company database file.
    std::string ProgramBase() const { return root_ + "/program/Tolva/"; }
    std::string ProgramDatabase() const { return ProgramBase() + kAccount + ".db"; }

    std::unique_ptr<ChildProcess> program_;
    int port_ = 0;
    std::string token_;
};

}  // namespace tolva::test
