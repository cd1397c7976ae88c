// The annual withholding return over HTTP, from monthly returns stored
// straight into the database: only the year's confirmed ones count, each
// month with its total due and recorded remittance.
#include <gtest/gtest.h>

#include <string>

#include "tests/forms/forms_fixture.h"

namespace tolva::test {
namespace {

const char* const kNoMonthly = "No confirmed BIR 1601-C reports were found on a given year";

class Bir1604cTest : public FormsTest {
  protected:
    // A stored monthly return of 2023 whose content is `content` (JSON text).
    void Monthly(int month, const std::string& content, const std::string& status = "C",
                 std::map<std::string, std::string> columns = {}) {
        columns["name"] = "'BIR1601C'";
        columns["month"] = std::to_string(month);
        columns["status"] = "'" + status + "'";
        columns["data_json"] = "'" + content + "'";
        AddReport(columns);
    }

    nlohmann::json Annual(int year) {
        const int64_t id = SqlInt(
            "SELECT ifnull(min(id), 0) FROM reports WHERE deleted IS NULL AND name = 'BIR1604C' AND year = " +
            std::to_string(year));
        if (id == 0) return nullptr;
        return nlohmann::json::parse(Column(id, "data_json"));
    }
};

// The stored 1604-C of the period is read first: a confirmed one refuses
// even a year that is no year.
TEST_F(Bir1604cTest, RefusesAYearBefore2000AndAYearWithoutConfirmedReturns) {
    Monthly(1, R"({"row36":"5.00"})", "D");
    Monthly(2, R"({"row36":"5.00"})", "C", {{"year", "2022"}});
    AddReport({{"name", "'BIR1604C'"}, {"year", "1998"}, {"status", "'C'"}});
    const std::pair<const char*, const char*> cases[] = {
        {"name=BIR1604C&year=1999", "Report year is undefined"},
        {"name=BIR1604C", "Report year is undefined"},
        {"name=BIR1604C&year=1998", "Confirmed report of selected period already exist"},
        {"name=BIR1604C&year=2023", kNoMonthly},  // a draft only; the confirmed one is of 2022
    };
    for (const auto& [query, answer] : cases) EXPECT_EQ(Build(query).error_reason(), answer) << query;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports WHERE name = 'BIR1604C'"), 1);
}

TEST_F(Bir1604cTest, SummarisesTheConfirmedMonthlyReturns) {
    Monthly(1, R"({"row36":"1234.50","row14":"9.00"})", "C",
            {{"payment_date", "'2023-02-10'"}, {"payment_ref", "'12345'"}});
    Monthly(2, R"({"row36":"700.00"})", "D");  // a draft
    Monthly(3, R"({"row36":"1000000.25"})");   // no remittance recorded
    Monthly(4, R"({"row36":"-34.50"})", "C",
            {{"payment_date", "'10/05/2023'"}});                      // a date not in three parts
    Monthly(5, R"({"row36":"abc"})", "C", {{"payment_ref", "'X'"}});  // no amount
    Monthly(6, R"({"row36":"10.00"})");
    Monthly(6, R"({"row36":"20.00"})", "C", {{"payment_ref", "'R6'"}});  // read last, shown
    Monthly(7, R"({"row36":"30.00","row14":5})");                        // not an object of texts
    Monthly(8, R"({"row14":"30.00"})");                                  // no total due
    Monthly(13, R"({"row36":"40.00"})");                                 // no month
    Monthly(9, R"({"row36":"50.00"})", "C", {{"deleted", "'2023-10-01'"}});

    ASSERT_EQ(Build("name=BIR1604C&year=2023").result(), "done");
    const nlohmann::json f = Annual(2023);
    ASSERT_TRUE(f.is_object());
    const std::pair<const char*, const char*> expected[] = {
        {"year", "23"},
        {"amendedN", "x"},
        {"nosheets", "01"},
        {"privateY", "x"},
        {"refundsReleasedN", "x"},
        {"jan1", "02/10/2023"},
        {"jan3", "12345"},
        {"jan4", "1,234.50"},
        {"feb4", ""},
        {"mar1", ""},
        {"mar3", ""},
        {"mar4", "1,000,000.25"},
        {"apr1", ""},
        {"apr4", "-34.50"},
        {"may3", ""},
        {"may4", ""},
        {"jun3", "R6"},
        {"jun4", "20.00"},
        {"jul4", ""},
        {"aug4", ""},
        {"sep4", ""},
        {"dec4", ""},
        {"total", "1,001,230.25"},
    };
    for (const auto& [key, text] : expected) EXPECT_EQ(f.value(key, "?"), text) << key;
    const int64_t id = SqlInt("SELECT id FROM reports WHERE name = 'BIR1604C'");
    EXPECT_EQ(Column(id, "status") + Column(id, "month") + Column(id, "year"), "D02023");

    // A month confirmed since is counted on the next build, in place.
    Sql("UPDATE reports SET status = 'C' WHERE name = 'BIR1601C' AND month = 2");
    ASSERT_EQ(Build("name=BIR1604C&year=2023").result(), "done");
    EXPECT_EQ(Annual(2023)["total"], "1,001,930.25");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports WHERE name = 'BIR1604C'"), 1);
}

}  // namespace
}  // namespace tolva::test
