// A fresh API with a chosen company account whose encrypted database is open
// and migrated, an administrator and his token, a small chart of accounts and
// the clock set to 2024-06-15, for the tests of accounting years, periods,
// the journal, templates and opening balances.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "api/db/database.h"
#include "tests/support/test_api.h"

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

class LedgerBTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    TestApi& api() { return *api_; }
    db::Database& database();
    void Sql(const std::string& sql);
    int64_t SqlInt(const std::string& sql);

    int64_t AddUser(const std::string& name, int is_admin, const std::string& rights = "");
    std::string TokenFor(int64_t user_id, const std::string& name);
    // An accounting year written directly (no notification, no validation).
    int64_t AddYear(const std::string& start, const std::string& end, int active = 1);
    int64_t AddAccount(const std::string& name, const std::string& code, const std::string& type,
                       int64_t parent = 0, int archived = 0);

    // Requests as the administrator.
    Answer Get(const std::string& path) { return api().get(path, admin_token_); }
    Answer Post(const std::string& path, const nlohmann::json& body) {
        return api().post(path, body.dump(), admin_token_);
    }
    Answer Put(const std::string& path, const nlohmann::json& body) {
        return api().put(path, body.dump(), admin_token_);
    }
    Answer Del(const std::string& path) { return api().del(path, admin_token_); }

    // A body of a journal entry dated `date` with rows {account, debit, credit}.
    static nlohmann::json Entry(const std::string& date,
                                std::initializer_list<std::tuple<int64_t, double, double>> rows);

    std::unique_ptr<TestApi> api_;
    Chart chart_;
    int64_t admin_id_ = 0;
    std::string admin_token_;
};

}  // namespace tolva::test
