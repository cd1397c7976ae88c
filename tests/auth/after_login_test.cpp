// What follows a login: the repairs and the setup-status checks, on a
// company whose defaults the account addition wrote.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "api/helpers/notifications.h"
#include "api/models/api_result.h"
#include "api/models/db.h"
#include "api/http/router.h"
#include "api/services/provisioning/base.h"
#include "api/services/sync/sync.h"
#include "tests/auth/login_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// The login's follow-ups run after its answer: wait for the last of them
// (two minutes at most, for a loaded machine).
std::map<std::string, std::string> SetupStatus() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until) {
        auto all = helpers::NotificationsSnapshot();
        if (all.contains("wizard_accountingyear")) {
            std::map<std::string, std::string> out;
            for (const auto& [id, m] : all) out[id] = m.Type;
            return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polls the notifications
    }
    return {};
}

class AfterLoginTest : public LoginTest {
  protected:
    int64_t Int(const std::string& sql) {
        auto h = models::GetTolvaDB();
        if (!h || !h->Database) return -1;
        auto v = h->Database->read([&](db::Conn& c) { return db::query_one<int64_t>(c, sql); });
        EXPECT_TRUE(v) << sql;
        return v && *v ? **v : -1;
    }
    void Exec(const std::string& sql) {
        auto h = models::GetTolvaDB();
        ASSERT_TRUE(h && h->Database);
        auto r = h->Database->write([&](db::Conn& c) { return db::exec(c, sql); });
        ASSERT_TRUE(r) << r.error();
    }
};

TEST_F(AfterLoginTest, ANewCompanyCanKeepItsBooksAtOnce) {
    OpenAccount(kPhToken);
    std::string admin = AdminToken();
    auto status = SetupStatus();
    EXPECT_EQ(status["wizard_accountingyear"], "SUCCESS");
    EXPECT_EQ(status["wizard_numbersequence"], "SUCCESS");
    EXPECT_EQ(status["wizard_company"], "ERROR");    // no phone, e-mail or TIN yet
    EXPECT_EQ(status["wizard_user_ns"], "SUCCESS");  // the first administrator takes the sequence
    EXPECT_FALSE(status.contains("missing_currencies"));
    EXPECT_FALSE(status.contains("missing_taxes"));
    EXPECT_FALSE(status.contains("missing_payments"));
    EXPECT_EQ(status["wizard_cashregister"], "SUCCESS");  // the register "POS"
    EXPECT_EQ(status["wizard_bankaccount"], "ERROR");

    // A new user posts a balanced entry in the default chart (1110 cash is
    // 38, 3400 retained earnings 13) and finds it in the trial balance.
    int64_t clerk = MakeUser(admin, "clerk", "", {});
    ASSERT_GT(clerk, 0);
    std::string token = TokenOf("clerk", PasswordOf("clerk"));
    std::string today = helpers::GetCurrentDate();
    json entry = {{"date", today},
                  {"name", "Owner's deposit"},
                  {"accounts", json::array({{{"account_id", 38}, {"debit", 250}, {"credit", 0}},
                                            {{"account_id", 13}, {"debit", 0}, {"credit", 250}}})}};
    auto posted = api().post("/journalentries", entry.dump(), token);
    ASSERT_EQ(posted.api_status(), 0) << posted.body;
    std::string id = std::to_string(posted.result()["id"].get<int64_t>());
    auto confirmed = api().put("/journalentries/confirm/" + id, "{}", token);
    ASSERT_EQ(confirmed.api_status(), 0) << confirmed.body;
    auto tb = api().get("/trialbalance?date_start=" + today + "&date_end=" + today, token);
    ASSERT_EQ(tb.api_status(), 0) << tb.body;
    EXPECT_EQ(tb.result()["totals"]["final_debit"], 250);
    EXPECT_EQ(tb.result()["totals"]["final_credit"], 250);
}

