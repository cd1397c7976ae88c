// The default data of a new company, complete: the rows of every table the
// account addition fills, counted per country, and the statutory tables among
// them as a Philippine company receives them.
#include <gtest/gtest.h>

#include "api/services/entity_registry.h"
#include "api/services/provisioning/base.h"
#include "tests/payroll/tables_fixture.h"

namespace tolva::test {
namespace {

// The tables the default-data steps write, by the entity types they store.
constexpr std::string_view kFilled[] = {
    "Company",
    "Accounts",
    "DefaultAccounts",
    "Country",
    "CashFlowStatements",
    "IS",
    "PaymentMethods",
    "Currency",
    "NumberSequence",
    "Tax",
    "Unit",
    "Item",
    "CashRegisters",
    "PhilHealth",
    "WithHoldingTax",
    "ExtendedWhTax",
    "OvertimeRates",
    "SSContribution",
    "PhPagIbig",
    "IncomeTax",
    "TemplateBuilder",
    "VatCodes",
    "AccountingYears",
};

// The parameter pairs a country code with the total of default rows expected for it, so the one
// test body below runs once per country.
class DefaultDataTest : public TablesTest,
                        public ::testing::WithParamInterface<std::pair<std::string, int64_t>> {
  protected:
    void SetUp() override { Open(GetParam().first); }
};

TEST_P(DefaultDataTest, NewCompanyHoldsEveryDefaultRow) {
    int64_t rows = 0;
    std::string counts;
    for (auto type : kFilled) {
        // The registry gives the table of an entity type. Both assertions end the test at once,
        // since a null line would be dereferenced next and an empty table name would give broken
        // SQL.
        const auto* line = services::FindEntityLine(type);
        ASSERT_NE(line, nullptr) << type;
        ASSERT_FALSE(line->table.empty()) << type;
        const int64_t n = SqlInt("SELECT count(*) FROM \"" + std::string(line->table) + "\"");
        rows += n;
        counts += std::string(type) + " " + std::to_string(n) + "; ";
    }
    // One total is compared; the text built in the loop names the count of each type, to show
    // which table a changed total comes from.
    EXPECT_EQ(rows, GetParam().second) << counts;
}

// The country code ends the test name, as in
// Countries/DefaultDataTest.NewCompanyHoldsEveryDefaultRow/PH. GoogleTest accepts only letters,
// digits and underscores there. When a default row is added or removed, the total of its country
// changes here too.
INSTANTIATE_TEST_SUITE_P(Countries, DefaultDataTest,
                         ::testing::Values(std::pair<std::string, int64_t>{"PH", 623},
                                           std::pair<std::string, int64_t>{"EE", 407},
                                           std::pair<std::string, int64_t>{"LV", 443}),
                         [](const auto& info) { return info.param.first; });

TEST_F(TablesTest, PhilippineCompanyReceivesTheBuiltInStatutoryTables) {
    const std::pair<std::string, int64_t> counts[] = {{"with_holding_taxes", 24},
                                                      {"income_taxes", 6},
                                                      {"ss_contributions", 53},
                                                      {"ph_pag_ibigs", 2},
                                                      {"phil_healths", 3}};
    for (const auto& [table, n] : counts) {
        EXPECT_EQ(SqlInt("SELECT count(*) FROM " + table), n) << table;
        // A null uuid or one of another length fails the WHERE, and a repeated one is counted
        // once, so one bad row among 24 gives 23.
        EXPECT_EQ(SqlInt("SELECT count(DISTINCT uuid) FROM " + table + " WHERE length(uuid) = 27"), n)
            << table;
        // With n rows, a highest id of n shows ids numbered from 1 without gaps, which the
        // look-ups by id below rely on.
        EXPECT_EQ(SqlInt("SELECT max(id) FROM " + table), n) << table;
    }
    // In table order: D, W, SM, M, six each.
    EXPECT_EQ(SqlText("SELECT group_concat(type, '') FROM (SELECT type FROM with_holding_taxes ORDER BY id)"),
              "DDDDDDWWWWWWSMSMSMSMSMSMMMMMMM");
    // Six rows per type put M at ids 19 to 24, so id 22 is the fourth M row. SQLite writes a real
    // with a decimal point, so the bare 25 shows a percentage not stored as a real.
    EXPECT_EQ(
        SqlText(
            "SELECT rangestart || ' ' || rangeend || ' ' || tax || ' ' || over_percentage || ' ' || active "
            "FROM with_holding_taxes WHERE id = 22"),
        "66667.0 166666.0 8541.8 25 1");
    // Rows that mark the regular SSS schedule: the first with a provident
    // fund, the last without, a fund row and the top.
    const std::pair<int64_t, std::string> sss[] = {
        {1, "0.0 4249.99 380.0 180.0 10.0 0.0 0.0"},
        {23, "14750.0 15249.99 1425.0 675.0 30.0 0.0 0.0"},
        {33, "19750.0 20249.99 1900.0 900.0 30.0 0.0 0.0"},
        {34, "20250.0 20749.99 1900.0 900.0 30.0 47.5 22.5"},
        {46, "26250.0 26749.99 1900.0 900.0 30.0 617.5 292.5"},
        {53, "29750.0 -1.0 1900.0 900.0 30.0 950.0 450.0"},
    };
    // The sampled brackets from id 23 on start at 4250 + 500 * (id - 2): id 34 gives 20250. Their
    // fund amounts are multiples of those in row 34: row 46 is 12 rows further, so 13 * 47.5 =
    // 617.5.
    for (const auto& [id, row] : sss)
        EXPECT_EQ(
            SqlText(
                "SELECT range_start || ' ' || range_end || ' ' || er_contribution || ' ' || ee_contribution "
                "|| ' ' || ec_contribution || ' ' || er_mandatory_provident_fund || ' ' || "
                "ee_mandatory_provident_fund FROM ss_contributions WHERE id = " +
                std::to_string(id)),
            row)
            << id;
    services::CheckDefaultStatuses(database());
    for (const char* id :
         {"updated_sss", "updated_philhealth", "updated_withholding_tax", "updated_income_tax"})
        EXPECT_FALSE(Notified(id)) << id;
    // A built-in amount off in its last decimal raises its table's warning.
    Sql("UPDATE phil_healths SET min_premium = 400.01 WHERE id = 2");
    // The first call found nothing to report, so a warning after this second call comes from the
    // changed amount alone.
    services::CheckDefaultStatuses(database());
    EXPECT_TRUE(Notified("updated_philhealth"));
}

class HouseholdDefaultsTest : public TablesTest {
  protected:
    // The contribution schedule comes with the company's default data, so the household type has
    // to be given at opening.
    void SetUp() override { Open("PH", "HOUSEHOLD"); }
};

TEST_F(HouseholdDefaultsTest, HouseholdScheduleSplitsTheFiveThousandBracket) {
    // The range 4750 to 5249.99 is divided at 5000. The two contributions add up to 650 on both
    // sides, but row 9 has it all in er_contribution, while row 10 splits it into 425 and 225.
    const std::pair<int64_t, std::string> rows[] = {
        {1, "0.0 1249.99 130.0 0.0 10.0 0.0 0.0"},
        {8, "4250.0 4749.99 585.0 0.0 10.0 0.0 0.0"},
        {9, "4750.0 4999.99 650.0 0.0 10.0 0.0 0.0"},
        {10, "5000.0 5249.99 425.0 225.0 10.0 0.0 0.0"},
        {11, "5250.0 5749.99 467.5 247.5 10.0 0.0 0.0"},
        {29, "14250.0 14749.99 1232.5 652.5 10.0 0.0 0.0"},
        {30, "14750.0 15249.99 1275.0 675.0 30.0 0.0 0.0"},
        {40, "19750.0 20249.99 1700.0 900.0 30.0 0.0 0.0"},
        {41, "20250.0 20749.99 1700.0 900.0 30.0 42.5 22.5"},
        {50, "24750.0 -1.0 1700.0 900.0 30.0 425.0 225.0"},
    };
    EXPECT_EQ(SqlInt("SELECT count(*) FROM ss_contributions"), 50);
    for (const auto& [id, row] : rows)
        EXPECT_EQ(
            SqlText(
                "SELECT range_start || ' ' || range_end || ' ' || er_contribution || ' ' || ee_contribution "
                "|| ' ' || ec_contribution || ' ' || er_mandatory_provident_fund || ' ' || "
                "ee_mandatory_provident_fund FROM ss_contributions WHERE id = " +
                std::to_string(id)),
            row)
            << id;
}

}  // namespace
}  // namespace tolva::test
