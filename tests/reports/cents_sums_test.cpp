// Sums of money in answers are exact cents: amounts whose sum in doubles is
// not exact (0.1 + 0.2, 20.16 x 3) and stored amounts that are not whole
// cents (as older postings and synchronised rows hold) never show a long
// fraction in a report.
#include <cmath>
#include <functional>
#include <set>

#include "api/db/orm.h"
#include "tests/reports/statements_fixture.h"
#include "tests/reports/vat_fixture.h"

namespace tolva::test {
namespace cents_sums {

using nlohmann::json;

// The paths of the numbers that are not whole cents, leaving out the keys
// named in `skip` (amounts shown as stored, not summed).
void longFractions(const json& v, const std::string& path, const std::set<std::string>& skip,
                   std::vector<std::string>& out) {
    // Walks the answer recursively and builds a path such as /rows/0/balance for the failure
    // message. A key in `skip` is passed over at every depth together with all that lies under it.
    // Integers need no check, so only floating-point numbers are tested.
    if (v.is_object()) {
        for (const auto& [k, x] : v.items())
            if (!skip.contains(k)) longFractions(x, path + "/" + k, skip, out);
    } else if (v.is_array()) {
        for (size_t i = 0; i < v.size(); ++i) longFractions(v[i], path + "/" + std::to_string(i), skip, out);
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        // Rounding to cents and back gives the double nearest to the two-decimal amount, so exact
        // comparison is right here. 0.30000000000000004 becomes 30 and then 0.3, which differs and
        // is reported; 0.3 itself comes back unchanged.
        if (std::round(d * 100) / 100 != d) out.push_back(path + " = " + v.dump());
    }
}

// The exemption belongs to one route, so a key shown as stored in one report is still checked in
// another.
struct Route {
    std::string path;
    std::set<std::string> stored;  // keys of amounts shown as stored
};

// Every route's answer: successful and without a long fraction; the results.
std::vector<json> expectWholeCents(const std::vector<Route>& routes,
                                   const std::function<Answer(const std::string&)>& get) {
    // Results keep the order of the routes, and the tests pick them by index; a new route in the
    // middle of a list shifts those indexes.
    std::vector<json> results;
    for (const auto& r : routes) {
        SCOPED_TRACE(r.path);
        auto a = get(r.path);
        EXPECT_EQ(a.api_status(), 0) << a.body;
        std::vector<std::string> bad;
        longFractions(a.result(), "", r.stored, bad);
        // Comparing with an empty list, instead of testing for emptiness, makes a failure print
        // each offending path and its value.
        EXPECT_EQ(bad, std::vector<std::string>{});
        results.push_back(a.result());
    }
    return results;
}

class JournalSumsTest : public StatementsTest {
  protected:
    // A confirmed entry written behind the API with the amounts as given.
    void StoredEntry(int64_t id, const std::string& date, int64_t debit, int64_t credit, double amount) {
        // Both inserts run in one write callback, and a failure of the first returns before the
        // second. The amount is bound as a double, so its last bits reach the table without
        // passing through the API's checks.
        auto w = database().write([&](db::Conn& c) -> db::Status {
            auto ignore = [](const db::Statement&) {};
            if (auto r = db::query_each(
                    c, "INSERT INTO journal_entries (id, date, name, status) VALUES (?, ?, ?, 'C')", ignore,
                    id, date, "Stored " + date);
                !r)
                return r;
            // The numbered parameter ?4 serves as the debit of one row and the credit of the
            // other, so the two sides are the same double.
            return db::query_each(
                c,
                "INSERT INTO journal_entry_accounts (journal_entry_id, account_id, debit, credit, "
                "sorting) VALUES (?1, ?2, ?4, 0, 1), (?1, ?3, 0, ?4, 2)",
                ignore, id, debit, credit, amount);
        });
        ASSERT_TRUE(w) << w.error();
    }
};

TEST_F(JournalSumsTest, StatementsAndLedgerSumStoredAmountsInCents) {
    using namespace acc;
    // One step above 4.8 is the smallest excess a double can hold. Being dated in January, it
    // tests the opening balance of February and not a posting.
    StoredEntry(1, "2024-01-10", Cash, Payable, std::nextafter(4.8, 5.0));  // 4.800000000000001
    StoredEntry(2, "2024-02-05", Cash, RetailSale, 0.1 + 0.2);
    StoredEntry(3, "2024-02-06", Cash, RetailSale, 20.16 * 3);
    StoredEntry(4, "2024-02-07", Bank, ShareCapital, std::nextafter(1737.12, 2000.0));
    StoredEntry(5, "2024-02-08", Rent, Cash, 0.1 + 0.2);

    const std::string feb = "?date_start=2024-02-01&date_end=2024-02-29";
    // Only the single postings of the ledger and the journal are exempt. Their sums have other
    // keys, such as debit_total and total_debit, and remain checked.
    const std::vector<Route> routes = {
        {"/generalledger" + feb, {"debit", "credit"}},
        {"/generaljournal" + feb, {"debit", "credit"}},
        {"/trialbalance" + feb, {}},
        {"/balancesheet" + feb, {}},
        {"/incomestatement" + feb, {}},
        {"/cashflowstatements" + feb, {}},
    };
    const auto results = expectWholeCents(routes, [this](const std::string& path) { return Get(path); });

    // The figures themselves, to the cent.
    json cash;
    for (const auto& a : results[0]["rows"])
        if (a["id"] == Cash) cash = a;
    // Without this check a missing cash row would leave `cash` null and the lookups below would
    // fail less clearly.
    ASSERT_TRUE(cash.is_object()) << results[0].dump();
    EXPECT_EQ(cash["initialBalance"], 4.8);
    std::vector<double> balances;
    for (const auto& t : cash["transactions"]) balances.push_back(t["balance"].get<double>());
    // From the opening 4.80: plus 0.30 is 5.10, plus 60.48 is 65.58, less the rent of 0.30 is
    // 65.28.
    EXPECT_EQ(balances, (std::vector<double>{5.1, 65.58, 65.28}));
    EXPECT_EQ(cash["debit_total"], 60.78);
    EXPECT_EQ(cash["all_total"], 65.28);
    // All four February entries count: 0.30 + 60.48 + 1737.12 + 0.30.
    EXPECT_EQ(results[1]["total_debit"], 1798.2);
    for (const auto& tb : results[2]["trial_balances"]) {
        if (tb["account"]["id"] != Bank) continue;
        EXPECT_EQ(tb["final_debit"], 1737.12);
    }
    EXPECT_EQ(results[2]["totals"]["final_debit"], 1802.7);  // cash 65.28, bank 1737.12, rent 0.3
    // Cash 65.28 and bank 1737.12; the rent of 0.30 is an expense and stays out of the balance
    // sheet.
    EXPECT_EQ(results[3]["bsl_total"], 1802.4);
    // Sales of 60.78 less rent of 0.30.
    EXPECT_EQ(results[4]["operating_profit"], 60.48);
}

class DocumentSumsTest : public VatReportsTest {};

TEST_F(DocumentSumsTest, VatReportsAndDashboardSumInCents) {
    const int64_t km20 = TaxID("KM20");
    // Three equal lines under one tax make the report add 20.16 three times, which must give
    // 60.48.
    Invoice("2024-03-10", {{20.16, 1, km20}, {20.16, 1, km20}, {20.16, 1, km20}});
    Sql("INSERT INTO bank_accounts (name, account_id, currency_id) VALUES ('Main', 40, 1)");
    for (double amount : {0.1, 0.2}) {
        auto a = Post("/journalentries", {{"date", "2024-03-11"},
                                          {"name", "Deposit"},
                                          {"accounts",
                                           {{{"account_id", 40}, {"debit", amount}, {"credit", 0}},
                                            {{"account_id", 10}, {"debit", 0}, {"credit", amount}}}}});
        ASSERT_EQ(a.api_status(), 0) << a.body;
        // The new entry is confirmed in a second call, using the id that the first one returned.
        ASSERT_EQ(
            Put("/journalentries/confirm/" + std::to_string(a.result()["id"].get<int64_t>()), json::object())
                .api_status(),
            0);
    }

    const std::vector<Route> routes = {
        {"/reports/vat-declaration/2024/3", {}},
        {"/vatreturns?date_start=2024-03-01&date_end=2024-03-31", {}},
        {"/stats", {}},
    };
    const auto results = expectWholeCents(routes, [this](const std::string& path) { return Get(path); });
    // Counting the matches keeps the loop from passing when no line has code 1, and also catches
    // the code appearing twice.
    int lines = 0;
    for (const auto& line : results[0]) {
        if (line["code"] != "1") continue;
        ++lines;
        EXPECT_EQ(line["amount"], 60.48);
    }
    EXPECT_EQ(lines, 1) << results[0].dump();
    // The two deposits on account 40, 0.1 and 0.2, would show as 0.30000000000000004 if added as
    // doubles.
    EXPECT_EQ(results[2]["banks"].back()["balance"], 0.3);
}

}  // namespace cents_sums
}  // namespace tolva::test