TEST_F(AfterLoginTest, TheChartRepairClearsBalanceSheetLinksInPlace) {
    OpenAccount(kPhToken);
    std::string admin = AdminToken();
    SetupStatus();
    // A balance-sheet account with an income-statement link, and a journal row on it.
    Exec("UPDATE accounts SET inc_state_id = 2 WHERE id = 38");
    Exec("INSERT INTO journal_entries (id, date, status) VALUES (900, '2024-01-05', 'D')");
    Exec("INSERT INTO journal_entry_accounts (journal_entry_id, account_id, debit) VALUES (900, 38, 5)");
    int64_t edited = Int("SELECT edited FROM accounts WHERE id = 38");
    Exec("UPDATE accounts SET edited = 0 WHERE id = 38");
    helpers::EmptyNotificationMessages();

    ASSERT_EQ(Login(kOnlineUser, kOnlinePassword).api_status(), 0);
    SetupStatus();
    EXPECT_EQ(Int("SELECT inc_state_id FROM accounts WHERE id = 38"), 0);
    EXPECT_GT(Int("SELECT edited FROM accounts WHERE id = 38"), 0);
    EXPECT_GT(edited, 0);
    EXPECT_EQ(Int("SELECT count(*) FROM accounts"), 71);
    EXPECT_EQ(Int("SELECT count(*) FROM \"is\""), 6);
    EXPECT_EQ(Int("SELECT count(*) FROM default_accounts"), 7);
    EXPECT_EQ(Int("SELECT account_id FROM journal_entry_accounts WHERE journal_entry_id = 900"), 38);
    // Revenue and expense accounts keep their lines; a second login runs no
    // default step again.
    EXPECT_EQ(Int("SELECT count(*) FROM accounts WHERE type IN ('ISR','ISE') AND inc_state_id = 0"), 0);
    EXPECT_EQ(Int("SELECT count(*) FROM accounting_years"), 1);
    EXPECT_EQ(Int("SELECT count(*) FROM currencies"), 1);
}

TEST_F(AfterLoginTest, InstallRouteTouchesNothing) {
    OpenAccount(kPhToken);
    std::string admin = AdminToken();
    auto a = api().get("/base/install", admin);
    EXPECT_EQ(a.api_status(), 1);
    EXPECT_EQ(a.error_reason(), "WHERE conditions required");
    EXPECT_EQ(Int("SELECT count(*) FROM accounts WHERE deleted IS NULL"), 71);
}

// Asked before any account is chosen: the repository's version in an
// envelope without a signature.
TEST_F(AfterLoginTest, VersionInfoAnswersUnsigned) {
    auto a = api().get("/base/versioninfo");
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_TRUE(a.json.contains("signature"));
    EXPECT_EQ(a.signature(), "");
    EXPECT_EQ(a.result()["app"]["serverVersion"], "0.5.91");
    EXPECT_TRUE(a.result()["app"].contains("isUpdateAvailable"));
}

TEST(VersionCheck, VersionsCompareAsNumbersAndTheServersIsAnnounced) {
    struct Case {
        std::string local, server;
        bool update;
        std::string announced;
    };
    const Case cases[] = {
        {"0.5.91", "0.5.92", true, "0.5.92"},    {"0.5.91", "0.6.0", true, "0.6.0"},
        {"0.5.91", "0.5.91", false, "0.5.91"},   {"0.5.91", "1.5.91", true, "1.5.91"},
        {"1.2.3", "0.3.0", false, "0.3.0"},      {"0.6.1", "0.5.99", false, "0.5.99"},
        {"development", "0.0.1", true, "0.0.1"}, {"", "", false, ""},
        {"0.1.0", "0.05.10", true, "0.05.10"},   {"0.5", "0.5.x", false, "0.5.x"},
    };
    for (const auto& c : cases) {
        helpers::EmptyNotificationMessages();
        services::ContainerVersion cv;
        cv.App.LocalVersion = c.local;
        cv.App.ServerVersion = c.server;
        services::SetUpdateInfo(cv);
        EXPECT_EQ(cv.App.IsUpdateAvailable, c.update) << c.local << " / " << c.server;
        EXPECT_EQ(cv.App.MaxAvailableVersion, c.announced) << c.local << " / " << c.server;
        EXPECT_EQ(helpers::NotificationsSnapshot().contains("update_available"), c.update) << c.local;
    }
}

// The sync run after a login may take minutes: it runs on a task of its own,
// and the work that later answers hand on (a self-update's restart, here a
// probe) runs at once beside it.
class AfterLoginRunTest : public AfterLoginTest {
  protected:
    void AddRoutes(api::Router& r) override {
        r.get("/afterprobe", [this](api::Request&, api::Response& w) {
            models::APIResult{}.SetSuccess(w, std::string("probe"));
            w.run_after([this] { probe_ran_.set_value(); });
        });
    }
    std::promise<void> probe_ran_;
};

TEST_F(AfterLoginRunTest, LaterFollowUpsDoNotWaitBehindTheLoginsSyncRun) {
    OpenAccount(kPhToken);
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    services::SetSyncRunner([&](int, int, std::string_view kind, bool) -> std::expected<bool, std::string> {
        if (kind == "sync" && first.exchange(false)) {
            entered.set_value();
            released.wait_for(std::chrono::minutes(2));
        }
        return false;
    });
    std::string admin = AdminToken();
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
    EXPECT_EQ(api().get("/afterprobe", admin).api_status(), 0);
    EXPECT_EQ(probe_ran_.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
    // The run ends, and the login's setup checks follow it.
    release.set_value();
    EXPECT_EQ(SetupStatus()["wizard_accountingyear"], "SUCCESS");
    services::SetSyncRunner({});
}

}  // namespace
}  // namespace tolva::test
