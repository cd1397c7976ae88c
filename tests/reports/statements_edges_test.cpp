// Dates, refusals and the edge cases of each statement, on the PH chart with
// the clock at 2024-02-20.
#include "api/helpers/dates.h"
#include "tests/reports/statements_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;
using namespace acc;

TEST_F(StatementsTest, DatesAreCheckedAndDefaulted) {
    const std::string parserError = helpers::GetISO8601Date("2024-13-01").error();
    for (const char* route : {"/trialbalance", "/balancesheet", "/incomestatement", "/cashflowstatements"}) {
        SCOPED_TRACE(route);
        auto a = Get(std::string(route) + "?date_start=2024-13-01&date_end=garbage");
        EXPECT_EQ(a.api_status(), 1);
        EXPECT_EQ(a.error_reason(), parserError);  // the start is checked first
    }
    auto refused = Get("/balancesheet?date_start=2024-02-02&date_end=2024-02-01");
    EXPECT_EQ(refused.error_reason(), "The end date is earlier than the start date");

    // No dates: the first day of the current month to today.
    Entry("2024-01-31", {{Cash, 10, 0}, {RetailSale, 0, 10}});
    Entry("2024-02-01", {{Cash, 20, 0}, {RetailSale, 0, 20}});
    Entry("2024-02-20", {{Cash, 40, 0}, {RetailSale, 0, 40}});
    Entry("2024-02-21", {{Cash, 80, 0}, {RetailSale, 0, 80}});
    json bs = Statement("/balancesheet");
    EXPECT_EQ(bs["bsl_total_prev"], 10);
    EXPECT_EQ(bs["bsl_total_change"], 60);
    json is = Statement("/incomestatement");
    EXPECT_EQ(is["accumulated_from_date"], "2024-01-01");
    EXPECT_EQ(is["revenues_total"], 60);
    EXPECT_EQ(is["revenues_total_accumulated"], 70);

    // One day.
    EXPECT_EQ(Statement("/balancesheet?date_start=2024-02-20&date_end=2024-02-20")["bsl_total_change"], 40);

    // The income statement accumulates from 1 January of the start's year and
    // takes a start after the end as an empty period.
    json late = Statement("/incomestatement?date_start=2024-03-15&date_end=2024-02-01");
    EXPECT_EQ(late["accumulated_from_date"], "2024-01-01");
    EXPECT_EQ(late["revenues_total"], 0);
    EXPECT_EQ(late["revenues_total_accumulated"], 30);

    // The trial balance puts everything up to the end into the opening when
    // the start is later.
    json tb = Statement("/trialbalance?date_start=2024-03-01&date_end=2024-02-20");
    ASSERT_EQ(tb["trial_balances"].size(), 1u);
    EXPECT_EQ(tb["trial_balances"][0]["initial_debit"], 70);
    EXPECT_EQ(tb["totals"]["turnover_debit"], 0);
    EXPECT_EQ(tb["totals"]["turnover_credit"], 0);
}

TEST_F(StatementsTest, EmptyJournal) {
    json tb = Statement("/trialbalance");
    EXPECT_EQ(tb, json::parse(R"({"trial_balances":[],"re_trial_balances":[],"totals":{"initial_debit":0,
        "initial_credit":0,"turnover_debit":0,"turnover_credit":0,"final_debit":0,"final_credit":0}})"));
    json bs = Statement("/balancesheet");
    EXPECT_EQ(bs["accounts"].size(), 3u);
    EXPECT_EQ(bs["bsl_total"], 0);
    EXPECT_EQ(bs["accounts"][0]["subtransactions"][1]["subtransactions"][0]["subtransactions"], nullptr);

    Sql("DELETE FROM accounts");
    bs = Statement("/balancesheet");
    EXPECT_EQ(bs["accounts"], json::array());
    EXPECT_EQ(bs["bsr_total_change"], 0);
}

