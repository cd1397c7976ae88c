// The built-in chart of accounts and statement lines: the ids a new database
// gives them (the fixture inserts them), the country's names, fresh copies.
#include "api/services/ledger/builtin_chart.h"

#include "api/db/orm.h"
#include "tests/reports/statements_fixture.h"

namespace tolva::test {
namespace {

using services::Accounts;

// Every account of a tree, depth first.
void Flatten(const std::vector<Accounts>& level, std::vector<const Accounts*>& out) {
    for (const auto& a : level) {
        // Parents go before their children, so the codes come out as 1000, 1100, 1110. The
        // pointers lead into the vectors passed in, which must outlive `out` and stay unchanged.
        out.push_back(&a);
        Flatten(a.Subaccounts.items, out);
    }
}

// The ids run level by level, not in the order of Flatten: 1000 to 5000 take 1 to 5, their
// children such as 1100 start at 6, and 1110, a child of 6, comes only at 38. Moving an account
// within the chart therefore shifts the ids of others.
TEST_F(StatementsTest, BuiltInChartTakesItsIds) {
    // id, code, parent, type, protected, income-statement line
    using Expect = std::tuple<int64_t, std::string, int64_t, std::string, int64_t, int64_t>;
    for (const auto& [id, code, parent, type, prot, line] : std::vector<Expect>{
             {1, "1000", 0, "BSL", 1, 0},  {3, "3000", 0, "BSR", 1, 0},  {5, "5000", 0, "ISE", 1, 4},
             {6, "1100", 1, "BSL", 1, 0},  {9, "2200", 2, "BSR", 1, 0},  {10, "3100", 3, "BSR", 0, 0},
             {13, "3400", 3, "BSR", 0, 0}, {14, "4100", 4, "ISR", 0, 1}, {17, "5010", 5, "ISE", 0, 3},
             {19, "5110", 5, "ISE", 0, 4}, {35, "5700", 5, "ISE", 0, 5}, {37, "5900", 5, "ISE", 0, 6},
             {38, "1110", 6, "BSL", 0, 0}, {39, "1115", 6, "BSL", 0, 0}, {41, "1130", 6, "BSL", 0, 0},
             {43, "1150", 6, "BSL", 0, 0}, {51, "1310", 7, "BSL", 0, 0}, {64, "2120", 8, "BSR", 0, 0},
             {65, "2130", 8, "BSR", 0, 0}, {71, "2260", 9, "BSR", 0, 0},
         }) {
        SCOPED_TRACE(code);
        auto a = database().read([&](db::Conn& c) { return db::find<Accounts>(c, id); });
        // The read can fail and the row can be absent, so both are checked before the double
        // dereference below.
        ASSERT_TRUE(a && *a);
        EXPECT_EQ((*a)->Code, code);
        EXPECT_EQ((*a)->Parent, parent);
        EXPECT_EQ((*a)->Type, type);
        EXPECT_EQ((*a)->Protected, prot);
        EXPECT_EQ((*a)->IncStateID, line);
        EXPECT_FALSE((*a)->Sync.UUID.empty());
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts"), 71);
    // This agrees with the sample above, where the rows up to id 9 are protected and those from 10
    // on are not.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts WHERE protected = 1"), 9);
    EXPECT_EQ(
        SqlInt("SELECT count(*) FROM accounts WHERE cash_flow_statements_id <> 0 OR cash_flow_type <> '' OR "
               "default_balance <> '' OR is_archived <> 0"),
        0);
    // A child must have its parent's type. Top accounts have parent 0, which matches no row, so
    // the join drops them.
    EXPECT_EQ(
        SqlInt("SELECT count(*) FROM accounts a JOIN accounts p ON p.id = a.parent WHERE p.type <> a.type"),
        0);

    // The table name needs its quotes because IS is an SQL keyword.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM \"is\""), 6);
    EXPECT_EQ(SqlInt("SELECT sorting FROM \"is\" WHERE id = 5"), 2);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM cash_flow_statements WHERE parent_id = 0"), 3);
    // The three sections take ids 1 to 3 and their lines follow without gaps: 7 lines from 4, 6
    // lines from 11 (4 + 7) and 4 lines from 17 (11 + 6).
    for (auto [section, lines, first] : {std::tuple{1, 7, 4}, std::tuple{2, 6, 11}, std::tuple{3, 4, 17}}) {
        std::string where = " FROM cash_flow_statements WHERE parent_id = " + std::to_string(section);
        EXPECT_EQ(SqlInt("SELECT count(*)" + where), lines);
        EXPECT_EQ(SqlInt("SELECT min(id)" + where), first);
    }

    // Into tables that hold rows already, the same tables take other ids.
    auto again = database().write([](db::Conn& c) { return services::InsertDefaultIS(c, "PH"); });
    ASSERT_TRUE(again);
    // Six lines are there already, so the second copy starts at 7. The condition `id > 1` passes
    // over the first copy of the same name.
    EXPECT_EQ(SqlInt("SELECT min(id) FROM \"is\" WHERE name = 'Sales Revenue' AND id > 1"), 7);
}

TEST(BuiltInChart, CountryNames) {
    auto names = [](const std::string& country) {
        std::vector<const Accounts*> all;
        // Flatten returns pointers into this tree, so it has to live until the strings are built.
        // Each call replaces it, which is harmless because only copied strings leave the lambda.
        static std::vector<Accounts> keep;
        keep = services::GetDefaultAccounts(country);
        Flatten(keep, all);
        std::vector<std::string> out;
        for (const auto* a : all) out.push_back(a->Code + " " + a->Type + " " + a->Name);
        return out;
    };
    auto ph = names("PH");
    ASSERT_EQ(ph.size(), 71u);
    EXPECT_EQ(ph[0], "1000 BSL Assets");
    EXPECT_EQ(ph[1], "1100 BSL Current assets");
    EXPECT_EQ(ph[2], "1110 BSL Cash");
    // A country that is not known gets the same names as PH. The code is matched by case, so "ee"
    // and "Ee" do not select the Estonian chart.
    for (const char* other : {"", "ee", "XX", "Ee"}) EXPECT_EQ(names(other), ph) << other;
    auto ee = names("EE");
    ASSERT_EQ(ee.size(), 71u);
    EXPECT_EQ(ee[2], "1110 BSL Kassa");
    EXPECT_EQ(ee.back(), "5900 ISE Investeerimise tulud-kulud");

    auto lines = services::GetDefaultIncomingStatements("EE");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2].Name, "Ärikulud");
    EXPECT_EQ(lines[5].Type, "INVESTMENTS");
    auto cash = services::GetDefaultCashFlow("PH");
    ASSERT_EQ(cash.size(), 3u);
    EXPECT_EQ(cash[2].Statements.back().Name, "Interest expense");
    EXPECT_EQ(services::GetDefaultCashFlow("EE")[2].Statements.back().Name, "Dividendide maksmine omanikele");
    auto pay = services::GetDefaultPaymentMethods("EE");
    ASSERT_EQ(pay.size(), 2u);
    EXPECT_EQ(pay[0].Description, "Sularaha");
    EXPECT_EQ(pay[0].IsCash, 1);
    EXPECT_EQ(services::GetDefaultPaymentMethods("PH")[1].Description, "Bank Payment");

    // A fresh copy each time.
    auto changed = services::GetDefaultAccounts("PH");
    changed[0].Name = "Changed";
    changed[0].Subaccounts.items.clear();
    EXPECT_EQ(services::GetDefaultAccounts("PH")[0].Name, "Assets");
    // Clearing the children of the changed copy must not reach the next one either, so the nested
    // list is checked as well as the name.
    EXPECT_EQ(services::GetDefaultAccounts("PH")[0].Subaccounts.items.size(), 2u);
}

}  // namespace
}  // namespace tolva::test
