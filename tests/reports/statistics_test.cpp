// The dashboard with a fixed clock.
#include "api/services/reports/statistics.h"

#include "tests/reports/vat_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

class StatisticsTest : public VatReportsTest {
  protected:
    json Stats() {
        auto a = Get("/stats");
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return a.result();
    }
    // A journal entry through the API, confirmed unless `draft`.
    void Entry(const std::string& date, int64_t debit, int64_t credit, double amount, bool draft = false) {
        json body = {{"date", date},
                     {"name", "Entry"},
                     {"accounts",
                      {{{"account_id", debit}, {"debit", amount}, {"credit", 0}},
                       {{"account_id", credit}, {"debit", 0}, {"credit", amount}}}}};
        auto a = Post("/journalentries", body);
        ASSERT_EQ(a.api_status(), 0) << a.body;
        if (draft) return;
        auto c =
            Put("/journalentries/confirm/" + std::to_string(a.result()["id"].get<int64_t>()), json::object());
        ASSERT_EQ(c.api_status(), 0) << c.body;
    }
};

TEST_F(StatisticsTest, LastWeekIsTheIsoWeekBeforeTodaysAcrossAYearEnd) {
    SetToday(2024, 1, 3);  // ISO week 1 of 2024
    const int64_t km0 = TaxID("KM0");
    Invoice("2023-12-25", {{100, 1, km0}}, false);  // Monday, a draft
    Invoice("2023-12-29", {{50, 1, km0}});          // Friday, open
    Invoice("2023-12-29", {{5, 1, km0}}, false);
    Invoice("2023-12-24", {{999, 1, km0}}, false);    // the week before
    Invoice("2024-01-01", {{777, 1, km0}}, false);    // this week
    SalesReceipt("P", "2023-12-31", {{km0, 30, 0}});  // Sunday
    const int64_t gone = Invoice("2023-12-26", {{999, 1, km0}}, false);
    Sql("UPDATE invoices SET deleted = '2024-01-02T00:00:00Z' WHERE id = " + std::to_string(gone));

    const json week = Stats()["sales"];
    EXPECT_EQ(week, json({{"monday", 100},
                          {"tuesday", 0},
                          {"wednesday", 0},
                          {"thursday", 0},
                          {"friday", 55},
                          {"saturday", 0},
                          {"sunday", 30}}));
    SetToday(2024, 1, 10);  // week 2: 2024-01-01 to 2024-01-07
    EXPECT_EQ(Stats()["sales"]["monday"], 777);
    EXPECT_EQ(services::LastWeekDates("2021-01-08").monday, "2020-12-28");  // week 53 of 2020
}

TEST_F(StatisticsTest, OpenInvoicesOfTheLastYearByDueDateLessTheirPayments) {
    const int64_t km0 = TaxID("KM0");
    // Open invoices of 1010: 300 due on the 10th, 300 due today, 10 dated
    // 365 days ago (all overdue) and 400 due next month.
    const int64_t a = Invoice("2024-03-01", {{300, 1, km0}}, true, "2024-03-10");
    Invoice("2024-03-01", {{300, 1, km0}}, true, "2024-03-20");
    Invoice("2023-03-21", {{10, 1, km0}}, true, "2023-04-01");
    const int64_t b = Invoice("2024-03-05", {{400, 1, km0}}, true, "2024-04-30");
    // Not counted: 366 days old, a draft, a paid invoice.
    Invoice("2023-03-20", {{900, 1, km0}}, true, "2023-04-01");
    Invoice("2024-03-01", {{800, 1, km0}}, false, "2024-03-10");
    const int64_t paid = Invoice("2024-03-01", {{500, 1, km0}}, true, "2024-03-10");
    Sql("UPDATE invoices SET status = 'P' WHERE id = " + std::to_string(paid));

    Payment(a, "C", "I", 200, "2024-03-15");
    Payment(b, "C", "I", 100, "2024-02-19");  // 30 days ago: received in the window
    Payment(a, "D", "I", 50, "2024-03-15");   // drafts count nowhere
    const int64_t gone = Payment(b, "C", "I", 70, "2024-03-15");
    Sql("UPDATE payments SET deleted = '2024-03-16T00:00:00Z' WHERE id = " + std::to_string(gone));
    Payment(paid, "C", "I", 25, "2024-02-18");  // before the window
    Payment(0, "C", "O", 40, "2024-03-15");     // outgoing

    EXPECT_EQ(Stats()["invoices"], json({{"unpaid", 710}, {"overdue", 410}, {"notdue", 300}, {"paid", 300}}));
}

