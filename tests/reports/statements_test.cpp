// The four statements over one hand-checked journal on the built-in PH and EE
// charts: a dozen entries from December 2023 to March 2024, two of them
// drafts, read for February 2024 (the range ends fall on entries).
#include <map>

#include "tests/reports/statements_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// Each test gets its own run of SetUp and so its own journal. The expected figures of the tests
// below are sums over these entries, so a changed amount or date here means working them out
// again. The fractions are quarters, which a double holds exactly, so the tests can compare for
// equality.
class HandChecked : public StatementsByCountry {
  protected:
    void SetUp() override {
        StatementsByCountry::SetUp();
        if (HasFatalFailure()) return;
        using namespace acc;
        // The entries before February give its opening figures: Bank 10000 + 1200 - 800 = 10400
        // and Receivable 1200 - 1200 + 3000 = 3000.
        Entry("2023-12-15", {{Bank, 10000, 0}, {ShareCapital, 0, 10000}});
        Entry("2023-12-20", {{Receivable, 1200, 0}, {RetailSale, 0, 1200}});
        Entry("2024-01-05", {{Bank, 1200, 0}, {Receivable, 0, 1200}});
        Entry("2024-01-10", {{Receivable, 3000, 0}, {RetailSale, 0, 2500}, {TaxesPayable, 0, 500}});
        Entry("2024-01-31", {{Rent, 800, 0}, {Bank, 0, 800}});
        Entry("2024-01-20", {{Rent, 999, 0}, {Cash, 0, 999}}, /*draft=*/true);
        // Falls on the start date, so it belongs to February's turnover and not to the opening,
        // where Cash stays 0.
        Entry("2024-02-01", {{Cash, 500, 0}, {Bank, 0, 500}});
        Entry("2024-02-10", {{Cogs, 700, 0}, {Payable, 0, 700}});
        Entry("2024-02-15", {{Salaries, 1500, 0}, {Bank, 0, 1500}});
        Entry("2024-02-20", {{Bank, 50.25, 0}, {InterestIncome, 0, 50.25}});
        Entry("2024-02-29", {{Investment, 100, 0}, {Cash, 0, 100}});
        Entry("2024-02-25", {{Receivable, 5000, 0}, {RetailSale, 0, 5000}}, /*draft=*/true);
        Entry("2024-03-01", {{Bank, 50, 0}, {InterestIncome, 0, 50}});
    }
    bool Estonian() const { return GetParam() == "EE"; }
};

constexpr const char* kFebruary = "?date_start=2024-02-01&date_end=2024-02-29";

// code -> {initial D, initial C, turnover D, turnover C, final D, final C}
using TrialRows = std::map<std::string, std::array<double, 6>>;

// Keying by code loses the order of the list, so TrialBalance checks the order separately.
TrialRows trialRows(const json& list) {
    TrialRows out;
    for (const auto& r : list)
        out[r["account"]["code"]] = {r["initial_debit"],   r["initial_credit"], r["turnover_debit"],
                                     r["turnover_credit"], r["final_debit"],    r["final_credit"]};
    return out;
}

TEST_P(HandChecked, TrialBalance) {
    json tb = Statement(std::string("/trialbalance") + kFebruary);

    // Balance-sheet accounts and the rest, each list in code order.
    std::vector<std::string> codes, reCodes;
    for (const auto& r : tb["trial_balances"]) codes.push_back(r["account"]["code"]);
    for (const auto& r : tb["re_trial_balances"]) reCodes.push_back(r["account"]["code"]);
    EXPECT_EQ(codes, (std::vector<std::string>{"1110", "1120", "1130", "2120", "2130", "3100"}));
    EXPECT_EQ(reCodes, (std::vector<std::string>{"4100", "4200", "5010", "5300", "5700", "5900"}));

    // Each pair holds one net figure, on the side it falls to. Bank has 50.25 debit and 500 + 1500
    // credit in February, shown as turnover credit 1949.75; 10400 - 1949.75 leaves 8450.25 debit.
    TrialRows expected = {
        {"1110", {0, 0, 400, 0, 400, 0}},  // drafts never count
        {"1120", {10400, 0, 0, 1949.75, 8450.25, 0}},
        {"1130", {3000, 0, 0, 0, 3000, 0}},  // no turnover: both sides 0
        {"2120", {0, 0, 0, 700, 0, 700}},
        {"2130", {0, 500, 0, 0, 0, 500}},
        {"3100", {0, 10000, 0, 0, 0, 10000}},
        {"4100", {0, 3700, 0, 0, 0, 3700}},    // last year's sales stay in the opening
        {"4200", {0, 0, 0, 50.25, 0, 50.25}},  // March is after the end
        {"5010", {0, 0, 700, 0, 700, 0}},
        {"5300", {800, 0, 0, 0, 800, 0}},  // dated on the last day before the start
        {"5700", {0, 0, 1500, 0, 1500, 0}},
        {"5900", {0, 0, 100, 0, 100, 0}},  // dated on the end date
    };
    TrialRows got = trialRows(tb["trial_balances"]);
    // merge moves over only the codes that got lacks; the two code lists expected above share
    // none.
    got.merge(trialRows(tb["re_trial_balances"]));
    EXPECT_EQ(got, expected);

    const json& first = tb["trial_balances"][0];
    EXPECT_EQ(first["id"], 0);
    EXPECT_EQ(first["account"]["id"], acc::Cash);
    EXPECT_EQ(first["account"]["name"], Estonian() ? "Kassa" : "Cash");
    EXPECT_EQ(first["account"]["type"], "BSL");
    EXPECT_EQ(first["account"]["incstate_id"], 0);  // only id, name, code and type are filled

    // Debits equal credits in each pair because the entries balance: 10400 + 3000 + 800 = 14200
    // against 500 + 10000 + 3700. json compares integers and doubles by value, so 14200 matches
    // 14200.0.
    EXPECT_EQ(tb["totals"],
              json::parse(R"({"initial_debit":14200,"initial_credit":14200,"turnover_debit":2700,
        "turnover_credit":2700,"final_debit":14950.25,"final_credit":14950.25})"));
}

