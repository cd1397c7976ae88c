// The real program killed (SIGKILL) while it confirms a payroll run of many
// employees or sends its lines up, then started again and the run confirmed
// again: after the runs of both machines, each payroll run holds exactly one
// line per employee on the program, on the other machine and on the service.
// Lines whose upload was stored but whose answer was never read must not
// come back as new lines of the run. Eight kill points drawn from one seed,
// two to a test: each test sets up its own machines and leaves room under its
// time limit on a busy machine, and together they kill at the same points.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "tests/support/program_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The kill points in all, and those of one test.
constexpr int kRounds = 8, kRoundsPerTest = 2;

class SyncKilledProgramE2E : public ProgramTest, public ::testing::WithParamInterface<int> {
  protected:
    static constexpr int kEmployees = 300;

    // The program's local ids of the test's employees.
    std::vector<int64_t> ProgramEmployees() {
        std::vector<int64_t> out;
        for (int page = 1; page <= 10; ++page) {
            auto a = Call("GET", "/staff?employee_id=0&page=" + std::to_string(page));
            EXPECT_EQ(a.api_status(), 0) << a.body.substr(0, 300);
            if (!a.result().is_array() || a.result().empty()) break;
            for (const auto& s : a.result())
                if (s.value("employee_id", "").starts_with("K-")) out.push_back(s.value("id", int64_t{0}));
        }
        return out;
    }
};

TEST_P(SyncKilledProgramE2E, AKilledConfirmationOrUploadLeavesOneLinePerEmployeeEverywhere) {
    const unsigned seed = std::getenv("TOLVA_KILL_SEED") ? std::stoul(std::getenv("TOLVA_KILL_SEED")) : 4207u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (TOLVA_KILL_SEED)");
    // The rounds of this test, each a month of 2024; the draws of the rounds
    // before them are passed over (two a round).
    const int first = GetParam() * kRoundsPerTest + 1, last = first + kRoundsPerTest - 1;
    std::mt19937 rng(seed);
    rng.discard(2 * static_cast<unsigned long long>(first - 1));

    Sql(A(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(kEmployees) +
                 ") INSERT INTO staffs (first_name, last_name, employee_id, salary_type, salary, hired_date, "
                 "released_date, uuid) SELECT 'Worker', 'No ' || i, 'K-' || i, 'M', 30000, '2020-01-01', '', "
                 "'kill-staff-' || i FROM n");
    // A day's basic hours of each employee in the first half of each month of the rounds.
    Sql(A(),
        "WITH RECURSIVE n(m) AS (SELECT " + std::to_string(first) +
            " UNION ALL SELECT m + 1 FROM n WHERE m < " + std::to_string(last) +
            ") INSERT INTO time_activities (staff_id, payroll_id, date, overtimerate_type, "
            "overtimerate_rate, "
            "billable_hour, hours, minutes, uuid) SELECT s.id, 0, printf('2024-%02d-02', n.m), 'basic', 100, "
            "100, 8, 0, 'kill-time-' || n.m || '-' || s.id FROM staffs s, n WHERE s.uuid LIKE "
            "'kill-staff-%'");
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(Run(A()));

    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(LoginAndRun());
    auto employees = ProgramEmployees();
    ASSERT_EQ(employees.size(), static_cast<size_t>(kEmployees));

    for (int round = first; round <= last && !HasFatalFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        char start[32], end[32];
        std::snprintf(start, sizeof start, "2024-%02d-01", round);
        std::snprintf(end, sizeof end, "2024-%02d-15", round);
        auto made =
            Call("POST", "/payroll", {{"date_start", start}, {"date_end", end}, {"employees", employees}});
        ASSERT_EQ(made.api_status(), 0) << made.body;
        const int64_t run = made.result().value("id", int64_t{0});
        const std::string confirm =
            "/payroll/confirm/" + std::to_string(run) + "?month_covered=" + std::to_string(round);

        std::string how;
        if (rng() % 2 == 0) {
            // Killed somewhere in the confirmation.
            const int delay = static_cast<int>(rng() % 400);
            how = "killed " + std::to_string(delay) + " ms into the confirmation";
            std::thread confirming([&] { (void)Call("GET", confirm); });
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            Kill();
            confirming.join();
        } else {
            // Confirmed, then killed somewhere after the lines' upload reached the service.
            auto confirmed = Call("GET", confirm);
            ASSERT_EQ(confirmed.api_status(), 0) << confirmed.body.substr(0, 300);
            const int delay = static_cast<int>(rng() % 60);
            how = "killed " + std::to_string(delay) + " ms after the lines went up";
            const int64_t before = Stats()["services"].value("TimeActivitySummarized", int64_t{0});
            std::thread login([&] {
                (void)Request(port_, "POST", "/authentication",
                              json{{"username", kOnlineUser}, {"userpass", kOnlinePassword}}.dump());
            });
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (std::chrono::steady_clock::now() < until &&
                   Stats()["services"].value("TimeActivitySummarized", int64_t{0}) == before)
                std::this_thread::sleep_for(5ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            Kill();
            login.join();
        }
        SCOPED_TRACE(how);

        ASSERT_NO_FATAL_FAILURE(StartProgram());
        ASSERT_TRUE(LoginAndRun());
        auto again = Call("GET", confirm);
        // Confirmed before the kill or now.
        ASSERT_TRUE(again.api_status() == 0 || again.body.find("onfirmed") != std::string::npos)
            << again.body.substr(0, 300);
        // A run under way meanwhile may end first: the second follows the confirmation.
        ASSERT_TRUE(LoginAndRun());
        ASSERT_TRUE(LoginAndRun());
        ASSERT_TRUE(Run(B()));
        ASSERT_TRUE(Run(A()));

        auto read = Call("GET", "/payroll/" + std::to_string(run));
        ASSERT_EQ(read.api_status(), 0) << read.body.substr(0, 300);
        std::set<int64_t> paid;
        for (const auto& line : read.result()["summary"]) paid.insert(line.value("staff_id", int64_t{0}));
        EXPECT_EQ(read.result()["summary"].size(), static_cast<size_t>(kEmployees));
        EXPECT_EQ(paid.size(), static_cast<size_t>(kEmployees));
        for (Machine* m : {&A(), &B()}) {
            SCOPED_TRACE(m->name);
            const std::string of_run =
                " FROM time_activity_summarizeds WHERE deleted IS NULL AND date = '" + std::string(end) + "'";
            EXPECT_EQ(SqlInt(*m, "SELECT count(*)" + of_run), kEmployees);
            EXPECT_EQ(SqlInt(*m, "SELECT count(DISTINCT staff_id)" + of_run), kEmployees);
        }
        EXPECT_EQ(StoredOnService("TimeActivitySummarized"), int64_t{kEmployees} * (round - first + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(KillPoints, SyncKilledProgramE2E, ::testing::Range(0, kRounds / kRoundsPerTest));

}  // namespace
}  // namespace tolva::test
