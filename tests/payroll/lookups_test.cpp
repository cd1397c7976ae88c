// The bracket lookups over the built-in tables: on the company database (the
// recalculation within a month, the annual tax) and in memory (the payroll
// computation), which must give the same amounts, gaps between brackets
// included.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "api/db/orm.h"
#include "api/services/payroll/statutory_tables.h"
#include "tests/payroll/tables_fixture.h"

namespace tolva::test {
namespace {

using payroll::Shares;
using payroll::SssAmounts;

// The value of a lookup that must succeed.
template <class T>
T Ok(const db::Result<T>& r) {
    // ASSERT_TRUE can't be used here because it returns without a value, and this function returns
    // a T. A failed lookup is recorded as a test failure and replaced by an empty T, so the
    // comparisons after it still run. They may then report failures of their own, so read the
    // first one.
    EXPECT_TRUE(r) << r.error();
    return r.value_or(T{});
}

// The calculator of the built-in rows, never stored.
payroll::TimeActivityCalculator Builtins() {
    // The rows go straight from the default getters into the calculator, with no connection
    // involved. A difference from the loaded calculator therefore points at storing or reading the
    // rows, not at the arithmetic.
    return services::MakeTimeActivityCalculator(
        services::GetDefaultSSContributions(""), services::GetDefaultPhilHealth(),
        services::GetDefaultPagIbigContributions(), services::GetDefaultWithholdingTaxes());
}

// Each input goes through three paths: a query per lookup, a calculator loaded from the database,
// and a calculator built from the default rows. All three are held to the same literal, so they
// can't agree on a wrong amount unnoticed.
TEST_F(TablesTest, DatabaseAndMemoryLookupsAgreeOnTheBuiltInTables) {
    // The callback returns a Result, so it can hold only EXPECT checks; an ASSERT would need a
    // void function. A failed expectation doesn't stop the read, and the check after the callback
    // covers only a failure of the read itself.
    auto lookups = database().read([](db::Conn& c) -> db::Result<bool> {
        const payroll::TimeActivityCalculator loaded = Ok(services::LoadTimeActivityCalculator(c));
        const payroll::TimeActivityCalculator builtin = Builtins();

        // Brackets end at a whole centavo and the next starts one centavo later, so 4249.995 lies
        // between 4249.99 and 4250 and must take the lower one. The last bracket has no upper end:
        // 1e6 gives the same amounts as 29750. A pay below the first bracket gives all zeros, not
        // an error.
        const std::pair<double, SssAmounts> sss[] = {
            {4249.99, {180, 380, 10, 0, 0}},
            {4249.995, {180, 380, 10, 0, 0}},  // in the gap
            {4250, {202.5, 427.5, 10, 0, 0}},
            {20300, {900, 1900, 30, 22.5, 47.5}},
            {29750, {900, 1900, 30, 450, 950}},
            {1e6, {900, 1900, 30, 450, 950}},
            {-1, {}},
        };
        for (const auto& [pay, want] : sss) {
            EXPECT_EQ(Ok(services::GetSSContributions(c, pay)), want) << pay;
            EXPECT_EQ(loaded.GetSSSContribution(pay), want) << pay;
            EXPECT_EQ(builtin.GetSSSContribution(pay), want) << pay;
        }

        // The two shares at 10000 are 200 each, together 4 % of the pay. At 90000 they stay at
        // 1600 each, which is 4 % of 80000 halved. In between the result is to the centavo: half
        // of 4 % of 79999.995 is 1599.9999, expected as 1600.
        const std::pair<double, Shares> philhealth[] = {
            {10000, {200, 200}},
            {10000.005, {200, 200}},
            {90000, {1600, 1600}},
            {79999.995, {1600, 1600}},
            {-5, {}},
        };
        for (const auto& [pay, want] : philhealth) {
            EXPECT_EQ(Ok(services::GetPhilHealthContributions(c, pay)), want) << pay;
            EXPECT_EQ(loaded.GetPhilHealthContribution(pay), want) << pay;
            EXPECT_EQ(builtin.GetPhilHealthContribution(pay), want) << pay;
        }

        // Up to 1500 the shares are 1 % and 2 % (15 and 30); from 1500.01 both are 2 %. The gap
        // value 1500.005 keeps the lower rates. The shares stop growing at 100, which is 2 % of
        // 5000, so 10000 doesn't give 200.
        const std::pair<double, Shares> pagibig[] = {
            {1500, {15, 30}}, {1500.005, {15, 30}}, {1500.01, {30, 30}}, {10000, {100, 100}}, {-1, {}},
        };
        for (const auto& [pay, want] : pagibig) {
            EXPECT_EQ(Ok(services::GetPagIbigContributions(c, pay)), want) << pay;
            EXPECT_EQ(loaded.GetPagIbigContribution(pay), want) << pay;
            EXPECT_EQ(builtin.GetPagIbigContribution(pay), want) << pay;
        }

        struct Tax {
            const char* type;
            double income, tax;
        };
        // The first row works out as (1095.50 - 685) x 15 % = 61.575, rounded to 61.58, and the
        // monthly gap row as (33332.20 - 20833) x 15 % = 1874.88. The salary type is matched
        // exactly: "sm" finds no bracket although "SM" at the same income is taxed 1604.10. An
        // unknown type gives 0 without an error.
        const Tax withholding[] = {
            {"D", 1095.50, 61.58},  // in the gap between 1,095 and 1,096: the bracket from 685
            {"SM", 20000, 1604.10}, {"M", 33332.20, 1874.88},  // gap: the bracket from 20,833
            {"M", 20832.995, 0},    {"M", 20833, 0},          {"M", 1e6, 300208.35},
            {"W", 4000, 0},         {"sm", 20000, 0},         {"X", 20000, 0},
        };
        for (const auto& t : withholding) {
            EXPECT_DOUBLE_EQ(Ok(services::GetWithHoldingTax(c, t.type, t.income)), t.tax)
                << t.type << t.income;
            EXPECT_DOUBLE_EQ(loaded.GetWithholdingTax(t.type, t.income), t.tax) << t.type << t.income;
            EXPECT_DOUBLE_EQ(builtin.GetWithholdingTax(t.type, t.income), t.tax) << t.type << t.income;
        }

        // The excess over 400000 is 0.03, taxed at 20 %: 22500 + 0.006. The lookup hands back the
        // unrounded sum, so a caller that needs centavos has to round it.
        auto annual = services::GetRequiredAnnualIncomeTax(c, 400000.03);
        EXPECT_TRUE(annual);
        EXPECT_NEAR(annual.value_or(0), 22500.006, 1e-9) << "not rounded";
        EXPECT_EQ(services::GetRequiredAnnualIncomeTax(c, 250000).value_or(-1), 0);
        EXPECT_EQ(services::GetRequiredAnnualIncomeTax(c, 250000.005).value_or(-1), 0) << "gap: the lower";
        EXPECT_NEAR(services::GetRequiredAnnualIncomeTax(c, 9000000.01).value_or(0), 2552500.0035, 1e-6);
        // Unlike the withholding lookup, which gives 0 when no bracket fits, the annual lookup
        // reports NotFound for an income below every bracket.
        auto below = services::GetRequiredAnnualIncomeTax(c, -1);
        EXPECT_FALSE(below);
        // The error may be read only when the result holds one. If a value came back, the
        // expectation above has already failed the test, so leaving early hides nothing.
        if (below) return true;
        EXPECT_TRUE(below.error().is(db::Error::Kind::NotFound)) << below.error();

        // These are the employee shares at the top of each table, the same 900, 1600 and 100 that
        // the highest pays above receive.
        EXPECT_EQ(Ok(services::GetMaxSSSEmployeeContribution(c)), 900);
        EXPECT_EQ(Ok(services::GetMaxPhilHealthEmployeeContribution(c)), 1600);
        EXPECT_EQ(Ok(services::GetMaxPagIbigEmployeeContribution(c)), 100);
        return true;
    });
    ASSERT_TRUE(lookups) << lookups.error();
}

// At a bracket's edge, to the centavo: the annual table's excess is measured
// from the previous bracket's end (250,000, not its own start 250,000.01);
// each withholding table's first taxed bracket from the amount the first
// bracket ends at, the later ones from their own start.
TEST_F(TablesTest, TaxAtTheBracketEdges) {
    auto checked = database().read([](db::Conn& c) -> db::Result<bool> {
        // An excess of 1.10 over 250000 at 15 % is 0.165, rounded to 0.17; measured from 250000.01
        // it would be 0.1635, or 0.16. The 250001.10 row thus tells the two starting points apart.
        const std::pair<double, double> annual[] = {
            {250000, 0},           {250000.10, 0.02},      {250001.10, 0.17},       {400000, 22500},
            {400000.03, 22500.01}, {800000.02, 102500.01}, {2000000.04, 402500.01}, {8000000.02, 2202500.01},
        };
        const auto table = Ok(services::GetIncomeTaxBrackets(c));
        for (const auto& [income, tax] : annual) {
            // Despite its name, the function returns an amount in the same unit as the income,
            // rounded to the centavo: 22500 for 400000. It's compared exactly, while the database
            // lookup is unrounded and gets half a centavo of tolerance.
            EXPECT_EQ(payroll::AnnualIncomeTaxInCents(table, income), tax) << income;
            EXPECT_NEAR(Ok(services::GetRequiredAnnualIncomeTax(c, income)), tax, 0.005) << income;
        }

        const payroll::TimeActivityCalculator loaded = Ok(services::LoadTimeActivityCalculator(c));
        const payroll::TimeActivityCalculator builtin = Builtins();
        struct Tax {
            const char* type;
            double income, tax;
        };
        // Just past each edge the excess is chosen to fall on either side of half a centavo: 0.10
        // x 15 % = 0.015 gives 0.02, and 0.03 x 15 % = 0.0045 gives 0. At the next edge the fixed
        // tax continues the lower bracket: (1096 - 685) x 15 % = 61.65.
        const Tax withholding[] = {
            {"D", 685, 0},          {"D", 685.10, 0.02},      {"D", 685.03, 0},
            {"D", 1096, 61.65},     {"W", 4808, 0},           {"W", 4808.10, 0.02},
            {"W", 4808.03, 0},      {"W", 7692, 432.60},      {"SM", 10417, 0},
            {"SM", 10417.10, 0.02}, {"SM", 10417.03, 0},      {"SM", 16667, 937.50},
            {"M", 20833, 0},        {"M", 20833.10, 0.02},    {"M", 20833.03, 0},
            {"M", 33333, 1875},     {"M", 33333.10, 1875.02},
        };
        for (const auto& t : withholding) {
            EXPECT_DOUBLE_EQ(Ok(services::GetWithHoldingTax(c, t.type, t.income)), t.tax)
                << t.type << " " << t.income;
            EXPECT_DOUBLE_EQ(loaded.GetWithholdingTax(t.type, t.income), t.tax) << t.type << " " << t.income;
            EXPECT_DOUBLE_EQ(builtin.GetWithholdingTax(t.type, t.income), t.tax) << t.type << " " << t.income;
        }
        return true;
    });
    ASSERT_TRUE(checked) << checked.error();
}

TEST_F(TablesTest, LookupsPassOverDeletedRowsAndTakeTheLowerIdOnATie) {
    // The top SSS bracket soft-deleted: the one below it holds every higher pay.
    Sql("UPDATE ss_contributions SET deleted = '2024-01-01T00:00:00Z' WHERE range_end = -1");
    // Two monthly brackets from 20,833: the lower id is taken.
    Sql("INSERT INTO with_holding_taxes (rangestart, rangeend, type, tax, over_percentage) VALUES "
        "(20833, 33332, 'M', 100, 50)");
    // PhilHealth at a decimal rate: on the database as in memory.
    Sql("UPDATE phil_healths SET percentage_float = 3.5 WHERE id = 1");
    auto checked = database().read([](db::Conn& c) -> db::Result<bool> {
        // The calculator has to be loaded after the edits above, so that it's built from the same
        // rows the direct lookups query.
        const auto loaded = Ok(services::LoadTimeActivityCalculator(c));
        // One bracket down from the top the fund share is 427.5 instead of 450.
        EXPECT_EQ(Ok(services::GetSSContributions(c, 1e6)).employee_fund, 427.5);
        EXPECT_EQ(loaded.GetSSSContribution(1e6).employee_fund, 427.5);
        // The built-in row gives (30000 - 20833) x 15 % = 1375.05. The inserted row would have
        // given 100 + 9167 x 50 % = 4683.50, so a wrong choice can't pass.
        EXPECT_EQ(Ok(services::GetWithHoldingTax(c, "M", 30000)), 1375.05);
        EXPECT_EQ(loaded.GetWithholdingTax("M", 30000), 1375.05);
        // 3.5 % of 10000 is 350, or 175 for each share. A rate cut to a whole 3 % would give 150.
        EXPECT_EQ(Ok(services::GetPhilHealthContributions(c, 10000)), (Shares{175, 175}));
        EXPECT_EQ(loaded.GetPhilHealthContribution(10000), (Shares{175, 175}));
        // Deleted rows still count for the greatest contribution.
        EXPECT_EQ(Ok(services::GetMaxSSSEmployeeContribution(c)), 900);
        EXPECT_EQ(Ok(services::GetSSContributionsList(c)).size(), 52u);
        EXPECT_EQ(Ok(services::GetWithHoldingTaxList(c)).at(0).Type, "M");
        return true;
    });
    ASSERT_TRUE(checked) << checked.error();
}

TEST_F(TablesTest, AFailedReadIsAnErrorNotABracketOfZero) {
    // No rows: every amount is 0, and no error.
    for (const char* table : {"ss_contributions", "phil_healths", "ph_pag_ibigs", "with_holding_taxes"})
        Sql(std::string("DELETE FROM ") + table);
    // The annual table is left filled, since its lookup answers a missing bracket with NotFound
    // rather than 0.
    auto empty = database().read([](db::Conn& c) -> db::Result<bool> {
        EXPECT_EQ(Ok(services::GetSSContributions(c, 20000)), SssAmounts{});
        EXPECT_EQ(Ok(services::GetPhilHealthContributions(c, 20000)), Shares{});
        EXPECT_EQ(Ok(services::GetPagIbigContributions(c, 20000)), Shares{});
        EXPECT_EQ(Ok(services::GetWithHoldingTax(c, "M", 50000)), 0);
        EXPECT_EQ(Ok(services::GetMaxSSSEmployeeContribution(c)), 0);
        EXPECT_TRUE(Ok(services::LoadTimeActivityCalculator(c)).SSContributions().empty());
        return true;
    });
    ASSERT_TRUE(empty) << empty.error();

    // The tables gone (a storage fault): every lookup and list passes the error on.
    for (const char* table :
         {"ss_contributions", "phil_healths", "ph_pag_ibigs", "with_holding_taxes", "income_taxes"})
        Sql(std::string("DROP TABLE ") + table);
    auto failed = database().read([](db::Conn& c) -> db::Result<bool> {
        // A generic lambda, because the results hold different value types. It asks for
        // StorageFault in particular: NotFound would also be an error, but would mean a readable
        // table without a fitting row.
        auto fault = [](const auto& r, const char* what) {
            EXPECT_FALSE(r) << what;
            if (!r) {
                EXPECT_TRUE(r.error().is(db::Error::Kind::StorageFault)) << what << ": " << r.error();
            }
        };
        fault(services::GetSSContributions(c, 20000), "SSS");
        fault(services::GetPhilHealthContributions(c, 20000), "PhilHealth");
        fault(services::GetPagIbigContributions(c, 20000), "Pag-IBIG");
        fault(services::GetWithHoldingTax(c, "M", 50000), "withholding");
        fault(services::GetRequiredAnnualIncomeTax(c, 400000), "annual");
        fault(services::GetSSContributionsList(c), "SSS list");
        fault(services::GetPhilHealthList(c), "PhilHealth list");
        fault(services::GetPagIbigList(c), "Pag-IBIG list");
        fault(services::GetWithHoldingTaxList(c), "withholding list");
        fault(services::GetIncomeTaxBrackets(c), "income tax list");
        fault(services::LoadTimeActivityCalculator(c), "calculator");
        // The greatest contribution is 0 for an empty table, so only the error distinguishes that
        // from a table that can't be read.
        fault(services::GetMaxSSSEmployeeContribution(c), "SSS max");
        fault(services::GetMaxPhilHealthEmployeeContribution(c), "PhilHealth max");
        fault(services::GetMaxPagIbigEmployeeContribution(c), "Pag-IBIG max");
        return true;
    });
    // The read itself succeeds: the callback examines the failed results and returns true instead
    // of passing their errors on.
    ASSERT_TRUE(failed) << failed.error();
}

}  // namespace
}  // namespace tolva::test