TEST_P(HandChecked, IncomeStatement) {
    json is = Statement(std::string("/incomestatement") + kFebruary);
    EXPECT_EQ(is["accumulated_from_date"], "2024-01-01");

    auto line = [&](const char* group, size_t i) { return is[group][i]; };
    // The sizes are asserted first because operator[] on a non-const json array fills a missing
    // index with null instead of failing.
    ASSERT_EQ(is["revenues"].size(), 2u);
    ASSERT_EQ(is["expenses"].size(), 3u);
    ASSERT_EQ(is["investments"].size(), 1u);

    // Sales: January's sale counts in the year to date only and lists no account.
    EXPECT_EQ(line("revenues", 0)["name"], Estonian() ? "Müügitulu" : "Sales Revenue");
    EXPECT_EQ(line("revenues", 0)["total"], 0);
    EXPECT_EQ(line("revenues", 0)["total_accumulated"], 2500);
    EXPECT_TRUE(line("revenues", 0)["revenues_accounts"].is_null());

    EXPECT_EQ(line("revenues", 1)["revenues_accounts"],
              json::parse(R"([{"AccountID":15,"IncStateID":2,
        "Name":")" + std::string(Estonian() ? "Intressitulu" : "Interest income") +
                          R"(","Code":"4200","Debit":0,"Credit":50.25,
        "Total":50.25,"TotalAccumulated":50.25}])"));
    EXPECT_EQ(line("revenues", 1)["total"], 50.25);

    // Expenses are positive; rent was January's.
    EXPECT_EQ(line("expenses", 0)["total"], 700);
    // The account list is called revenues_accounts in the expense and investment groups too.
    EXPECT_EQ(line("expenses", 0)["revenues_accounts"][0]["Total"], 700);
    EXPECT_EQ(line("expenses", 0)["revenues_accounts"][0]["Debit"], 700);
    EXPECT_EQ(line("expenses", 1)["total"], 0);
    EXPECT_EQ(line("expenses", 1)["total_accumulated"], 800);
    EXPECT_TRUE(line("expenses", 1)["revenues_accounts"].is_null());
    EXPECT_EQ(line("expenses", 2)["total"], 1500);
    // Unlike an expense, an investment's debit counts as negative and is added to the operating
    // profit: -2149.75 - 100 = -2249.75.
    EXPECT_EQ(line("investments", 0)["total"], -100);
    EXPECT_EQ(line("investments", 0)["revenues_accounts"][0]["TotalAccumulated"], -100);

    // With the groups removed, the rest is compared as a whole, so an extra or missing total fails
    // too. Operating profit is revenues less expenses: 50.25 - 2200 = -2149.75 for February and
    // 2550.25 - 3000 = -449.75 since January.
    json totals = is;
    for (const char* k : {"revenues", "expenses", "investments"}) totals.erase(k);
    EXPECT_EQ(totals, json::parse(R"({"revenues_total":50.25,"expenses_total":2200,"investments_total":-100,
        "revenues_total_accumulated":2550.25,"expenses_total_accumulated":3000,
        "investments_total_accumulated":-100,"operating_profit":-2149.75,"operating_profit_accumulated":-449.75,
        "total":-2249.75,"total_accumulated":-549.75,"accumulated_from_date":"2024-01-01"})"));
}

// code -> {previous, change, total}, over the whole tree.
void flatten(const json& list, std::map<std::string, std::array<double, 3>>& out) {
    for (const auto& a : list) {
        out[a["code"]] = {a["previous"], a["change"], a["total"]};
        // An account without children has null here. The key itself must be present, as operator[]
        // on a const json may not be used with a missing one.
        if (!a["subtransactions"].is_null()) flatten(a["subtransactions"], out);
    }
}

