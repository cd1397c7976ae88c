// A request the service applies after its client gave up on it (a time-out,
// a program killed while it waited): the version it carried is older than
// the one the machine sent and had acknowledged since, and must not replace
// it anywhere. Every machine ends with the newest edit, for a flat record
// (a contact) and for a document with rows (an invoice).
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "api/app.h"
#include "api/db/orm.h"
#include "api/helpers/settings.h"
#include "api/models/db.h"
#include "tests/support/program_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One kind of record the cases edit: how to make it on A, how to edit it
// through an API, and what a machine's copy says (by UUID).
struct Subject {
    const char* service;
    const char* path;  // the API's route of the record
    const char* table;
    // What the machine's row says: a contact's name, an invoice's rows.
    const char* said;
};

const Subject kSubjects[] = {
    {"Contact", "/customers", "contacts", "SELECT name FROM contacts WHERE uuid = ?"},
    {"Invoice", "/invoices", "invoices",
     "SELECT group_concat(description, '|') FROM (SELECT r.description FROM invoice_rows r JOIN invoices i "
     "ON "
     "i.id = r.invoice_id WHERE i.uuid = ? ORDER BY r.id)"},
};

class SyncLateE2E : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        char today[16];
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        std::strftime(today, sizeof today, "%Y-%m-%d", &tm);
        today_ = today;
        revenue_ = SqlInt(A(), "SELECT id FROM accounts WHERE type = 'ISR' ORDER BY id LIMIT 1");
        tax_ = SqlInt(A(), "SELECT id FROM taxes ORDER BY id LIMIT 1");
        const int64_t expense = SqlInt(A(), "SELECT id FROM accounts WHERE type = 'ISE' ORDER BY id LIMIT 1");
        customer_ = Create(A(), "/customers", {{"name", "Late buyer"}});
        item_ = Create(A(), "/items",
                       {{"name", "Late service"},
                        {"type", "S"},
                        {"sales_account_id", revenue_},
                        {"purchase_account_id", expense}});
    }

    // The body that makes (or edits) the subject with version `v`.
    json Body(const Subject& s, const std::string& v) const {
        if (std::string(s.service) == "Contact") return {{"name", v}};
        json rows = json::array();
        // Each version has rows of its own: a second row, then a first one changed.
        for (const char* part : {"a", "b"})
            rows.push_back({{"description", v + part},
                            {"price", 10},
                            {"quantity", 1},
                            {"tax_id", tax_},
                            {"item_id", item_},
                            {"account_id", revenue_}});
        return {{"number", "draft"},
                {"customer_id", customer_},
                {"date", today_},
                {"duedate", today_},
                {"rows", rows}};
    }
    // The subject's new record on A: its UUID.
    std::string Make(const Subject& s, const std::string& v) {
        const int64_t id = Create(A(), s.path, Body(s, v));
        return Uuid(s, id);
    }
    std::string Uuid(const Subject& s, int64_t id) {
        api::AppScope bound(A().api->app());
        auto r = models::GetTolvaDB()->Database->read([&](db::Conn& c) {
            return db::query_one<std::string>(c, "SELECT uuid FROM " + std::string(s.table) + " WHERE id = ?",
                                              id);
        });
        EXPECT_TRUE(r && *r);
        return r && *r ? **r : std::string();
    }
    // Edits the subject on machine `m` through its API to version `v`.
    static void Edit(Machine& m, const Subject& s, const json& body, int64_t id) {
        json whole = m.Get(std::string(s.path) + "/" + std::to_string(id)).result();
        for (const auto& [k, v] : body.items()) whole[k] = v;
        auto a = m.Put(std::string(s.path) + "/" + std::to_string(id), whole);
        ASSERT_EQ(a.api_status(), 0) << m.name << ": " << a.body.substr(0, 400);
    }
    int64_t IdOn(Machine& m, const Subject& s, const std::string& uuid) {
        return SqlInt(m, "SELECT id FROM " + std::string(s.table) + " WHERE uuid = '" + uuid + "'");
    }
    // What the machine's copy says.
    std::string Said(Machine& m, const Subject& s, const std::string& uuid) {
        api::AppScope bound(m.api->app());
        auto r = models::GetTolvaDB()->Database->read(
            [&](db::Conn& c) { return db::query_one<std::string>(c, s.said, uuid); });
        EXPECT_TRUE(r) << m.name;
        return r && *r ? **r : std::string("(none)");
    }
    // The service's copy of the record (its stored body).
    std::string OnService(const Subject& s, const std::string& uuid) {
        sqlite3* db = nullptr;
        const std::string path = root_ + "/data/sync/" + kAccount + ".sqlite";
        std::string body;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT body FROM records WHERE service = ? AND uuid = ?", -1, &st,
                                   nullptr) == SQLITE_OK &&
                sqlite3_bind_text(st, 1, s.service, -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                sqlite3_bind_text(st, 2, uuid.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                body = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return body;
    }
    // The next request of the service's exchange is held by the stand-in.
    void Hold(const Subject& s) {
        Faults({{{"kind", "hold"}, {"service", s.service}, {"page", 0}, {"count", 1}}});
    }
    int64_t Held() { return Stats().value("held", int64_t{-1}); }
    // Waits (by the stand-in's word, not by time) until `n` requests are held.
    void AwaitHeld(int64_t n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (Held() != n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(Held(), n);
    }
    // The held requests are applied now: how many there were.
    int64_t Release() {
        auto a = Request(standin_->port(), "POST", "/control/release");
        EXPECT_EQ(a.status, 200) << a.body;
        return json::parse(a.body, nullptr, false).value("released", int64_t{-1});
    }
    // A run of the machine that gives up on an answer after a second.
    std::expected<bool, std::string> ImpatientRun(Machine& m) {
        auto with = [&](int seconds) {
            api::AppScope bound(m.api->app());
            auto s = helpers::GetSettings();
            s.sync_read_timeout_s = seconds;
            helpers::SetSettings(s);
        };
        with(1);
        auto r = Run(m);
        with(60);
        return r;
    }
    // The newest version is everywhere, and nothing else differs.
    void NewestEverywhere(const Subject& s, const std::string& uuid, const std::string& newest) {
        const std::string said = std::string(s.service) == "Contact" ? newest : newest + "a|" + newest + "b";
        EXPECT_EQ(Said(A(), s, uuid), said);
        EXPECT_EQ(Said(B(), s, uuid), said);
        const std::string stored = OnService(s, uuid);
        EXPECT_NE(stored.find("\"" + said.substr(0, newest.size() + 1)), std::string::npos)
            << "not on the service";
        EXPECT_EQ(stored.find("\"w1"), std::string::npos) << "the late version is on the service";
        EXPECT_EQ(Differences(), "");
    }

    std::string today_;
    int64_t revenue_ = 0, tax_ = 0, customer_ = 0, item_ = 0;
};

// The run gives up on its upload of w1 (the service holds it); the user's
// next edit w2 goes up and is acknowledged; then the service applies w1.
TEST_F(SyncLateE2E, AnOlderVersionAppliedAfterTheClientGaveUpNeverWins) {
    for (const Subject& s : kSubjects) {
        SCOPED_TRACE(s.service);
        const std::string uuid = Make(s, std::string("v0-") + s.service);
        ASSERT_NO_FATAL_FAILURE(Settle());
        const int64_t id = IdOn(A(), s, uuid);

        Edit(A(), s, Body(s, "w1"), id);
        Hold(s);
        auto gave_up = ImpatientRun(A());
        ASSERT_FALSE(gave_up);
        EXPECT_EQ(gave_up.error(), std::string("Sync failed for ") + s.service);
        ASSERT_NO_FATAL_FAILURE(AwaitHeld(1));

        Edit(A(), s, Body(s, "w2"), id);
        ASSERT_TRUE(Run(A()));
        ASSERT_EQ(Release(), 1);
        // The service holds the late version now.
        ASSERT_NE(OnService(s, uuid).find("\"w1"), std::string::npos) << "the late version was not applied";

        ASSERT_NO_FATAL_FAILURE(Settle());
        NewestEverywhere(s, uuid, "w2");
        // B's later edit still wins as usual: nothing holds the row to w2.
        Edit(B(), s, Body(s, "w3"), IdOn(B(), s, uuid));
        ASSERT_NO_FATAL_FAILURE(Settle());
        NewestEverywhere(s, uuid, "w3");
    }
}

// w1's request is held; w2's answer is lost, and w2 goes up again and is
// acknowledged; then the service applies w1. A sends w2 once more, and that
// is the end of it: the echo of w2 is what A holds, not a late version,
// though the request whose answer was lost carried it too.
TEST_F(SyncLateE2E, TheNewerVersionSentAgainAfterALateOneGoesUpOnce) {
    for (const Subject& s : kSubjects) {
        SCOPED_TRACE(s.service);
        const std::string uuid = Make(s, std::string("r0-") + s.service);
        ASSERT_NO_FATAL_FAILURE(Settle());
        const int64_t id = IdOn(A(), s, uuid);

        Edit(A(), s, Body(s, "w1"), id);
        Hold(s);
        ASSERT_FALSE(ImpatientRun(A()));
        ASSERT_NO_FATAL_FAILURE(AwaitHeld(1));

        Edit(A(), s, Body(s, "w2"), id);
        Faults({{{"kind", "malformed"}, {"service", s.service}, {"page", 0}, {"count", 1}}});
        ASSERT_FALSE(Run(A())) << "the answer to w2 was not lost";
        ASSERT_TRUE(Run(A()));
        ASSERT_EQ(Release(), 1);
        ASSERT_NE(OnService(s, uuid).find("\"w1"), std::string::npos) << "the late version was not applied";

        ASSERT_NO_FATAL_FAILURE(Settle());
        NewestEverywhere(s, uuid, "w2");
        const std::string pending = "SELECT count(*) FROM " + std::string(s.table) + " WHERE uuid = '" +
                                    uuid + "' AND revision > acked_revision";
        // Further runs find nothing of it to send.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            EXPECT_EQ(SqlInt(A(), pending), 0);
            EXPECT_EQ(SqlInt(B(), pending), 0);
            ASSERT_TRUE(Run(A()));
            ASSERT_TRUE(Run(B()));
        }
    }
}

