// Amounts near the limits of a double: refused on every way into the journal
// that the API offers, and never turning the totals of a month infinite.
#include "tests/reports/statements_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;
using namespace acc;

constexpr const char* kRange = " must be a number between -1000000000000 and 1000000000000";

class AmountLimitsTest : public StatementsTest {
  protected:
    // Every statement of February 2024.
    json February() {
        const std::string range = "?date_start=2024-02-01&date_end=2024-02-29";
        return {Statement("/trialbalance" + range), Statement("/balancesheet" + range),
                Statement("/incomestatement" + range), Statement("/cashflowstatements" + range)};
    }
    // A body of an entry dated in February; the amounts go in as written.
    static std::string Body(const std::string& status, const std::string& debit, const std::string& credit) {
        return R"({"date":"2024-02-10","name":"Huge","status":")" + status +
               R"(","accounts":[{"account_id":38,"debit":)" + debit +
               R"(,"credit":0},{"account_id":14,"debit":0,"credit":)" + credit + "}]}";
    }
};

TEST_F(AmountLimitsTest, HugeAmountsAreRefusedAndTheMonthStaysReadable) {
    Entry("2024-02-05", {{Cash, 250, 0}, {RetailSale, 0, 250}});
    const json before = February();
    ASSERT_EQ(before[0]["totals"]["final_debit"], 250);

    struct Case {
        const char* what;
        std::string debit, credit;
        std::string error;
    };
    const Case cases[] = {
        // Both sums round to infinity, which compares equal.
        {"debit 1e307 against credit 1.7e308", "1e307", "1.7e308", std::string("debit") + kRange},
        {"both sides 1e308", "1e308", "1e308", std::string("debit") + kRange},
        {"the credit alone", "5", "1e13", std::string("credit") + kRange},
        {"a cent above the limit", "1000000000000.01", "1000000000000.01", std::string("debit") + kRange},
        {"below minus the limit", "-1e13", "-1e13", std::string("debit") + kRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* status : {"C", "D"}) {
            auto a = api().post("/journalentries", Body(status, c.debit, c.credit), admin_token_);
            EXPECT_EQ(a.error_reason(), c.error) << status;
        }
        // A draft's update runs the same gate.
        int64_t draft = Entry("2024-02-11", {{Cash, 1, 0}, {RetailSale, 0, 1}}, true);
        auto u =
            api().put("/journalentries/" + std::to_string(draft), Body("D", c.debit, c.credit), admin_token_);
        EXPECT_EQ(u.error_reason(), c.error);
        ASSERT_EQ(Del("/journalentries/" + std::to_string(draft)).api_status(), 0);

        auto ob = api().post("/openingbalance",
                             R"({"date":"2024-02-01","accounts":[{"account_id":38,"debit":)" + c.debit +
                                 R"(,"credit":0},{"account_id":10,"debit":0,"credit":)" + c.credit + "}]}",
                             admin_token_);
        EXPECT_EQ(ob.error_reason(), c.error);
    }
    // A literal beyond the range of a double does not even decode.
    EXPECT_EQ(api().post("/journalentries", Body("D", "1e309", "1e309"), admin_token_).api_status(), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM opening_balances"), 0);
    EXPECT_EQ(February(), before);

    // The limit itself is an amount.
    auto limit = api().post("/journalentries", Body("D", "-1e12", "-1e12"), admin_token_);
    EXPECT_EQ(limit.api_status(), 0) << limit.body;
    EXPECT_EQ(api().post("/journalentries", Body("D", "1e12", "1e12"), admin_token_).api_status(), 0);

    // Rows written behind the API's back (as a synchronisation could) never
    // make a total infinite: the month stays readable while they are there
    // and is as before once they are gone.
    Sql("INSERT INTO journal_entries (id, date, name, status) VALUES (900, '2024-02-12', 'Behind', 'C')");
    Sql("INSERT INTO journal_entry_accounts (journal_entry_id, account_id, name, code, debit, credit) VALUES "
        "(900, 38, 'Cash', '1110', 1e308, 0), (900, 38, 'Cash', '1110', 1e308, 0), "
        "(900, 14, 'Retail sale', '4100', 0, 1e308), (900, 14, 'Retail sale', '4100', 0, 1e308)");
    EXPECT_EQ(
        SqlInt("SELECT count(*) FROM journal_month_totals WHERE typeof(debit_cents) <> 'integer' OR "
               "typeof(credit_cents) <> 'integer' OR abs(debit_cents) > 1e17 OR abs(credit_cents) > 1e17"),
        0);
    (void)February();
    Sql("DELETE FROM journal_entries WHERE id = 900");
    EXPECT_EQ(February(), before);
}

TEST_F(AmountLimitsTest, CalculatorRefusesHugeRows) {
    struct Case {
        const char* row;
        std::string error;
    };
    const Case cases[] = {
        {R"({"price":1e308,"qty":10,"vatrate":12})", std::string("price") + kRange},
        {R"({"price":1,"qty":-1.5e12,"vatrate":12})", std::string("qty") + kRange},
        {R"({"price":1,"qty":1,"vatrate":-2e12})", std::string("vatrate") + kRange},
    };
    for (const auto& c : cases) {
        auto a = api().post("/calculator/totals", std::string(R"({"items":[)") + c.row + "]}", admin_token_);
        EXPECT_EQ(a.error_reason(), c.error) << c.row;
    }
    auto ok = api().post("/calculator/totals", R"({"items":[{"price":1e12,"qty":-1e12,"vatrate":0}]})",
                         admin_token_);
    EXPECT_EQ(ok.api_status(), 0) << ok.body;
}

}  // namespace
}  // namespace tolva::test
