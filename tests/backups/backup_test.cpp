#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "api/db/orm.h"
#include "api/db/sqlite.h"
#include "api/helpers/dates.h"
#include "api/helpers/log.h"
#include "api/models/db.h"
#include "api/services/backupmanager/backup_manager.h"
#include "api/services/sync/engine.h"
#include "tests/backups/backup_fixture.h"

namespace tolva::test {
namespace {

// Opens a stored copy with the account's key: the integrity check's answer
// and the departments it holds.
struct BackupCopyView {
    std::string integrity;
    int64_t departments = -1;
};

BackupCopyView BackupOpenCopy(const std::string& path, const std::string& key) {
    BackupCopyView v;
    auto c = db::Connection::open(path, key, {.create = false});
    if (!c) return v;
    if (auto st = (*c)->prepare("PRAGMA integrity_check"); st && st->step().value_or(false))
        v.integrity = st->text(0);
    if (auto st = (*c)->prepare("SELECT count(*) FROM departments"); st && st->step().value_or(false))
        v.departments = st->int64(0);
    return v;
}

bool BackupIsTemporary(const std::string& name) {
    return name.starts_with(".backup-books.") || name.ends_with(".bak");
}

}  // namespace

TEST_F(BackupTest, ListWithoutBackupsAnswersAnEmptyList) {
    auto a = Get("/db/backups-list");
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result(), nlohmann::json::array());
}

// The service's list answer is decoded strictly, its items included.
TEST_F(BackupTest, ListAnswerIsDecodedStrictly) {
    const nlohmann::json item = {{"id", 3}, {"key", "backup-books"}, {"filename", "3.db"}, {"created", "x"}};
    struct Case {
        std::string name;
        nlohmann::json answer;
        int status;
        nlohmann::json result;
    };
    const Case cases[] = {
        {"items as they come", {{"status", "SUCCESS"}, {"items", {item}}}, 0, nlohmann::json::array({item})},
        {"no items", {{"status", "SUCCESS"}}, 0, nullptr},
        {"unknown key", {{"status", "SUCCESS"}, {"items", nlohmann::json::array()}, {"more", 1}}, 1, nullptr},
        {"unknown item key", {{"items", {{{"id", 1}, {"size", 5}}}}}, 1, nullptr},
        {"id not a number", {{"items", {{{"id", "1"}}}}}, 1, nullptr},
        {"not an object", nlohmann::json::array(), 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = Request(standin_->port(), "POST", "/control/backup/list",
                           nlohmann::json{{"answer", c.answer}}.dump());
        ASSERT_EQ(set.status, 200) << set.body;
        auto a = Get("/db/backups-list");
        EXPECT_EQ(a.api_status(), c.status) << a.body;
        if (c.status == 0) {
            EXPECT_EQ(a.result(), c.result) << a.body;
        }
    }
}

TEST_F(BackupTest, UploadSendsAConsistentCopyWhileRequestsWrite) {
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int i = 0; !stop && i < 2000; ++i) {
            auto a = api().post("/department", nlohmann::json{{"name", "writer" + std::to_string(i)}}.dump(),
                                admin_token_);
            if (a.api_status() == 0) ++written;
        }
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (written < 5 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto first = Post("/dbupload", nlohmann::json::object());
    auto second = Post("/dbupload", nlohmann::json::object());
    stop = true;
    writer.join();
    ASSERT_GE(written, 5) << "no write went through";
    ASSERT_EQ(first.api_status(), 0) << first.body;
    EXPECT_EQ(first.result(), "Database backup successfully uploaded");
    ASSERT_EQ(second.api_status(), 0) << second.body;

    // Each stored copy opens with the account's key and is sound.
    auto one = BackupOpenCopy(StoredBackup("1.db"), DatabaseKey());
    auto two = BackupOpenCopy(StoredBackup("2.db"), DatabaseKey());
    EXPECT_EQ(one.integrity, "ok");
    EXPECT_EQ(two.integrity, "ok");
    EXPECT_GE(one.departments, 5);
    EXPECT_GE(two.departments, one.departments);

    auto list = Get("/db/backups-list");
    ASSERT_EQ(list.api_status(), 0) << list.body;
    ASSERT_EQ(list.result().size(), 2u) << list.body;
    EXPECT_EQ(list.result()[0]["filename"], "1.db");
    EXPECT_EQ(list.result()[0]["key"], "backup-books");
    EXPECT_EQ(list.result()[1]["id"], 2);
    // The snapshot leaves nothing behind.
    const auto files = DatabaseFolderFiles();
    EXPECT_TRUE(files.contains(account_ + ".db")) << "the folder listed is not the database folder";
    for (const auto& name : files) EXPECT_FALSE(BackupIsTemporary(name)) << name;
}

TEST_F(BackupTest, RestoreBringsBackTheBackupForTheNextRequest) {
    AddUser("kept", 0);
    ASSERT_EQ(Post("/dbupload", nlohmann::json::object()).api_status(), 0);
    AddUser("later", 0);
    ASSERT_TRUE(Usernames().contains("later"));

    auto a = Get("/db/restore/1");
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result(), "Database successfully restored from backup");
    EXPECT_EQ(models::GetTolvaDB(), nullptr);  // the next request opens the restored file

    auto names = Usernames();
    EXPECT_TRUE(names.contains("kept"));
    EXPECT_FALSE(names.contains("later"));
    EXPECT_NE(models::GetTolvaDB(), nullptr);
    for (const auto& name : DatabaseFolderFiles()) EXPECT_FALSE(BackupIsTemporary(name)) << name;
}