// A relinks an employee to a department; the service holds that request and
// A gives up on it. The department is deleted (on A, or on B and received by
// A), A sends the employee with the link cleared and has it acknowledged;
// then the service applies the held request. Its version links to a record
// the service deleted: every machine stores it with the link cleared, as the
// row holds it, so it is no late version to send again (the clearing is the
// deletion's, never sent), and every machine ends with the link cleared.
TEST_F(SyncLateE2E, AnOlderVersionLinkingToADepartmentDeletedSinceNeverWins) {
    int n = 0;
    for (Machine* deleter : {&A(), &B()}) {
        SCOPED_TRACE(std::string("deleted on ") + deleter->name);
        const std::string dep = "late-dep-" + std::to_string(++n), emp = "late-emp-" + std::to_string(n);
        Sql(A(), "INSERT INTO departments (name, uuid) VALUES ('Gone " + dep + "', '" + dep + "')");
        Sql(A(), "INSERT INTO staffs (first_name, last_name, uuid) VALUES ('Eve', 'Late', '" + emp + "')");
        ASSERT_NO_FATAL_FAILURE(Settle());

        Sql(A(), "UPDATE staffs SET department_id = (SELECT id FROM departments WHERE uuid = '" + dep +
                     "') WHERE uuid = '" + emp + "'");
        Faults({{{"kind", "hold"}, {"service", "Staff"}, {"page", 0}, {"count", 1}}});
        ASSERT_FALSE(ImpatientRun(A()));
        ASSERT_NO_FATAL_FAILURE(AwaitHeld(1));

        const int64_t department = SqlInt(*deleter, "SELECT id FROM departments WHERE uuid = '" + dep + "'");
        auto deleted = deleter->Del("/department/" + std::to_string(department));
        ASSERT_EQ(deleted.api_status(), 0) << deleted.body;
        if (deleter != &A()) {
            ASSERT_TRUE(Run(*deleter));
        }
        ASSERT_TRUE(Run(A()));
        ASSERT_EQ(SqlInt(A(), "SELECT count(*) FROM staffs WHERE uuid = '" + emp +
                                  "' AND department_id = 0 AND revision = acked_revision"),
                  1)
            << "the cleared link was not acknowledged";
        ASSERT_EQ(Release(), 1);

        ASSERT_NO_FATAL_FAILURE(Settle());
        for (Machine* m : {&A(), &B()}) {
            SCOPED_TRACE(m->name);
            EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM staffs WHERE uuid = '" + emp +
                                     "' AND department_id = 0 AND deleted IS NULL"),
                      1);
            EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM staffs WHERE revision > acked_revision"), 0);
        }
        EXPECT_EQ(Differences(), "");
    }
}