TEST_F(StatementsTest, TrialBalanceNetsExactly) {
    // Debits of 0.1 and 0.2 against a credit of 0.3 leave nothing on either
    // side (a floating-point sum would leave 5.55e-17).
    Entry("2024-01-10", {{Cash, 0.1, 0}, {Receivable, 0, 0.1}});
    Entry("2024-01-11", {{Cash, 0.2, 0}, {Receivable, 0, 0.2}});
    Entry("2024-01-12", {{Receivable, 0.3, 0}, {Cash, 0, 0.3}});
    Entry("2024-02-05", {{Bank, 100, 0}, {Bank, 0, 40}, {Cash, 0, 60}});
    json tb = Statement("/trialbalance?date_start=2024-02-01&date_end=2024-02-29");
    ASSERT_EQ(tb["trial_balances"].size(), 3u);
    for (const auto& r : tb["trial_balances"]) {
        EXPECT_EQ(r["initial_debit"], 0) << r;
        EXPECT_EQ(r["initial_credit"], 0) << r;
    }
    EXPECT_EQ(tb["trial_balances"][1]["account"]["code"], "1120");
    EXPECT_EQ(tb["trial_balances"][1]["turnover_debit"], 60);  // 100 - 40, netted
    EXPECT_EQ(tb["trial_balances"][1]["turnover_credit"], 0);
    EXPECT_EQ(tb["trial_balances"][2]["final_credit"], 0);
}

TEST_F(StatementsTest, BalanceSheetTree) {
    // Four levels under Assets; a deleted and an archived account; two
    // accounts whose parents form a cycle (stored by an earlier version).
    Sql("INSERT INTO accounts (id, name, parent, code, type, is_archived) VALUES "
        "(100, 'Petty cash', 38, '1111', 'BSL', 0), (101, 'Drawer', 100, '11111', 'BSL', 0), "
        "(102, 'Old safe', 6, '1199', 'BSL', 1), (103, 'Gone', 6, '1198', 'BSL', 0), "
        "(104, 'Loop A', 105, '1901', 'BSL', 0), (105, 'Loop B', 104, '1902', 'BSL', 0)");
    Entry("2024-02-05", {{101, 100, 0}, {ShareCapital, 0, 100}});
    Entry("2024-02-06", {{102, 30, 0}, {ShareCapital, 0, 30}});
    Entry("2024-02-07", {{103, 5, 0}, {ShareCapital, 0, 5}});
    Entry("2024-02-08", {{104, 7, 0}, {ShareCapital, 0, 7}});
    Sql("UPDATE accounts SET deleted = '2024-02-10T00:00:00Z' WHERE id = 103");

    json bs = Statement("/balancesheet?date_start=2024-02-01&date_end=2024-02-29");
    const json& assets = bs["accounts"][0];
    EXPECT_EQ(assets["total"], 130);  // the deepest posting, the archived one; not the loop
    const json& current = assets["subtransactions"][0];
    std::vector<std::string> codes;
    for (const auto& a : current["subtransactions"]) codes.push_back(a["code"]);
    EXPECT_EQ(codes.front(), "1110");
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "1199"), 1);  // archived
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "1198"), 0);  // deleted
    const json& cash = current["subtransactions"][0];
    EXPECT_EQ(cash["total"], 100);
    EXPECT_EQ(cash["subtransactions"][0]["subtransactions"][0]["code"], "11111");
    EXPECT_EQ(bs["bsr_total"], 142);  // the equity side still counts the loop's credit
    // The loop stands at the top level where the walk enters it, so its
    // debit counts too.
    int loops = 0;
    for (const auto& a : bs["accounts"])
        if (a["code"] == "1901") {
            ++loops;
            EXPECT_EQ(a["total"], 7);
            ASSERT_EQ(a["subtransactions"].size(), 1u);
            EXPECT_EQ(a["subtransactions"][0]["code"], "1902");
        }
    EXPECT_EQ(loops, 1);
}

