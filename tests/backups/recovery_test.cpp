// Start-up recovery of a restore that a kill cut short: the restored file
// replaces nothing it cannot check, a broken one gives way to the database
// from before the restore and is kept, and nothing is ever deleted.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "api/db/sqlite.h"
#include "api/helpers/clock.h"
#include "api/helpers/notifications.h"
#include "api/helpers/settings.h"
#include "api/models/db.h"
#include "api/services/backupmanager/backup_manager.h"
#include "tests/backups/backup_fixture.h"

namespace tolva::test {
namespace {

namespace fs = std::filesystem;

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class RecoveryTest : public BackupTest {
  protected:
    void SetUp() override {
        BackupTest::SetUp();
        if (HasFatalFailure()) return;
        // One date for every name a move gives.
        const auto now = std::chrono::system_clock::now();
        helpers::SetClockForTests([now] { return now; });
        const std::time_t t = std::chrono::system_clock::to_time_t(now);
        std::tm utc{};
        ::gmtime_r(&t, &utc);
        char date[16];
        std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
        date_ = date;
        live_ = api_->base() + account_ + ".db";
        bak_ = live_ + ".bak";
        models::CloseTolvaDBAndWait();
    }

    // Departments in a database file; -1 when it does not open.
    int64_t Departments(const std::string& path) {
        auto c = db::Connection::open(path, DatabaseKey(), {.create = false});
        if (!c) return -1;
        auto st = (*c)->prepare("SELECT count(*) FROM departments");
        if (!st || !st->step().value_or(false)) return -1;
        return st->int64(0);
    }

    // What a restore killed after its last rename leaves: the database from
    // before the restore as ".bak" (one department more than the live one).
    void KilledAfterTheSwap() {
        fs::copy_file(live_, bak_, fs::copy_options::overwrite_existing);
        auto c = db::Connection::open(bak_, DatabaseKey(), {.create = false});
        ASSERT_TRUE(c) << c.error();
        ASSERT_TRUE((*c)->exec("INSERT INTO departments (name) VALUES ('only before the restore')"));
    }

    // The live file cut to half its pages: its first page, and so its key,
    // holds; the rest is malformed.
    void BreakLive() {
        const auto size = fs::file_size(live_);
        ASSERT_GT(size, 8 * 4096u);
        fs::resize_file(live_, size / 2 / 4096 * 4096);
    }

    std::string Aside(const std::string& what, int n) const {
        return live_ + "." + what + "-" + date_ + "-" + std::to_string(n);
    }

    std::string date_, live_, bak_;
};

// Each way recovery may act, one after the other on the same company: the
// files it moves keep their content under a name of their own, and the
// company opens afterwards.
TEST_F(RecoveryTest, FinishesTheRestoreOrPutsTheOldDatabaseBackAndKeepsEveryFile) {
    const int64_t restored = Departments(live_);
    ASSERT_GE(restored, 0);

    // The restored file checks: the restore is finished and the old file kept.
    KilledAfterTheSwap();
    const std::string before = FileBytes(bak_);
    services::RecoverUnfinishedRestores();
    EXPECT_FALSE(fs::exists(bak_));
    EXPECT_EQ(Departments(live_), restored);
    EXPECT_EQ(FileBytes(Aside("before-restore", 1)), before);
    EXPECT_TRUE(helpers::NotificationsSnapshot().empty());

    // The restored file is broken, twice in a day: each gives way to the old
    // database and is kept as it was, under a name the first did not take.
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        KilledAfterTheSwap();
        BreakLive();
        const std::string broken = FileBytes(live_);
        services::RecoverUnfinishedRestores();
        EXPECT_FALSE(fs::exists(bak_));
        EXPECT_EQ(Departments(live_), restored + n);
        EXPECT_EQ(FileBytes(Aside("broken", n)), broken);
        auto notes = helpers::NotificationsSnapshot();
        ASSERT_TRUE(notes.contains("restore_recovery_" + account_));
        EXPECT_EQ(notes["restore_recovery_" + account_].Type, "WARNING");
        EXPECT_NE(notes["restore_recovery_" + account_].Message.find(fs::path(Aside("broken", n)).filename()),
                  std::string::npos);
    }

    // Cut between the renames, with settings that did not load: no key is
    // needed to put the only database back.
    const int64_t now = Departments(live_);
    fs::rename(live_, bak_);
    services::RecoverUnfinishedRestores("settings.json: not JSON");
    EXPECT_FALSE(fs::exists(bak_));
    EXPECT_EQ(Departments(live_), now);