// The same with the program killed while it waits for the answer to w1: what
// it sent is on its disk, not in its memory. The real program, a third
// machine beside A and B.
class SyncLateKilledE2E : public SyncLateE2E {
  protected:
    Answer Login() {
        return Request(port_, "POST", "/authentication",
                       json{{"username", kOnlineUser}, {"userpass", kOnlinePassword}}.dump());
    }
    // The program's record of the subject.
    json Record(const Subject& s, const std::string& uuid) {
        auto list = Call("GET", s.path);
        EXPECT_EQ(list.api_status(), 0) << list.body.substr(0, 300);
        for (const auto& r : list.result())
            if (r.value("UUID", "") == uuid)
                return Call("GET", std::string(s.path) + "/" + std::to_string(r.value("id", int64_t{0})))
                    .result();
        ADD_FAILURE() << "the program has no " << s.service << " " << uuid;
        return json::object();
    }
    void EditOnProgram(const Subject& s, const std::string& uuid, const json& body) {
        json whole = Record(s, uuid);
        for (const auto& [k, v] : body.items()) whole[k] = v;
        auto a =
            Call("PUT", std::string(s.path) + "/" + std::to_string(whole.value("id", int64_t{0})), whole);
        ASSERT_EQ(a.api_status(), 0) << a.body.substr(0, 400);
    }
    std::string SaidOnProgram(const Subject& s, const std::string& uuid) {
        json r = Record(s, uuid);
        if (std::string(s.service) == "Contact") return r.value("name", "");
        std::string out;
        for (const auto& row : r["rows"]) out += (out.empty() ? "" : "|") + row.value("description", "");
        return out;
    }
};

