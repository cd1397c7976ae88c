// Confirming a run that has lines to store: the lines and their date, the
// additional pay asked by exactly "1", and a failing chunk storing none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/services/provisioning/defaults.h"
#include "tests/payroll/payroll_fixture.h"

namespace tolva::test {
namespace {

class PayrollConfirmLinesTest : public PayrollTest {
  protected:
    void SetUp() override {
        PayrollTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(services::SetCompanyDataFromCertificate(database(), "Payroll Test", "PH"));
    }
    // A day's basic hours of `staff`, untaken.
    void ConfirmLinesWork(int64_t staff, const std::string& date) {
        Sql("INSERT INTO time_activities (staff_id, payroll_id, date, overtimerate_type, overtimerate_rate, "
            "billable_hour, hours, minutes) VALUES (" +
            std::to_string(staff) + ", 0, '" + date + "', 'basic', 100, 100, 8, 0)");
    }
    int64_t ConfirmLinesRun(const std::vector<int64_t>& employees) {
        auto a = Post("/payroll",
                      {{"date_start", "2024-03-01"}, {"date_end", "2024-03-15"}, {"employees", employees}});
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return a.result().value("id", int64_t{0});
    }
    Answer ConfirmLines(int64_t run, const std::string& query = "") {
        return Get("/payroll/confirm/" + std::to_string(run) + "?month_covered=3" + query);
    }
    int64_t ConfirmLinesStored(int64_t run, const std::string& cond = "1") {
        return SqlInt(
            "SELECT count(*) FROM time_activity_summarizeds WHERE deleted IS NULL AND payroll_id = " +
            std::to_string(run) + " AND " + cond);
    }
};

// The draft's computed lines become the run's stored lines, dated with the
// run's end whatever the dates of their records.
TEST_F(PayrollConfirmLinesTest, ConfirmStoresTheLinesWithTheRunsEndDate) {
    const int64_t ann = AddStaff("A"), ben = AddStaff("B");
    ConfirmLinesWork(ann, "2024-03-01");
    ConfirmLinesWork(ben, "2024-03-02");
    const int64_t run = ConfirmLinesRun({ann, ben});
    auto draft = Get("/payroll/" + std::to_string(run));
    ASSERT_EQ(draft.api_status(), 0) << draft.body;
    ASSERT_EQ(draft.result()["summary"].size(), 2u);
    EXPECT_EQ(ConfirmLinesStored(run), 0);

    auto a = ConfirmLines(run);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    ASSERT_EQ(a.result()["summary"].size(), 2u);
    for (const auto& line : a.result()["summary"]) {
        EXPECT_GT(line["id"].get<int64_t>(), 0);
        EXPECT_EQ(line["date"], "2024-03-15");
    }
    EXPECT_EQ(ConfirmLinesStored(run, "date = '2024-03-15' AND uuid <> '' AND net_pay > 0"), 2);
    auto read = Get("/payroll/" + std::to_string(run));
    ASSERT_EQ(read.result()["summary"].size(), 2u);
    EXPECT_EQ(read.result()["summary"][0]["id"], a.result()["summary"][0]["id"]);
}

// An HTTP/1.0 client reads no chunks: the streamed draft reaches it as a body
// ended by the close of its connection, an ordinary answer with its length,
// both with the close announced.
TEST_F(PayrollConfirmLinesTest, AnHttp10ClientReadsTheDraftWhole) {
    const int64_t ann = AddStaff("A");
    ConfirmLinesWork(ann, "2024-03-01");
    const int64_t run = ConfirmLinesRun({ann});
    const std::string port = std::to_string(api().port());
    for (const std::string& path : {"/payroll/" + std::to_string(run), std::string("/department")}) {
        SCOPED_TRACE(path);
        auto r = RawExchange(api().port(), "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + port +
                                               "\r\nAuthorization: Bearer " + admin_token_ + "\r\n\r\n");
        ASSERT_TRUE(r.closed);
        const auto end = r.bytes.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << r.bytes;
        const std::string head = r.bytes.substr(0, end), body = r.bytes.substr(end + 4);
        EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nConnection: close"), std::string::npos) << head;
        if (auto at = head.find("\r\nContent-Length: "); at != std::string::npos) {
            EXPECT_EQ(std::stoul(head.substr(at + 18)), body.size()) << head;
        }
        auto json = nlohmann::json::parse(body, nullptr, false);
        ASSERT_TRUE(json.is_object()) << body.substr(0, 200);
        EXPECT_EQ(json["status"], 0) << body.substr(0, 200);
        if (path.starts_with("/payroll/")) {
            EXPECT_EQ(json["result"]["summary"].size(), 1u);
        }
    }
}

// Additional pay is computed and stored only for use_additional_pay exactly
// "1"; net pay stays what it is without it.
TEST_F(PayrollConfirmLinesTest, AdditionalPayOnlyForExactlyOne) {
    const int64_t ann = AddStaff("A");
    const int64_t january = AddPayroll("2024-01-01", "2024-01-31", 1);
    Sql("INSERT INTO time_activity_summarizeds (staff_id, payroll_id, date, basic_pay) VALUES (" +
        std::to_string(ann) + ", " + std::to_string(january) + ", '2024-01-31', 120000)");
    ConfirmLinesWork(ann, "2024-03-04");
    const int64_t run = ConfirmLinesRun({ann});
    const std::string line =
        "SELECT %s FROM time_activity_summarizeds WHERE deleted IS NULL AND payroll_id = " +
        std::to_string(run);
    const auto column = [&](const std::string& name) {
        return SqlInt(
            std::string(line).replace(line.find("%s"), 2, "CAST(round(" + name + " * 100) AS INTEGER)"));
    };
    int64_t net = -1;
    for (const std::string value : {"1", "true", "01", "", "1.0", "2"}) {
        auto a = ConfirmLines(run, "&use_additional_pay=" + value);
        ASSERT_EQ(a.api_status(), 0) << a.body;
        if (value == "1")
            EXPECT_GT(column("additional_pay"), 0) << value;
        else
            EXPECT_EQ(column("additional_pay"), 0) << "'" << value << "'";
        if (net < 0) net = column("net_pay");
        EXPECT_EQ(column("net_pay"), net) << value;
        ASSERT_EQ(Get("/payroll/unconfirm/" + std::to_string(run)).api_status(), 0);
    }
}

// A chunk that cannot be stored fails the confirmation: no line of the run
// stays, the run stays a draft and its sources unflagged.
TEST_F(PayrollConfirmLinesTest, AFailingThirdChunkStoresNoLine) {
    constexpr int kEmployees = 120;
    Sql("INSERT INTO staffs (first_name, last_name, employee_id, salary_type, hired_date, released_date) "
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
        std::to_string(kEmployees) + ") SELECT 'F' || i, 'L', 'E' || i, 'M', '2020-01-01', '' FROM k");
    Sql("INSERT INTO time_activities (staff_id, payroll_id, date, overtimerate_type, overtimerate_rate, "
        "billable_hour, hours, minutes) SELECT id, 0, '2024-03-05', 'basic', 100, 100, 8, 0 FROM staffs");
    std::vector<int64_t> all;
    for (int64_t id = 1; id <= SqlInt("SELECT max(id) FROM staffs"); ++id) all.push_back(id);
    const int64_t run = ConfirmLinesRun(all);
    // Past the second chunk of 50, every insert of a line of this run fails.
    Sql("CREATE TRIGGER no_third_chunk BEFORE INSERT ON time_activity_summarizeds WHEN (SELECT count(*) FROM "
        "time_activity_summarizeds WHERE payroll_id = NEW.payroll_id) >= 100 BEGIN SELECT RAISE(ABORT, "
        "'chunk refused'); END");
    EXPECT_EQ(ConfirmLines(run).error_reason(), "Failed to save time activity summaries");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM time_activity_summarizeds"), 0);
    EXPECT_EQ(SqlInt("SELECT confirmed FROM payrolls WHERE id = " + std::to_string(run)), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM time_activities WHERE confirmed <> 0"), 0);

    Sql("DROP TRIGGER no_third_chunk");
    ASSERT_EQ(ConfirmLines(run).api_status(), 0);
    EXPECT_EQ(ConfirmLinesStored(run), kEmployees);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM time_activities WHERE confirmed = 1 AND payroll_id = " +
                     std::to_string(run)),
              kEmployees);
}

}  // namespace
}  // namespace tolva::test
