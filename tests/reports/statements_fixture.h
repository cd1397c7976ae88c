// A fresh API with a chosen company account whose encrypted database is open,
// migrated and holds the built-in chart, income-statement and cash-flow lines
// of its country (PH or EE), the default account PROFITLOSS on 3400 (id 13),
// active accounting years 2023 and 2024, an administrator and his token, and
// the clock at 2024-02-20 noon.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "tests/support/company_fixture.h"

namespace tolva::test {

// Ids of the built-in chart in a new database (both countries).
namespace acc {
inline constexpr int64_t Assets = 1, Liability = 2, Equity = 3, Revenues = 4, Expenses = 5;
inline constexpr int64_t CurrentAssets = 6, FixedAssets = 7, CurrentLiabilities = 8;
inline constexpr int64_t ShareCapital = 10, RetainedEarnings = 13, RetailSale = 14, InterestIncome = 15;
inline constexpr int64_t Cogs = 17, Rent = 26, Salaries = 35, Investment = 37;
inline constexpr int64_t Cash = 38, Bank = 40, Receivable = 41, Tangible = 55, Payable = 64,
                         TaxesPayable = 65;
}  // namespace acc

using Row = std::tuple<int64_t, double, double>;  // account, debit, credit

class StatementsTest : public CompanyTest {
  protected:
    // Country of the company; a parameterised suite overrides it.
    virtual std::string Country() const { return "PH"; }

    void SetUp() override;

    // A journal entry made through /journalentries, confirmed unless `draft`;
    // its id.
    int64_t Entry(const std::string& date, const std::vector<Row>& rows, bool draft = false);

    // GET a statement and expect success; its result.
    nlohmann::json Statement(const std::string& path);
};

// The same fixture for PH and EE.
class StatementsByCountry : public StatementsTest, public ::testing::WithParamInterface<std::string> {
  protected:
    std::string Country() const override { return GetParam(); }
};

}  // namespace tolva::test
