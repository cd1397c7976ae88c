// A company whose backups go to the stand-in (a child process with its test
// knobs), and helpers that look at both sides' files.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "tests/support/company_fixture.h"
#include "tests/support/standin.h"

namespace tolva::test {

class BackupTest : public CompanyTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // How the stand-in answers downloads from now on ("normal", "empty",
    // "partial", "silent", "corrupt", "foreign").
    void SetDownloadMode(const std::string& mode);
    // <data>/backups/<account>/<name> on the stand-in's side.
    std::string StoredBackup(const std::string& name) const;
    // Names of the files in the database folder.
    std::set<std::string> DatabaseFolderFiles() const;
    // The account's database key.
    std::string DatabaseKey() const;
    // Usernames of GET /users.
    std::set<std::string> Usernames();

    std::string root_;
    std::unique_ptr<StandIn> standin_;
};

}  // namespace tolva::test
