// A fresh API with a chosen company account whose encrypted database is open
// and migrated, an administrator and his token, a small chart of accounts and
// the clock set to 2024-06-15, for the tests of accounting years, periods,
// the journal, templates and opening balances.
#pragma once

#include <initializer_list>
#include <string>
#include <tuple>

#include "tests/support/company_fixture.h"

namespace tolva::test {

inline constexpr const char* kLedgerAccount = "ledger-b-ph";
inline constexpr const char* kToday = "2024-06-15";

// The chart written by the fixture:
//   1000 Assets (group, BSL)   1010 Cash, 1020 Bank, 1030 Old till (archived)
//   3000 Equity (group, BSR)   3010 Capital
//   4000 Sales (leaf, ISR)
struct Chart {
    int64_t assets = 0, cash = 0, bank = 0, archived = 0;
    int64_t equity = 0, capital = 0, sales = 0;
};

class JournalFixture : public CompanyTest {
  protected:
    void SetUp() override;

    // An accounting year written directly (no notification, no validation).
    int64_t AddYear(const std::string& start, const std::string& end, int active = 1);
    int64_t AddAccount(const std::string& name, const std::string& code, const std::string& type,
                       int64_t parent = 0, int archived = 0);

    // A body of a journal entry dated `date` with rows {account, debit, credit}.
    static nlohmann::json Entry(const std::string& date,
                                std::initializer_list<std::tuple<int64_t, double, double>> rows);

    Chart chart_;
};

}  // namespace tolva::test