// A restore while a write is in flight on the handle a login replaced (a run
// or request still holds it): the write ends before the file is set aside,
// and nothing written through that handle after is answered as done.
TEST_F(BackupTest, ARestoreClosesEveryConnectionOfTheFileFirst) {
    const auto wait = models::SetHolderWait(std::chrono::milliseconds(50));
    AddUser("kept", 0);
    ASSERT_EQ(Post("/dbupload", nlohmann::json::object()).api_status(), 0);
    auto replaced = models::GetTolvaDB();
    (void)api().post("/authentication", "{}");  // a login: the application's handle is replaced
    ASSERT_NE(models::GetTolvaDB(), replaced);
    ASSERT_EQ(models::GetTolvaDB()->Database.get(), replaced->Database.get());

    std::promise<void> entered, go;
    auto writing = std::async(std::launch::async, [&, released = go.get_future()] {
        return replaced->Database->write([&](db::Conn& c) -> db::Status {
            entered.set_value();
            released.wait();
            return c.exec("INSERT INTO users (username, is_admin) VALUES ('in-flight', 0)");
        });
    });
    entered.get_future().wait();
    auto restoring = std::async(std::launch::async, [&] { return Get("/db/restore/1"); });
    go.set_value();
    EXPECT_TRUE(writing.get());
    auto restored = restoring.get();
    models::SetHolderWait(wait);
    ASSERT_EQ(restored.api_status(), 0) << restored.body;

    auto late = replaced->Database->write(
        [](db::Conn& c) { return c.exec("INSERT INTO users (username, is_admin) VALUES ('late', 0)"); });
    EXPECT_FALSE(late) << "a write after the restore answered as done";
    replaced.reset();
    auto names = Usernames();
    EXPECT_TRUE(names.contains("kept"));
    EXPECT_FALSE(names.contains("in-flight"));
    EXPECT_FALSE(names.contains("late"));
    EXPECT_EQ(BackupOpenCopy(api().base() + account_ + ".db", DatabaseKey()).integrity, "ok");
}

