// One handle per company file. A right taken away is gone for the next
// request whoever wrote it: a run or a request holding the handle a login
// replaced, or another program on the file. An account removal closes every
// connection of the file, waiting for a write in flight, before it moves it.
#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "api/models/api_result.h"
#include "api/models/db.h"
#include "tests/support/company_fixture.h"
#include "tests/support/raw_connection.h"

namespace tolva::test {
namespace {

constexpr const char* kAdmits = R"({"Currency":"VX"})";
constexpr const char* kRefuses = R"({"Staff":"VX"})";

db::Status SetRights(db::Database& database, int64_t user, const char* rights) {
    return database.write([&](db::Conn& c) -> db::Status {
        auto n = db::exec(c, "UPDATE users SET userrights = ? WHERE id = ?", std::string(rights), user);
        if (!n) return std::unexpected(n.error());
        return {};
    });
}

db::Status AddName(db::Database& database, const std::string& name) {
    return database.write([&](db::Conn& c) -> db::Status {
        auto n = db::exec(c, "INSERT INTO users (username, is_admin) VALUES (?, 0)", name);
        if (!n) return std::unexpected(n.error());
        return {};
    });
}

class OneHandleTest : public CompanyTest {
  protected:
    void SetUp() override {
        OpenCompany({.account = "one-handle", .name = "One Handle"});
        if (HasFatalFailure()) return;
        admin_id_ = AddUser("admin", 1);
        admin_token_ = TokenFor(admin_id_, "admin");
        clerk_ = AddUser("clerk", 0, kAdmits);
        clerk_token_ = TokenFor(clerk_, "clerk");
    }
    void TearDown() override {
        models::SetHolderWait(std::chrono::seconds(30));
        CompanyTest::TearDown();
    }
    void AddRoutes(api::Router& r) override {
        // A request that takes away the clerk's right through its own handle
        // once it is let go.
        r.post("/heldwrite", [this](api::Request& req, api::Response& res) {
            entered_.count_down();
            go_.wait();
            auto written = SetRights(*models::RequestDB(req)->Database, clerk_, kRefuses);
            if (!written) return models::APIResult{}.SetError(res, written.error());
            models::APIResult{}.SetSuccess(res, std::string("written"));
        });
    }
    // What a login does to the application's handle, whatever its answer.
    void LogIn() { (void)api().post("/authentication", "{}"); }

    struct Asked {
        int admitted_before = 0, admitted_after = 0, refused_after = 0, other = 0;
    };
    // 32 kept-alive clients ask with the clerk's token, each admitted at
    // least once (its rights kept), then `write` takes the right away, and
    // each asks three more times: what it sent after `write` returned is
    // counted by its answer.
    Asked AskAcross(const std::function<void()>& write) {
        constexpr int kClients = 32, kAfter = 3;
        std::atomic<bool> written{false};
        std::latch warm(kClients);
        std::atomic<int> admitted_before{0}, admitted_after{0}, refused_after{0}, other{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i)
            clients.emplace_back([&] {
                auto conn = std::make_unique<RawConnection>(api().port());
                const std::string ask =
                    "GET /currencies HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api().port()) +
                    "\r\nAuthorization: Bearer " + clerk_token_ + "\r\n\r\n";
                bool counted = false;
                for (int n = 0, after = 0; after < kAfter && n < 100000; ++n) {
                    const bool sent_after = written.load();
                    auto raw = conn->send(ask) ? conn->read() : RawAnswer{};
                    if (raw.status == 0) {
                        // The server ended the kept-alive connection: another one asks again.
                        conn = std::make_unique<RawConnection>(api().port());
                        continue;
                    }
                    const auto& answer = raw.body;
                    const auto body = nlohmann::json::parse(answer, nullptr, false);
                    const bool admitted = body.is_object() && body.value("status", -1) == 0;
                    const bool refused =
                        body.is_object() && body.value("errorReason", std::string()) == "Unauthorized access";
                    if (!sent_after) {
                        if (admitted) ++admitted_before;
                        if (!counted) warm.count_down();
                        counted = true;
                        continue;
                    }
                    ++after;
                    if (admitted)
                        ++admitted_after;
                    else if (refused)
                        ++refused_after;
                    else
                        ++other;
                }
                if (!counted) warm.count_down();
            });
        warm.wait();
        write();
        written = true;
        for (auto& t : clients) t.join();
        return {admitted_before.load(), admitted_after.load(), refused_after.load(), other.load()};
    }

