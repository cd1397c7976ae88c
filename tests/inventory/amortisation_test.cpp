// The amortisation proposal: the monthly amount of each period type, the
// month counts of a range around an asset's start, and the journal lines.
#include <chrono>
#include <string>

#include "api/helpers/clock.h"
#include "api/services/inventory/fixed_assets.h"
#include "tests/inventory/fixed_assets_fixture.h"

namespace tolva::test {
namespace amortisation {

using nlohmann::json;

TEST(MonthlyAmortization, TakesTheRateOnTheValueLeftForItsPeriod) {
    struct Case {
        double price;
        int64_t rate;
        const char* type;
        double monthly;
    };
    const Case cases[] = {
        {1200, 20, "Y", 16.67},                       // 1200 x 0.2 / 1.2 = 200 a year
        {1200, 20, "M", 200},   {1200, 20, "Q", 50},  // a quarter of the period's amount
        {1200, 100, "M", 600},  {1200, 20, "", 0},
        {1200, 20, "y", 0},     {1200, -5, "M", -63.16},  // 1200 x -0.05 / 0.95
        {1200, -100, "M", 0},                             // never stored: no division by zero
        {0, 20, "M", 0},
    };
    for (const auto& c : cases) {
        services::FixedAssets a;
        a.StartingPrice = c.price;
        a.Amortization = c.rate;
        a.AmortizationType = c.type;
        EXPECT_DOUBLE_EQ(services::MonthlyAmortization(a), c.monthly) << c.rate << c.type;
    }
}

class AmortisationTest : public FixedAssetsTest {
  protected:
    json Proposal(const std::string& start, const std::string& end) {
        auto a = Get("/fixedassets/amortization?date_start=" + start + "&date_end=" + end);
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return a.result();
    }
};

TEST_F(AmortisationTest, CountsTheMonthsOfTheRangeFromTheAssetsStart) {
    ASSERT_GT(Create(Body()), 0);  // SP 1200, 20 %, Y, started 2023-01-15
    struct Case {
        const char* start;
        const char* end;
        double amount, residual;
        bool lines;
    };
    const Case cases[] = {
        {"2023-03-01", "2023-03-31", 16.67, 1149.99, true},
        {"2023-01-01", "2023-03-31", 50.01, 1149.99, true},    // the start's month counts whole
        {"2022-11-01", "2022-12-31", 0, 1200, false},          // ends before the start
        {"2023-03-20", "2023-03-05", 16.67, 1149.99, true},    // start after end, same month
        {"2023-04-01", "2023-03-31", 0, 1149.99, false},       // start in the following month
        {"2023-05-01", "2023-03-31", -16.67, 1149.99, false},  // further on: negative
        {"2024-01-01", "2029-12-31", 1200.24, -200.28, true},  // nothing caps the amount
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " .. " + c.end);
        json p = Proposal(c.start, c.end);
        ASSERT_EQ(p["amortizations"].size(), 1u);
        const json& one = p["amortizations"][0];
        // Whole months of the monthly amount: exact cents.
        EXPECT_EQ(one["amortization"].get<double>(), c.amount);
        EXPECT_EQ(one["residual_value"].get<double>(), c.residual);
        EXPECT_EQ(one["item"]["name"], "Laptop");
        EXPECT_EQ(one["item"]["unit"]["name"], "pcs");
        EXPECT_EQ(one["item"]["expense_account"]["code"], "6910");
        if (!c.lines) {
            EXPECT_EQ(p["journal_entries"], json::array());
            continue;
        }
        ASSERT_EQ(p["journal_entries"].size(), 2u);
        const json& debit = p["journal_entries"][0];
        const json& credit = p["journal_entries"][1];
        EXPECT_EQ(debit["account_id"], expense_);
        EXPECT_EQ(debit["code"], "6910");
        EXPECT_EQ(debit["name"], "Amortisation expense");
        EXPECT_EQ(debit["debit"].get<double>(), c.amount);
        EXPECT_EQ(debit["credit"], 0);
        EXPECT_EQ(credit["account_id"], amortised_);
        EXPECT_EQ(credit["credit"].get<double>(), c.amount);
        EXPECT_EQ(credit["debit"], 0);
        EXPECT_EQ(credit["id"], 0);
        EXPECT_EQ(credit["journalentry_id"], 0);
    }
}

TEST_F(AmortisationTest, AccountsSharedByAssetsGetOneLineEach) {
    json monthly = Body("Van", "V-1");
    monthly["amortization_type"] = "M";  // 200.00 a month
    ASSERT_GT(Create(monthly), 0);
    ASSERT_GT(Create(Body("Laptop", "L-1")), 0);  // 16.67 a month
    // Its expense account is the others' amortisation account.
    json crossed = Body("Desk", "D-1");
    crossed["expense_account_id"] = amortised_;
    crossed["amortization_type"] = "Q";  // 50.00 a month
    ASSERT_GT(Create(crossed), 0);
    // A rate of 0 cannot be stored through the routes; such a row is left out.
    Sql("INSERT INTO fixed_assets (name, code, starting_price, starting_date, amortization, "
        "amortization_type, "
        "expense_account_id, amortization_account_id) VALUES ('Zero', 'Z-1', 500, '2023-01-01', 0, 'M', " +
        std::to_string(expense_) + ", " + std::to_string(amortised_) + ")");

    json p = Proposal("2023-03-01", "2023-03-31");
    ASSERT_EQ(p["amortizations"].size(), 3u);
    EXPECT_EQ(p["amortizations"][0]["item"]["name"], "Van");
    EXPECT_EQ(p["amortizations"][2]["item"]["name"], "Desk");
    ASSERT_EQ(p["journal_entries"].size(), 2u) << p.dump();
    const json& expense = p["journal_entries"][0];
    const json& accumulated = p["journal_entries"][1];
    EXPECT_EQ(expense["account_id"], expense_);
    EXPECT_EQ(expense["debit"].get<double>(), 216.67);
    EXPECT_EQ(accumulated["account_id"], amortised_);
    EXPECT_EQ(accumulated["credit"].get<double>(), 266.67);
    EXPECT_DOUBLE_EQ(accumulated["debit"].get<double>(), 50);
}

TEST_F(AmortisationTest, RangeDefaultsToThisMonthAndRefusesOtherDateForms) {
    ASSERT_GT(Create(Body()), 0);
    // Today is 2023-03-20: the range is 2023-03-01 .. 2023-03-20.
    helpers::SetClockForTests(
        [] { return std::chrono::sys_days{std::chrono::year{2023} / 3 / 20} + std::chrono::hours(12); });
    auto a = Get("/fixedassets/amortization");
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_DOUBLE_EQ(a.result()["amortizations"][0]["amortization"].get<double>(), 16.67);
    EXPECT_DOUBLE_EQ(a.result()["amortizations"][0]["residual_value"].get<double>(), 1149.99);

    EXPECT_EQ(Get("/fixedassets/amortization?date_start=2023-3-01").error_reason(),
              "parsing time \"2023-3-01\" as \"2006-01-02\": cannot parse \"3-01\" as \"01\"");
    EXPECT_EQ(Get("/fixedassets/amortization?date_start=2023-03-01&date_end=2023-03-32").error_reason(),
              "parsing time \"2023-03-32\": day out of range");
}

}  // namespace amortisation
}  // namespace tolva::test