// A restore or an account removal while a synchronisation run is under way
// (a user change asked for it; the user's login asked for another behind
// it): the run stops at its next step and the file is taken as soon as it
// has let it go, not when the wait for the file's holders runs out (the
// run asked for behind it holds no database while it waits); what the
// taker leaves is whole. The run waits in its first request to the service
// until the taker has asked it to stop.
TEST_F(BackupTest, ARestoreOrRemovalStopsTheRunUnderWayAtItsNextStep) {
    // Put back however the test ends (the seam names this test's locals).
    struct Restored {
        std::chrono::milliseconds wait = models::SetHolderWait(std::chrono::minutes(1));
        ~Restored() {
            services::SetSyncSeamsForTests({});
            models::SetHolderWait(wait);
        }
    } restored;
    AddUser("kept", 0);
    ASSERT_EQ(Post("/dbupload", nlohmann::json::object()).api_status(), 0);
    auto control = [&](const std::string& path, const nlohmann::json& body = nullptr) {
        auto a = Request(standin_->port(), body.is_null() ? "GET" : "POST", path,
                         body.is_null() ? "" : body.dump());
        EXPECT_EQ(a.status, 200) << path << ": " << a.body;
        return nlohmann::json::parse(a.body, nullptr, false);
    };
    auto run_held = [&] {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
             std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(10)))  // polls the stand-in's count
            if (control("/control/stats").value("held", 0) > 0) return true;
        return false;
    };
    auto logged = [] {
        helpers::FlushLog();
        std::ifstream in(helpers::LogFilePath());
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        std::string what, path, answer;
    };
    const Case cases[] = {
        {"a restore", "/db/restore/1", "Database successfully restored from backup"},
        {"an account removal", "/certificate/remove?token=" + account_, "Account removed successfully"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        control("/control/reset", nlohmann::json::object());
        control("/control/faults", {{"faults", {{{"kind", "hold"}, {"service", "syncinfo"}, {"count", 1}}}}});
        std::promise<void> asked;
        std::atomic<bool> told{false};
        services::SetSyncSeamsForTests({.stop_asked = [&] {
            if (!told.exchange(true)) asked.set_value();
        }});
        const std::string name = "clerk" + std::to_string(++n);
        const nlohmann::json user = {{"username", name}, {"userpass", "clerk-pass-1"}, {"userpass2", "clerk-pass-1"}};
        auto made = Post("/users", user);
        ASSERT_EQ(made.api_status(), 0) << made.body;
        ASSERT_TRUE(run_held()) << "no run came to the service";
        auto login = api().post("/authentication",
                                nlohmann::json{{"username", name}, {"userpass", "clerk-pass-1"}}.dump());
        ASSERT_EQ(login.api_status(), 0) << login.body;
        api().api().finish_after_work();  // the login's run is asked for

        auto taking = std::async(std::launch::async, [&] { return Get(c.path); });
        const bool was_asked = asked.get_future().wait_for(std::chrono::minutes(2)) == std::future_status::ready;
        control("/control/release", nlohmann::json::object());
        ASSERT_TRUE(was_asked) << "the run under way was not asked to stop";
        auto taken = taking.get();
        ASSERT_EQ(taken.api_status(), 0) << taken.body;
        EXPECT_EQ(taken.result(), c.answer);
        // Taken before any request opens the file again: no run went on.
        const auto stats = control("/control/stats");
        EXPECT_EQ(stats.value("total", -1), 1) << "the run went past its next step: " << stats.dump();
        EXPECT_EQ(logged().find("closed while still held"), std::string::npos);
    }
    const std::string archived = api().base() + helpers::GetCurrentDate() + "/" + account_ + ".db";
    const auto removed = BackupOpenCopy(archived, DatabaseKey());
    EXPECT_EQ(removed.integrity, "ok");
    auto c = db::Connection::open(archived, DatabaseKey(), {.create = false});
    ASSERT_TRUE(c) << c.error();
    auto names = db::query<std::string>(**c, "SELECT username FROM users WHERE username LIKE 'clerk%' OR "
                                              "username = 'kept' ORDER BY username");
    ASSERT_TRUE(names) << names.error();
    // The restored file had the first clerk's change undone; the second came after it.
    EXPECT_EQ(*names, (std::vector<std::string>{"clerk2", "kept"}));
}

// Every way a download can fail leaves the live database as it was: its
// files, its open handle and its data.
TEST_F(BackupTest, FailedRestoresLeaveTheLiveDatabaseAsItWas) {
    ASSERT_EQ(Post("/dbupload", nlohmann::json::object()).api_status(), 0);
    AddUser("after-backup", 0);
    const auto files = DatabaseFolderFiles();
    const auto handle = models::GetTolvaDB();

    struct Case {
        std::string mode, path;
    };
    const Case cases[] = {
        {"empty", "/db/restore/1"},   {"partial", "/db/restore/1"}, {"silent", "/db/restore/1"},
        {"corrupt", "/db/restore/1"}, {"foreign", "/db/restore/1"}, {"normal", "/db/restore/9"},
    };
    // Only numbered backups can be named.
    EXPECT_EQ(Get("/db/restore/1a").status, 404);
    // A silent service is given up on after one read's wait.
    services::SetBackupTimeouts(
        {.connect_ms = 5000, .read_ms = 1500, .list_total_ms = 30000, .transfer_total_ms = 60000});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + " " + c.path);
        SetDownloadMode(c.mode);
        auto a = Get(c.path);
        EXPECT_EQ(a.api_status(), 1) << a.body;
        EXPECT_EQ(a.error_reason(), services::kRestoreFailed);
        EXPECT_EQ(models::GetTolvaDB(), handle);
        EXPECT_TRUE(handle->Database->is_open());
        EXPECT_EQ(DatabaseFolderFiles(), files);
        EXPECT_TRUE(Usernames().contains("after-backup"));
    }
}