TEST_F(StatisticsTest, TwelveMonthsBalancesAndContributionsOfTheCountry) {
    const int64_t km0 = TaxID("KM0");
    Invoice("2024-03-02", {{600, 1, km0}});
    Entry("2024-02-10", 26, 38, 50);  // rent paid in cash
    Sql("INSERT INTO bank_accounts (name, account_id, currency_id) VALUES ('Main', 40, 1)");
    Entry("2024-01-05", 40, 10, 70);
    Entry("2024-01-06", 40, 10, 1000, true);  // a draft moves nothing

    json s = Stats();
    EXPECT_EQ(s["income_expenses"]["period"],
              json({"Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec", "Jan", "Feb", "Mar"}));
    EXPECT_EQ(s["income_expenses"]["income"][11], 600);
    EXPECT_EQ(s["income_expenses"]["expense"][10], 50);
    EXPECT_EQ(s["income_expenses"]["income"][10], 0);
    const json& bank = s["banks"].back();
    EXPECT_EQ(bank["bank_account"]["name"], "Main");
    EXPECT_EQ(bank["bank_account"]["account"]["id"], 40);
    EXPECT_EQ(bank["balance"], 70);
    for (const auto& pos : s["cash_registers"])
        EXPECT_EQ(pos["balance"], pos["cash_register"]["account_id"] == 38 ? -50 : 0) << pos;

    // No payroll run last month: nothing; this month the country's labels.
    EXPECT_EQ(s["er_prev_contributions"], json::array());
    EXPECT_EQ(s["er_predictable_contributions"], json({{{"label", "Social Tax"}, {"amount", 0}},
                                                       {{"label", "UE Ins."}, {"amount", 0}},
                                                       {{"label", "Salary"}, {"amount", 0}}}));
    Sql("UPDATE companies SET country = 'PH'");
    EXPECT_EQ(Stats()["er_predictable_contributions"].size(), 4u);
    Sql("UPDATE companies SET country = 'US'");
    s = Stats();
    EXPECT_EQ(s["er_prev_contributions"], json::array());
    EXPECT_EQ(s["er_predictable_contributions"], json::array());
    EXPECT_EQ(s["working_hours"]["current_regular_hours"], 0);
}

// The employer's contributions are computed through the payroll: last
// month's from the time records of its confirmed runs, this month's from
// its time records so far, whatever run holds them.
TEST_F(StatisticsTest, ContributionsComeFromThePayrollComputation) {
    SetToday(2024, 3, 20);
    Sql("UPDATE companies SET country = 'EE'");
    Sql("INSERT INTO staffs (id, first_name, last_name, employee_id, salary_type, hired_date, "
        "is_er_unemployment_insurance) VALUES (7, 'Ann', 'Lee', 'E7', 'M', '2020-01-01', 1)");
    Sql("INSERT INTO payrolls (id, date_start, date_end, confirmed) VALUES (1, '2024-02-01', '2024-02-29', 1), "
        "(2, '2024-02-01', '2024-02-29', 0)");
    const auto record = [&](const std::string& date, int64_t run, int hours) {
        Sql("INSERT INTO time_activities (staff_id, payroll_id, date, overtimerate_type, overtimerate_rate, "
            "billable_hour, hours, minutes) VALUES (7, " +
            std::to_string(run) + ", '" + date + "', 'basic', 100, 100, " + std::to_string(hours) + ", 0)");
    };
    record("2024-02-05", 1, 20);  // 2,000 in the confirmed run
    record("2024-02-06", 2, 50);  // a draft's: not counted
    record("2024-03-04", 0, 10);  // 1,000 this month
    record("2024-03-25", 0, 10);  // after today

    const json s = Stats();
    EXPECT_EQ(s["er_prev_contributions"], json({{{"label", "Social Tax"}, {"amount", 660}},
                                                {{"label", "UE Ins."}, {"amount", 16}},
                                                {{"label", "Salary"}, {"amount", 2000}}}));
    EXPECT_EQ(s["er_predictable_contributions"], json({{{"label", "Social Tax"}, {"amount", 330}},
                                                       {{"label", "UE Ins."}, {"amount", 8}},
                                                       {{"label", "Salary"}, {"amount", 1000}}}));
}

}  // namespace
}  // namespace tolva::test
