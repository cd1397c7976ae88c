// The self-update against a copy of the real program: the copy runs as a
// child process in a temporary folder, with its own base folder, and the
// stand-in (a child too) serves its accounts and the releases that the tests
// place in its repository, signed with a key pair made for the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/standin.h"
#include "tests/support/test_api.h"

namespace tolva::test {

// An Ed25519 key pair made at run time: nothing key-like is kept in the tree.
struct ReleaseKeys {
    std::string private_key;  // 32 raw bytes
    std::string public_key;   // base64, as the installation's setting holds it
};
ReleaseKeys MakeReleaseKeys();
// The detached signature (base64) of `content` as the release of `version`.
std::string SignRelease(const ReleaseKeys& keys, const std::string& version, const std::string& content);

class ProgramUpdateTest : public ::testing::Test {
  protected:
    static constexpr const char* kToken = "update-ph";
    static constexpr const char* kUser = "owner@update.test";
    static constexpr const char* kPassword = "update-secret";
    static constexpr const char* kRunning = "0.5.91";

    void SetUp() override;
    void TearDown() override;

    // Starts the copy as version kRunning; `update_key` is the setting (empty:
    // none), `more` further settings.
    void StartProgram(const std::string& update_key, const nlohmann::json& more = nlohmann::json::object());
    // Logs the online user in on the copy (the account added first): its token.
    std::string AdminToken();
    Answer Get(const std::string& path, const std::string& token = "");

    // The stand-in's hold of the executables' downloads (StandIn::hold).
    static constexpr const char* kHold = "/control/repository/hold";
    // Puts a release into the stand-in's repository; an empty signature
    // leaves the signature file out.
    void Publish(const std::string& version, const std::string& content, const std::string& signature);

    std::filesystem::path executable() const { return root_ / "bin" / "tolva"; }
    // The program's base folder, which holds the company databases.
    std::filesystem::path base() const { return root_ / "Tolva"; }
    // The SHA-256 of the executable as it now is (the program is large: its
    // digest stands for its bytes).
    std::string ExecutableDigest() const;
    // Files the update left beside the executable other than itself.
    std::vector<std::string> Leftovers() const;

    std::filesystem::path root_;
    ReleaseKeys keys_ = MakeReleaseKeys();
    std::string original_;  // the copy's digest before any update
    int api_port_ = 0;
    std::unique_ptr<StandIn> standin_;
    std::unique_ptr<ChildProcess> program_;
};

}  // namespace tolva::test