// What a killed restore or upload left beside the database is cleared before
// the next restore: this account's copies, and only this account's.
TEST_F(BackupTest, RestoreClearsWhatAKilledOperationLeft) {
    ASSERT_EQ(Post("/dbupload", nlohmann::json::object()).api_status(), 0);
    const std::string folder = api_->base();
    const std::vector<std::string> leftovers = {
        ".backup-books.restore-Ab12Cd", ".backup-books.restore-Ab12Cd-wal",
        ".backup-books.restore-Ab12Cd-shm", ".backup-books.upload-Xy34Zw"};
    const std::vector<std::string> others = {".other-books.restore-Ab12Cd", "notes.txt"};
    for (const auto& name : leftovers) std::ofstream(folder + name) << "partial";
    for (const auto& name : others) std::ofstream(folder + name) << "mine";

    auto a = Get("/db/restore/1");
    ASSERT_EQ(a.api_status(), 0) << a.body;
    const auto files = DatabaseFolderFiles();
    for (const auto& name : leftovers) EXPECT_FALSE(files.contains(name)) << name;
    for (const auto& name : others) EXPECT_TRUE(files.contains(name)) << name;
    EXPECT_FALSE(files.contains("backup-books.db.bak"));
}

// While one backup operation runs, another is answered at once: no server
// thread waits for a transfer that may take an hour.
TEST_F(BackupTest, ASecondBackupOperationIsAnsweredBusyAtOnce) {
    ASSERT_EQ(Post("/dbupload", nlohmann::json::object()).api_status(), 0);
    AddUser("after-backup", 0);
    // The first restore's download is held by the service until the others
    // have been answered: they are answered while it is under way.
    services::SetBackupTimeouts(
        {.connect_ms = 5000, .read_ms = 600000, .list_total_ms = 20000, .transfer_total_ms = 600000});
    SetDownloadMode("empty");
    standin_->hold("/control/backup/hold", true);
    Answer first;
    std::thread restoring([&] { first = Get("/db/restore/1"); });
    EXPECT_TRUE(standin_->wait_held("/control/backup/hold", 1));
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "restore");
        auto second = upload ? Post("/dbupload", nlohmann::json::object()) : Get("/db/restore/1");
        EXPECT_EQ(second.api_status(), 1) << second.body;
        EXPECT_EQ(second.error_reason(), "Another backup operation is in progress");
    }
    standin_->hold("/control/backup/hold", false);
    restoring.join();
    EXPECT_EQ(first.error_reason(), services::kRestoreFailed) << first.body;
    // Once it ended, the next operation goes through.
    SetDownloadMode("normal");
    EXPECT_EQ(Post("/dbupload", nlohmann::json::object()).api_status(), 0);
    EXPECT_TRUE(Usernames().contains("after-backup"));
}

TEST_F(BackupTest, RestoreNeedsAnAdministrator) {
    ASSERT_EQ(Post("/dbupload", nlohmann::json::object()).api_status(), 0);
    AddUser("after-backup", 0);
    const auto handle = models::GetTolvaDB();
    auto clerk = TokenFor(AddUser("clerk", 0), "clerk");

    auto a = api().get("/db/restore/1", clerk);
    EXPECT_EQ(a.api_status(), 1) << a.body;
    EXPECT_EQ(a.error_reason(), "Unauthorized access");
    EXPECT_EQ(models::GetTolvaDB(), handle);
    EXPECT_TRUE(Usernames().contains("after-backup"));
}

}  // namespace tolva::test

namespace tolva::test {
namespace {

// A token names the user row it was issued to: after a restore, or a
// deletion, gives its id or its name to another user, the old token is
// refused as one whose user is gone, on the connection it was used on before.
TEST_F(BackupTest, AnOldTokenNeverActsAsTheUserThatTookItsId) {
    ASSERT_EQ(Post("/dbupload", nlohmann::json::object()).api_status(), 0);
    struct Case {
        std::string what;
        std::function<void(int64_t clerk)> undo;  // the clerk's row goes
    };
    const Case cases[] = {
        {"a restore", [&](int64_t) { ASSERT_EQ(Get("/db/restore/1").api_status(), 0); }},
        {"a deletion", [&](int64_t clerk) { ASSERT_EQ(Del("/users/" + std::to_string(clerk)).api_status(), 0); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "clerk" + std::to_string(++n);
        const int64_t clerk = AddUser(name, 0, "Department");
        const std::string old = TokenFor(clerk, name);
        EXPECT_EQ(api().get("/users", old).error_reason(), "Unauthorized access");
        c.undo(clerk);
        ASSERT_EQ(Get("/users").api_status(), 0);  // the restored file is opened by a request
        // The next user takes the clerk's name and, after a restore, its id;
        // an administrator.
        const int64_t next = AddUser(name, 1);
        if (c.what == "a restore") EXPECT_EQ(next, clerk) << "the restore gave the id to the next user";
        for (int i = 0; i < 3; ++i) {
            auto a = api().get("/users", old);
            EXPECT_EQ(a.api_status(), 1) << a.body;
            EXPECT_EQ(a.error_reason(), "record not found");
        }
        EXPECT_EQ(api().get("/users", TokenFor(next, name)).api_status(), 0);
    }
}

}  // namespace
}  // namespace tolva::test
