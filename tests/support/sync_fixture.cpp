#include "tests/support/sync_fixture.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "api/app.h"
#include "api/db/orm.h"
#include "api/helpers/clock.h"
#include "api/models/db.h"
#include "api/models/token.h"
#include "api/services/auth/users.h"
#include "api/services/sync/sync.h"

namespace tolva::test {

namespace {

// Secrets of the test installation, shared by both machines and the stand-in.
const nlohmann::json& SyncSecrets() {
    static const nlohmann::json s = {{"service_key", "SyncFixtureKey012345"},
                                     {"pin_key", "SyncFixturePinKey0123456"},
                                     {"pin_iv", "SyncFixturePinIv"},
                                     {"db_key_suffix", "SyncFixtureDbSuffix0123456789abc"}};
    return s;
}

}  // namespace

void SyncTest::SetUp() {
    // Starts from a clean process: environment settings, an open database or a chosen account may
    // remain from an earlier test.
    ResetProcessState();
    std::string tmpl = (std::filesystem::temp_directory_path() / "tolva-sync-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer, and tmpl holds the real
    // path afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    std::ofstream(root_ + "/settings.json") << SyncSecrets().dump(2);
    nlohmann::json accounts = {
        {"accounts",
         {{{"token", kAccount},
           {"name", company_name_},
           {"country", "PH"},
           {"email", "books@sync.test"},
           {"business_type", "CORPORATION"},
           {"users", {{{"email", kOnlineUser}, {"password_hash", Bcrypt(kOnlinePassword)}}}}}}}};
    std::filesystem::create_directories(root_ + "/data");
    std::ofstream(root_ + "/data/accounts.json") << accounts.dump(2);
    standin_ = std::make_unique<StandIn>(root_ + "/settings.json", root_ + "/data", "", true);

    // A: a new account; its administrator is stored here and goes up.
    StartMachine(a_);
    // A failed ASSERT returns only from the function it stands in. Without this check SetUp would
    // go on with a machine that did not start.
    if (HasFatalFailure()) return;
    {
        api::AppScope bound(a_.api->app());
        services::Users admin;
        admin.Username = "admin";
        admin.IsAdmin = 1;
        // The insert is relied on to write the new row's id into admin, which is read right after.
        auto r = models::GetTolvaDB()->Database->write([&](db::Conn& c) { return db::insert(c, admin); });
        ASSERT_TRUE(r) << r.error();
        a_.admin_id = admin.ID;
    }
    // This run has to finish before B starts: it carries the administrator that B looks for below.
    auto up = Run(a_);
    ASSERT_TRUE(up) << up.error();

    // B: the same account, found on the service.
    StartMachine(b_);
    if (HasFatalFailure()) return;
    auto down = Run(b_);
    ASSERT_TRUE(down) << down.error();
    // Local ids are each machine's own, so B's administrator is found by name. A failed query
    // gives -1 and is caught by the next check.
    b_.admin_id = SqlInt(b_, "SELECT id FROM users WHERE username = 'admin' AND deleted IS NULL");
    ASSERT_GT(b_.admin_id, 0) << "the administrator did not reach B";

    // Each token is made from the machine's own row: its local user id and its own token_key, and
    // it is signed with that machine's application bound. It expires 3600 seconds, one hour, after
    // it is made.
    for (Machine* m : {&a_, &b_}) {
        api::AppScope bound(m->api->app());
        nlohmann::json claims = {{"user", "admin"},
                                 {"userID", m->admin_id},
                                 {"userKey", SqlText(*m, "SELECT token_key FROM users WHERE id = " +
                                                             std::to_string(m->admin_id))},
                                 {"account", kAccount},
                                 {"exp", helpers::UnixNow() + 3600}};
        auto t = models::SignJWT(claims);
        ASSERT_TRUE(t) << t.error();
        m->token = *t;
    }
}

void SyncTest::StartMachine(Machine& m) {
    std::string url = standin_->url();
    TestApi::Options o;
    // Captures the local url by reference, which is fine because the TestApi constructor calls it
    // before this function ends.
    o.settings = [&](nlohmann::json& s) {
        for (const char* k : {"sync_url", "sync_dev_url", "auth_url", "auth_dev_url", "account_url"})
            s[k] = url;
        s.update(SyncSecrets());
    };
    m.api = std::make_unique<TestApi>(o);
    // The system clock, moved on by NextSecond.
    m.api->app().clock.set([ahead = ahead_] {
        return std::chrono::system_clock::now() + std::chrono::nanoseconds(ahead->load());
    });
    // The account has to be added before its certificate can be chosen by the next request. Status
    // 0 in the answer's JSON is success; -1 would mean there was no such answer.
    auto added = m.api->post("/certificate/update", nlohmann::json{{"token", kAccount}}.dump());
    ASSERT_EQ(added.api_status(), 0) << m.name << ": " << added.body;
    auto chosen = m.api->get("/certificate/validate?cert_file=" + std::string(kAccount) + ".pem");
    ASSERT_EQ(chosen.api_status(), 0) << m.name << ": " << chosen.body;
    api::AppScope bound(m.api->app());
    // Opened here only when the two requests have not already left a database open.
    if (!models::GetTolvaDB()) {
        auto h = std::make_shared<models::DB>();
        auto opened = h->OpenExisting(kAccount);
        ASSERT_TRUE(opened) << m.name << ": " << opened.error();
        models::SetTolvaDB(h);
    }
}

void SyncTest::TearDown() {
    // The reverse of the start order, so that the application scopes held by the TestApi objects
    // are released last in, first out.
    for (Machine* m : {&c_, &b_, &a_}) {
        // Skips a machine that was never started: C in tests that do not use it, or others after
        // SetUp stopped early.
        if (!m->api) continue;
        {
            api::AppScope bound(m->api->app());
            // The session and the database belong to the bound application, so both are closed
            // while it still exists.
            services::End();
            models::CloseTolvaDB();
        }
        m->api.reset();
    }
    // Goes after the machines, since destroying a TestApi waits for synchronisation runs that may
    // still be talking to the service.
    standin_.reset();
    ResetProcessState();
    std::error_code ec;
    // With the error code, a folder that cannot be removed does not throw out of the teardown.
    std::filesystem::remove_all(root_, ec);
}

std::expected<bool, std::string> SyncTest::Run(Machine& m) {
    // The run happens on the calling thread, so the binding covers it from start to end.
    api::AppScope bound(m.api->app());
    services::Sync sync;
    return sync.synchronize(1, 1, "sync", false);
}

void SyncTest::Converge() {
    for (Machine* m : {&a_, &b_, &a_}) {
        auto r = Run(*m);
        // Stops at the first failed run. As the failure ends only this function, callers that go
        // on have to check HasFatalFailure, as Settle does.
        ASSERT_TRUE(r) << m->name << ": " << r.error();
    }
}

void SyncTest::Settle() {
    Converge();
    if (HasFatalFailure()) return;
    NextSecond();
    Converge();
}

void SyncTest::NextSecond() {
    using namespace std::chrono;
    // The time as the machines see it. At 12.3 s the step is (12 + 1) - 12.3 = 0.7 s, which lands
    // on 13.0; at exactly 12.0 it is a full second, so the clock moves forward each time.
    const int64_t now = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() + *ahead_;
    const int64_t second = duration_cast<nanoseconds>(seconds(1)).count();
    *ahead_ += (now / second + 1) * second - now;
}

int64_t SyncTest::Create(Machine& m, const std::string& path, const nlohmann::json& body) {
    auto a = m.Post(path, body);
    // Not fatal, so a refused request still reaches the search for an id, and the body is in the
    // message.
    EXPECT_EQ(a.api_status(), 0) << m.name << " POST " << path << ": " << a.body;
    const auto& r = a.result();
    // Answers name the id either "id" or "ID". Presence is tested first because the result is
    // const.
    if (r.is_object() && r.contains("id") && r["id"].is_number_integer()) return r["id"].get<int64_t>();
    if (r.is_object() && r.contains("ID") && r["ID"].is_number_integer()) return r["ID"].get<int64_t>();
    ADD_FAILURE() << m.name << " POST " << path << " answered no id: " << a.body;
    // 0 marks the failure for the caller; the test itself has already been failed.
    return 0;
}

// Reads the system clock, not the machines' clock, so NextSecond has no effect on it.
std::string SyncTest::Today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

void SyncTest::OpenNumberSequence() {
    Sql(A(),
        "UPDATE number_sequences SET number_start = 1, number_end = 100000000, start_date = '2000-01-01', "
        "end_date = '2099-12-31', edited = strftime('%s', 'now') WHERE id = (SELECT min(id) FROM "
        "number_sequences)");
    // Chooses the sequence with the same min(id) as the statement above, so the user is given
    // exactly the one that was opened.
    Sql(A(),
        "UPDATE users SET invoice_sequence_id = (SELECT min(id) FROM number_sequences), "
        "expense_report_sequense_id = (SELECT min(id) FROM number_sequences), edited = strftime('%s', 'now') "
        "WHERE id = " +
            std::to_string(A().admin_id));
}

void SyncTest::Sql(Machine& m, const std::string& sql) {
    api::AppScope bound(m.api->app());
    auto r = models::GetTolvaDB()->Database->write([&](db::Conn& c) { return db::exec(c, sql); });
    ASSERT_TRUE(r) << m.name << ": " << sql << ": " << r.error();
}

// An error and an empty answer both fail the test and give -1. The failure is not fatal, so the
// caller continues with that value.
int64_t SyncTest::SqlInt(Machine& m, const std::string& sql) {
    api::AppScope bound(m.api->app());
    auto r =
        models::GetTolvaDB()->Database->read([&](db::Conn& c) { return db::query_one<int64_t>(c, sql); });
    EXPECT_TRUE(r && *r) << m.name << ": " << sql;
    return r && *r ? **r : -1;
}

// Works as SqlInt does, with an empty string in place of -1.
std::string SyncTest::SqlText(Machine& m, const std::string& sql) {
    api::AppScope bound(m.api->app());
    auto r = models::GetTolvaDB()->Database->read(
        [&](db::Conn& c) { return db::query_one<std::string>(c, sql); });
    EXPECT_TRUE(r && *r) << m.name << ": " << sql;
    return r && *r ? **r : std::string();
}

void SyncTest::Faults(const nlohmann::json& faults) {
    auto a = Request(standin_->port(), "POST", "/control/faults", nlohmann::json{{"faults", faults}}.dump());
    ASSERT_EQ(a.status, 200) << a.body;
}

void SyncTest::Release() {
    auto a = Request(standin_->port(), "POST", "/control/release");
    ASSERT_EQ(a.status, 200) << a.body;
}

bool SyncTest::WaitForRequest(const std::string& service) {
    // The limit is two minutes on the steady clock, which changes of the system time do not
    // affect.
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until) {
        // Any request counted since the last reset satisfies this, even one from before the call.
        // To wait for a new one, call ResetStandin first.
        if (Stats()["services"].value(service, int64_t{0}) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polls the stand-in's counter
    }
    return false;
}

void SyncTest::ResetStandin() {
    auto a = Request(standin_->port(), "POST", "/control/reset");
    ASSERT_EQ(a.status, 200) << a.body;
}

int64_t SyncTest::StoredOnService(const std::string& service) {
    // The stand-in's store is a plain SQLite file; its WAL is read as well.
    sqlite3* db = nullptr;
    const std::string path = root_ + "/data/sync/" + kAccount + ".sqlite";
    // Stays -1 unless opening, preparing, binding and stepping all succeed, which separates a
    // failed count from a count of 0.
    int64_t n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM records WHERE service = ? AND deleted = 0", -1, &st,
                               nullptr) == SQLITE_OK &&
            sqlite3_bind_text(st, 1, service.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        // Finalising a null statement does nothing, so this also serves a failed prepare.
        sqlite3_finalize(st);
    }
    // Needed after a failed open too, because SQLite may hand out a handle in that case as well.
    sqlite3_close(db);
    EXPECT_GE(n, 0) << path;
    return n;
}

nlohmann::json SyncTest::Stats() {
    return Request(standin_->port(), "GET", "/control/stats").json;
}

}  // namespace tolva::test