TEST_F(StatementsTest, BalanceSheetProfitLoss) {
    // A posting made directly to the profit-and-loss account does not show;
    // the period's profit of 500 (revenues 800, expenses 300) does.
    Entry("2024-02-05", {{Cash, 800, 0}, {RetailSale, 0, 800}});
    Entry("2024-02-06", {{Rent, 300, 0}, {Cash, 0, 300}});
    Entry("2024-02-07", {{Cash, 25, 0}, {RetainedEarnings, 0, 25}});
    json bs = Statement("/balancesheet?date_start=2024-02-01&date_end=2024-02-29");
    const json& retained = bs["accounts"][2]["subtransactions"][3];
    EXPECT_EQ(retained["code"], "3400");
    EXPECT_EQ(retained["change"], 500);
    EXPECT_EQ(bs["bsr_total_change"], 500);

    Sql("DELETE FROM default_accounts");
    auto a = Get("/balancesheet?date_start=2024-02-01&date_end=2024-02-29");
    EXPECT_EQ(a.error_reason(), "Default account not found");
}

TEST_F(StatementsTest, IncomeStatementLinesAndCodes) {
    // A second account with the code of Retail sale merges with it; the name
    // is that of the first posting; an account without a line and a line of
    // another type count nowhere.
    Sql("INSERT INTO accounts (id, name, parent, inc_state_id, code, type) VALUES "
        "(200, 'Web sale', 4, 1, '4100', 'ISR'), (201, 'Unlined', 4, 0, '4900', 'ISR'), "
        "(202, 'Odd line', 4, 7, '4950', 'ISR')");
    Sql("INSERT INTO \"is\" (id, name, type, sorting, total, total_accumulated) VALUES (7, 'Odd', 'OTHER', "
        "0, 0, 0)");
    Entry("2024-02-03", {{Cash, 100, 0}, {RetailSale, 0, 100}});
    Entry("2024-02-04", {{Cash, 10, 0}, {200, 0, 10}});
    Entry("2024-02-05", {{Cash, 20, 0}, {RetailSale, 2, 0}, {200, 0, 22}});
    Entry("2024-02-06", {{Cash, 1, 0}, {201, 0, 1}});
    Entry("2024-02-07", {{Cash, 3, 0}, {202, 0, 3}});
    Sql("UPDATE journal_entry_accounts SET name = 'Renamed' WHERE account_id = 14 AND debit = 2");

    json is = Statement("/incomestatement?date_start=2024-02-01&date_end=2024-02-29");
    const json& sales = is["revenues"][0];
    ASSERT_EQ(sales["revenues_accounts"].size(), 1u);
    EXPECT_EQ(sales["revenues_accounts"][0],
              json::parse(R"({"AccountID":14,"IncStateID":1,"Name":"Retail sale",
        "Code":"4100","Debit":2,"Credit":132,"Total":130,"TotalAccumulated":130})"));
    EXPECT_EQ(is["revenues_total"], 130);
    EXPECT_EQ(is["total"], 130);

    // Moving an account to another line moves its past postings with it.
    Sql("UPDATE accounts SET inc_state_id = 2 WHERE id = 200");
    is = Statement("/incomestatement?date_start=2024-02-01&date_end=2024-02-29");
    EXPECT_EQ(is["revenues"][0]["total"], 98);
    EXPECT_EQ(is["revenues"][1]["total"], 32);
    EXPECT_EQ(is["revenues"][1]["revenues_accounts"][0]["Name"], "Web sale");

    auto lines = Get("/incomestatements");
    ASSERT_EQ(lines.api_status(), 0);
    ASSERT_EQ(lines.result().size(), 7u);
    EXPECT_EQ(lines.result()[5]["name"], "Investments");
    EXPECT_EQ(lines.result()[0]["total"], 0);
    EXPECT_TRUE(lines.result()[0]["revenues_accounts"].is_null());
}

}  // namespace
}  // namespace tolva::test