TEST_F(SyncLateKilledE2E, AnOlderVersionSentByAKilledProgramNeverWins) {
    for (const Subject& s : kSubjects) {
        SCOPED_TRACE(s.service);
        const std::string uuid = Make(s, std::string("k0-") + s.service);
        ASSERT_NO_FATAL_FAILURE(Settle());
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        ASSERT_TRUE(LoginAndRun());

        // The login's run sends w1 and waits for the answer; the program is
        // killed while the service holds the request.
        ASSERT_NO_FATAL_FAILURE(EditOnProgram(s, uuid, Body(s, "w1")));
        Hold(s);
        std::thread login([&] { (void)Login(); });
        AwaitHeld(1);
        Kill();
        login.join();
        ASSERT_FALSE(HasFatalFailure());

        ASSERT_NO_FATAL_FAILURE(StartProgram());
        ASSERT_TRUE(LoginAndRun());
        ASSERT_NO_FATAL_FAILURE(EditOnProgram(s, uuid, Body(s, "w2")));
        ASSERT_TRUE(LoginAndRun());
        ASSERT_EQ(Release(), 1);
        ASSERT_NE(OnService(s, uuid).find("\"w1"), std::string::npos) << "the late version was not applied";

        ASSERT_TRUE(LoginAndRun());
        ASSERT_TRUE(LoginAndRun());
        ASSERT_NO_FATAL_FAILURE(Settle());
        const std::string said = std::string(s.service) == "Contact" ? "w2" : "w2a|w2b";
        EXPECT_EQ(SaidOnProgram(s, uuid), said);
        NewestEverywhere(s, uuid, "w2");
        program_.reset();
    }
}

}  // namespace
}  // namespace tolva::test