    int64_t clerk_ = 0;
    std::string clerk_token_;
    std::latch entered_{1};
    std::latch go_{1};
};

TEST_F(OneHandleTest, ARightTakenAwayIsGoneForTheNextRequestWhoeverWroteIt) {
    const std::string path = database().path();
    const std::string key = models::DB{}.getCryptoKey(account_);
    struct Case {
        const char* who;
        std::function<void()> before;  // before the clients ask
        std::function<void()> write;   // takes the right away; returns once committed
    };
    std::shared_ptr<models::DB> run;
    std::future<Answer> held;
    const Case cases[] = {
        {"a run that took the handle before a login",
         [&] {
             run = models::GetTolvaDB();
             LogIn();
             ASSERT_NE(models::GetTolvaDB(), run) << "the login replaced the application's handle";
             EXPECT_EQ(models::GetTolvaDB()->Database.get(), run->Database.get())
                 << "one handle for the file";
         },
         [&] { ASSERT_TRUE(SetRights(*run->Database, clerk_, kRefuses)); }},
        {"a request in flight across a login",
         [&] {
             held =
                 std::async(std::launch::async, [&] { return api().post("/heldwrite", "{}", admin_token_); });
             entered_.wait();
             LogIn();
         },
         [&] {
             go_.count_down();
             auto a = held.get();
             ASSERT_EQ(a.api_status(), 0) << a.body;
         }},
        {"another program on the file", [] {},
         [&] {
             const std::string sql = ".timeout 10000\nPRAGMA key = '" + key +
                                     "';\nUPDATE users SET userrights = '" + kRefuses +
                                     "' WHERE id = " + std::to_string(clerk_) + ";\n";
             FILE* p = ::popen(("sqlcipher '" + path + "' >/dev/null 2>&1").c_str(), "w");
             ASSERT_NE(p, nullptr);
             std::fputs(sql.c_str(), p);
             ASSERT_EQ(::pclose(p), 0) << "the sqlcipher program";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        ASSERT_TRUE(SetRights(database(), clerk_, kAdmits));
        c.before();
        if (HasFatalFailure()) return;
        auto asked = AskAcross(c.write);
        EXPECT_GE(asked.admitted_before, 32);
        EXPECT_EQ(asked.admitted_after, 0) << "served with the old rights";
        EXPECT_EQ(asked.refused_after, 32 * 3);
        EXPECT_EQ(asked.other, 0);
    }
}

// An account removal while a write is in flight on the handle a login
// replaced: the write commits into the file before it moves (and is in the
// archived file), and the handle writes nothing after.
TEST_F(OneHandleTest, AnAccountRemovalClosesEveryConnectionOfTheFileFirst) {
    models::SetHolderWait(std::chrono::milliseconds(50));
    auto replaced = models::GetTolvaDB();
    LogIn();
    ASSERT_NE(models::GetTolvaDB(), replaced);
    ASSERT_EQ(models::GetTolvaDB()->Database.get(), replaced->Database.get());

    std::latch entered(1), go(1);
    auto writing = std::async(std::launch::async, [&] {
        return replaced->Database->write([&](db::Conn& c) -> db::Status {
            entered.count_down();
            go.wait();
            auto n = db::exec(c, "INSERT INTO users (username, is_admin) VALUES ('in-flight', 0)");
            if (!n) return std::unexpected(n.error());
            return {};
        });
    });
    entered.wait();
    auto removing =
        std::async(std::launch::async, [&] { return api().get("/certificate/remove?token=" + account_); });
    go.count_down();
    ASSERT_TRUE(writing.get());
    auto removed = removing.get();
    ASSERT_EQ(removed.api_status(), 0) << removed.body;

    EXPECT_FALSE(AddName(*replaced->Database, "late")) << "a write after the move answered as done";
    const std::string archived = api().base() + helpers::GetCurrentDate() + "/" + account_ + ".db";
    auto c = db::Connection::open(archived, models::DB{}.getCryptoKey(account_), {.create = false});
    ASSERT_TRUE(c) << c.error();
    auto names =
        db::query<std::string>(**c, "SELECT username FROM users WHERE username IN ('in-flight', 'late')");
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(*names, std::vector<std::string>{"in-flight"});
}

}  // namespace
}  // namespace tolva::test