TEST_P(HandChecked, BalanceSheet) {
    json bs = Statement(std::string("/balancesheet") + kFebruary);

    std::vector<std::string> top;
    for (const auto& a : bs["accounts"]) top.push_back(a["code"]);
    EXPECT_EQ(top, (std::vector<std::string>{"1000", "2000", "3000"}));

    std::map<std::string, std::array<double, 3>> got;
    flatten(bs["accounts"], got);
    // Counted before the loop below, whose got[code] would add a missing code as zeros.
    EXPECT_EQ(got.size(), 45u);  // every BSL and BSR account of the chart
    // 3400 carries the result of the revenue and expense accounts, which are not in the tree: 3700
    // - 800 = 2900 before February, then the month's -2249.75. Equity opens at 10000 + 2900 =
    // 12900 and, with liabilities of 500, meets the assets of 10400 + 3000 = 13400.
    std::map<std::string, std::array<double, 3>> expected = {
        {"1000", {13400, -1549.75, 11850.25}},
        {"1100", {13400, -1549.75, 11850.25}},
        {"1110", {0, 400, 400}},
        {"1120", {10400, -1949.75, 8450.25}},
        {"1130", {3000, 0, 3000}},
        {"1300", {0, 0, 0}},
        {"2000", {500, 700, 1200}},
        {"2100", {500, 700, 1200}},
        {"2120", {0, 700, 700}},
        {"2130", {500, 0, 500}},
        {"3000", {12900, -2249.75, 10650.25}},
        {"3100", {10000, 0, 10000}},
        {"3400", {2900, -2249.75, 650.25}},  // the income statement's results
    };
    for (const auto& [code, figures] : expected) EXPECT_EQ(got[code], figures) << code;

    EXPECT_EQ(bs["bsl_total"], 11850.25);
    EXPECT_EQ(bs["bsr_total"], 11850.25);
    EXPECT_EQ(bs["bsl_total_prev"], 13400);
    EXPECT_EQ(bs["bsr_total_prev"], 13400);
    EXPECT_EQ(bs["bsl_total_change"], -1549.75);
    EXPECT_EQ(bs["bsr_total_change"], -1549.75);

    const json& cash = bs["accounts"][0]["subtransactions"][0]["subtransactions"][0];
    EXPECT_EQ(cash, json::parse(R"({"account_id":38,"code":"1110","type":"BSL","name":")" +
                                std::string(Estonian() ? "Kassa" : "Cash") +
                                R"(","total":400,"previous":0,"change":400,"subtransactions":null})"));
}

TEST_P(HandChecked, CashFlow) {
    using namespace acc;
    // Attach accounts to lines (4..10 operating, 17 financing) with each type.
    for (auto [account, line, type] : std::vector<std::tuple<int64_t, int, const char*>>{
             {Bank, 4, "DC"},            // BSL: debits - credits
             {InterestIncome, 7, "DC"},  // ISR: credits
             {Cash, 6, "C"},
             {Rent, 6, "D"},       // January only
             {Salaries, 5, "DC"},  // ISE: debits
             {Payable, 9, "DC"},   // BSR: credits - debits
             {ShareCapital, 17, "D"},
             {Cogs, 1, "D"},  // a section: counts nowhere
         })
        Sql("UPDATE accounts SET cash_flow_statements_id = " + std::to_string(line) + ", cash_flow_type = '" +
            type + "' WHERE id = " + std::to_string(account));
    // parent_id 0 makes this a section of its own, the fourth in the result.
    Sql("INSERT INTO cash_flow_statements (name, parent_id, total) VALUES ('Empty section', 0, 0)");

    json cf = Statement(std::string("/cashflowstatements") + kFebruary);
    ASSERT_EQ(cf.size(), 4u);
    std::vector<double> section1;
    for (const auto& l : cf[0]["statements"]) section1.push_back(l["total"]);
    EXPECT_EQ(section1, (std::vector<double>{-1949.75, 1500, 100, 50.25, 0, 700, 0}));
    EXPECT_EQ(cf[0]["total"], 400.5);
    EXPECT_EQ(cf[0]["name"], Estonian() ? "Rahavood äritegevusest" : "Cash flows from operating activities");
    EXPECT_EQ(cf[0]["statements"][0]["parent_id"], 1);
    EXPECT_EQ(cf[1]["total"], 0);
    EXPECT_EQ(cf[1]["statements"].size(), 6u);
    EXPECT_EQ(cf[2]["statements"][0]["total"], 0);
    EXPECT_FALSE(cf[3].contains("statements"));  // a section without lines
    EXPECT_EQ(cf[3]["total"], 0);

    // One day: the start and end dates both count.
    json day = Statement("/cashflowstatements?date_start=2024-02-29&date_end=2024-02-29");
    EXPECT_EQ(day[0]["statements"][2]["total"], 100);
    EXPECT_EQ(day[0]["total"], 100);
}

INSTANTIATE_TEST_SUITE_P(Charts, HandChecked, ::testing::Values("PH", "EE"));

}  // namespace
}  // namespace tolva::test
