// Two machines of one company and the stand-in of the synchronisation
// service between them: the base of the end-to-end synchronisation tests.
//
// SetUp starts the stand-in (a child process, with its test controls) and two
// APIs in this process, A and B, each with its own base folder and settings
// pointing the online services at the stand-in. Both add the same company
// account through the real account addition: A first (a new account: its
// defaults go up with the upload runs), then B (which finds the account's
// records on the service). A stores an administrator that B receives with
// its first run; each machine then has a token of it.
//
//     class InvoiceSync : public SyncTest {};
//     TEST_F(InvoiceSync, ...) {
//         int64_t id = Create(A(), "/units", {{"name", "box"}});
//         ASSERT_TRUE(Run(A()));
//         ASSERT_TRUE(Run(B()));
//         EXPECT_EQ(Differences(), "");
//     }
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "api/helpers/nlohmann_json.h"
#include "tests/support/standin.h"
#include "tests/support/test_api.h"

namespace tolva::test {

struct Machine {
    std::string name;  // "A" or "B"
    std::unique_ptr<TestApi> api;
    int64_t admin_id = 0;  // the administrator's local id
    std::string token;     // a login token of the administrator

    Answer Get(const std::string& path) { return api->get(path, token); }
    Answer Post(const std::string& path, const nlohmann::json& body) {
        return api->post(path, body.dump(), token);
    }
    Answer Put(const std::string& path, const nlohmann::json& body) {
        return api->put(path, body.dump(), token);
    }
    Answer Del(const std::string& path) { return api->del(path, token); }
};

class SyncTest : public ::testing::Test {
  protected:
    static constexpr const char* kAccount = "sync-books";  // PH
    // The account's online user, whose login makes a local administrator.
    static constexpr const char* kOnlineUser = "owner@sync.test";
    static constexpr const char* kOnlinePassword = "owner-pass-1";

    void SetUp() override;
    void TearDown() override;

    Machine& A() { return a_; }
    Machine& B() { return b_; }

    // One run of type "sync" on the machine (its application bound to this
    // thread while it runs): whether records arrived, or the run's error.
    std::expected<bool, std::string> Run(Machine& m);
    // Runs A, then B, then A again: what each made reaches the other.
    void Converge();
    // Converges until neither machine has anything left to send: a row
    // edited in the second of a run's read goes up again with the next run,
    // so the clock passes a second before the last round.
    void Settle();
    // Moves the machines' clock (A, B and C share one) to the start of its
    // next second: what they stamp from now on is a second later than
    // anything stamped before, without waiting for the second to pass.
    void NextSecond();

    // POST to the machine; the new record's "id" (the test fails when the
    // answer is not a success).
    int64_t Create(Machine& m, const std::string& path, const nlohmann::json& body);

    // Today as the program writes a date (local time).
    static std::string Today();
    // A's administrator numbers invoices and expense reports from the first
    // number sequence, open over every date; with the edit time, as the API
    // would write them, so that they go up.
    void OpenNumberSequence();

    // Statements on the machine's open company database.
    void Sql(Machine& m, const std::string& sql);
    int64_t SqlInt(Machine& m, const std::string& sql);
    std::string SqlText(Machine& m, const std::string& sql);

    // Every synchronised table of the machine (the registry's synchronised
    // entities and the rows of its documents) without local ids: rows keyed by
    // UUID (server id where a table has none), references given as the
    // referenced rows' UUIDs or server ids, a document's rows listed under the
    // document, and the columns id, added, edited and sync_time left out.
    nlohmann::json Content(Machine& m);
    // The differences of A's and B's content, one line each; "" when equal.
    std::string Differences();

    // The stand-in's test controls.
    void Faults(const nlohmann::json& faults);  // the list of faults; [] clears
    void ResetStandin();                        // no faults, counters at 0
    void Release();                             // the requests a "hold" fault holds go on
    // Waits until the stand-in has counted a request of the service (a held
    // one included): whether it came within a minute.
    bool WaitForRequest(const std::string& service);
    nlohmann::json Stats();  // {"total", "services", "paths"}
    // Live (not deleted) records of a service on the stand-in.
    int64_t StoredOnService(const std::string& service);

    // Starts the machine's API and adds the account there (its first runs
    // included) with its database open; no administrator.
    void StartMachine(Machine& m);

    // The account's registered name (a test may set another in its constructor).
    std::string company_name_ = "Sync Books";
    std::string root_;  // the stand-in's settings and data
    std::unique_ptr<StandIn> standin_;
    Machine a_{"A"}, b_{"B"};
    Machine c_{"C"};  // a third machine, started by the tests that need one
    // How far the machines' clock runs ahead of the system clock (ns).
    std::shared_ptr<std::atomic<int64_t>> ahead_ = std::make_shared<std::atomic<int64_t>>(0);
};

}  // namespace tolva::test
