// The real program (`tolva`, a child process) beside the two in-process
// machines of SyncTest, its online services pointing at the same stand-in:
// for the tests that kill it, restart it or look at it from outside.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/sync_fixture.h"

namespace tolva::test {

class ProgramTest : public SyncTest {
  protected:
    void TearDown() override;

    // Starts the real program on the same base folder each time (under
    // root_/program), with the installation's secrets; returns once it answers.
    void StartProgram();
    // SIGKILL, and waits for the end.
    void Kill();
    // A request to the program with the login token, if any.
    Answer Call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);
    // Chooses the account and logs the online user in; the login's answer is
    // followed by a run (behind the one under way, if any), whose end or an
    // earlier run's this waits for: whether it finished.
    bool LoginAndRun();
    // The program's base folder and its company database file.
    std::string ProgramBase() const { return root_ + "/program/Tolva/"; }
    std::string ProgramDatabase() const { return ProgramBase() + kAccount + ".db"; }

    std::unique_ptr<ChildProcess> program_;
    int port_ = 0;
    std::string token_;
};

}  // namespace tolva::test