    // The company opens, and every database file is still there.
    EXPECT_EQ(Get("/users").api_status(), 0);
    for (const auto& kept : {Aside("before-restore", 1), Aside("broken", 1), Aside("broken", 2)})
        EXPECT_TRUE(fs::exists(kept)) << kept;
}

class UncheckedRecoveryTest;

// What keeps recovery from checking the restored file. Each case starts
// from a restore killed after its last rename.
struct Unchecked {
    std::string name;
    // Brings the case about; what it returns ends it when it goes.
    std::function<std::shared_ptr<void>(UncheckedRecoveryTest&, std::string& settings_error)> make;
    std::string reason;  // a part of the reason given
};

void PrintTo(const Unchecked& c, std::ostream* os) {
    *os << c.name;
}

class UncheckedRecoveryTest : public RecoveryTest, public ::testing::WithParamInterface<Unchecked> {
  public:
    const std::string& live() const { return live_; }
    const std::string& base() const { return api_->base(); }
    std::string key() const { return DatabaseKey(); }
};

// Both files stay as they are, the log and a notification say why, and the
// company is not opened: not by a request, nor by anything that would build
// a database under its name.
TEST_P(UncheckedRecoveryTest, LeavesBothFilesAndTheCompanyClosed) {
    KilledAfterTheSwap();
    const auto files = DatabaseFolderFiles();
    std::string settings_error;
    auto ending = GetParam().make(*this, settings_error);
    ASSERT_FALSE(HasFatalFailure());
    const std::string live = FileBytes(live_), bak = FileBytes(bak_);

    services::RecoverUnfinishedRestores(settings_error);
    ending.reset();
    EXPECT_EQ(FileBytes(live_), live);
    EXPECT_EQ(FileBytes(bak_), bak);
    auto after = DatabaseFolderFiles();
    after.erase(".tolva.lock");
    EXPECT_EQ(after, files);

    auto notes = helpers::NotificationsSnapshot();
    ASSERT_TRUE(notes.contains("restore_recovery_" + account_));
    const auto note = notes["restore_recovery_" + account_];
    EXPECT_EQ(note.Type, "ERROR");
    EXPECT_TRUE(note.Message.starts_with(services::kLeftClosed)) << note.Message;
    EXPECT_NE(note.Message.find(GetParam().reason), std::string::npos) << note.Message;

    // A login and a request of a user logged in earlier are answered why.
    auto login =
        api().post("/authentication", nlohmann::json{{"username", "admin"}, {"userpass", "x"}}.dump());
    EXPECT_EQ(login.api_status(), 1) << login.body;
    EXPECT_EQ(login.error_reason(), note.Message);
    auto a = Get("/users");
    EXPECT_EQ(a.api_status(), 1) << a.body;
    EXPECT_EQ(a.error_reason(), note.Message);
    models::DB building;
    EXPECT_FALSE(building.Init(account_, account_ + ".building"));
    EXPECT_FALSE(fs::exists(api_->base() + account_ + ".building"));
    EXPECT_EQ(FileBytes(live_), live);
    EXPECT_EQ(FileBytes(bak_), bak);
}

const Unchecked kUnchecked[] = {
    {"SettingsFailToLoad",
     [](UncheckedRecoveryTest& t, std::string& settings_error) -> std::shared_ptr<void> {
         // As the start reads them: the file is there and does not parse.
         std::ofstream(t.base() + "settings.json", std::ios::trunc) << "{\"db_key_suffix\": ";
         auto loaded = helpers::LoadSettings(t.base());
         EXPECT_FALSE(loaded);
         if (!loaded) settings_error = loaded.error();
         return nullptr;
     },
     "the settings did not load"},
    {"KeyOfOtherSettings",
     [](UncheckedRecoveryTest&, std::string&) -> std::shared_ptr<void> {
         auto s = helpers::GetSettings();
         s.db_key_suffix = "OtherInstallationSuffix012345678";
         helpers::SetSettings(s);
         return nullptr;
     },
     "does not open with this installation's key"},
    {"NotADatabase",
     [](UncheckedRecoveryTest& t, std::string&) -> std::shared_ptr<void> {
         // A wrong key and a file that is none look alike: neither is proven broken.
         std::ofstream(t.live(), std::ios::trunc) << "not a database at all";
         return nullptr;
     },
     "does not open with this installation's key"},
    {"HeldByAnotherProgram",
     [](UncheckedRecoveryTest& t, std::string&) -> std::shared_ptr<void> {
         auto c = db::Connection::open(t.live(), t.key(), {.create = false});
         EXPECT_TRUE(c) << c.error();
         if (!c) return nullptr;
         std::shared_ptr<db::Connection> holder(std::move(*c));
         EXPECT_TRUE(holder->exec("PRAGMA locking_mode = EXCLUSIVE"));
         EXPECT_TRUE(holder->exec("BEGIN EXCLUSIVE"));
         EXPECT_TRUE(holder->exec("INSERT INTO departments (name) VALUES ('never committed')"));
         return holder;
     },
     "another program is using it"},
};

INSTANTIATE_TEST_SUITE_P(Cases, UncheckedRecoveryTest, ::testing::ValuesIn(kUnchecked),
                         [](const auto& info) { return info.param.name; });

// A process that does not hold the database folder (a second instance of
// the program) touches none of the files there.
TEST_F(RecoveryTest, LeavesTheFolderOfAnotherInstanceAlone) {
    KilledAfterTheSwap();
    BreakLive();
    int other = ::open((api_->base() + ".tolva.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const std::string live = FileBytes(live_), bak = FileBytes(bak_);
    const auto files = DatabaseFolderFiles();
    const std::string leftover = api_->base() + "." + account_ + ".restore-Ab12Cd";
    std::ofstream(leftover) << "the other instance's download";

    services::RecoverUnfinishedRestores();
    EXPECT_EQ(FileBytes(live_), live);
    EXPECT_EQ(FileBytes(bak_), bak);
    EXPECT_TRUE(fs::exists(leftover));
    EXPECT_TRUE(helpers::NotificationsSnapshot().empty());

    // Once the other instance ended, the next start finishes its work.
    ::close(other);
    services::RecoverUnfinishedRestores();
    EXPECT_FALSE(fs::exists(bak_));
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(FileBytes(Aside("broken", 1)), live);
    EXPECT_EQ(Get("/users").api_status(), 0);
}

}  // namespace
}  // namespace tolva::test
